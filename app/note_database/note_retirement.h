// What a retire did with each requested id: every id lands in exactly one of the three sets.
#pragma once

#include <unordered_set>

#include "document/uuid.h"

namespace pallimer {

struct NoteRetirement {
  std::unordered_set<document::Uuid> deleted;   // blank, and history never held content
  std::unordered_set<document::Uuid> archived;  // blank, with content in history to show and restore
  // No row, no document, already archived, not editable, or not blank.
  std::unordered_set<document::Uuid> skipped;

  bool operator==(const NoteRetirement&) const = default;
};

}  // namespace pallimer
