// One recorded state of one note: its document in one commit of the library's history.
#pragma once

#include <optional>
#include <string>

#include "document/note.h"
#include "document/semantic_document.h"

namespace pallimer {

struct NoteVersion {
  std::string commitHash;                  // the version's identity in lists
  std::string message;                     // empty when the log does not list the commit
  std::optional<document::NoteTime> date;  // the history row's commit date; absent when unreadable
  document::SemanticDocument document;

  bool operator==(const NoteVersion&) const = default;
};

}  // namespace pallimer
