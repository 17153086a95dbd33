// One row of the library's commit log as the note store shows it.
#pragma once

#include <optional>
#include <string>

#include "document/note.h"

namespace pallimer {

struct NoteCommit {
  std::string hash;                        // as vask_log prints it; the commit's identity in lists
  std::string message;                     // empty when the log gives none
  std::optional<document::NoteTime> date;  // absent when missing or unreadable
  std::string committer;                   // empty when the log gives none

  bool operator==(const NoteCommit&) const = default;
};

}  // namespace pallimer
