#pragma once

#include <cstdint>
#include <vector>

#include "document_types.h"
#include "text_range.h"

namespace blockediting {

// One step of the edit history: the run of containers an edit replaced, found by trimming the
// common prefix and suffix of the container lists, so a keystroke in a long note stores one
// container before and one after. No version is kept: undo and redo derive it from the kinds.
struct BlockUndoRecord {
  std::int64_t index = 0;                  // first container the edit changed
  std::vector<SemanticContainer> removed;  // containers from `index` on before the edit
  std::vector<SemanticContainer> inserted; // containers in their place after the edit
  TextRange selectionBefore;               // restored by undo
  TextRange selectionAfter;                // restored by redo

  bool operator==(const BlockUndoRecord&) const = default;
};

}  // namespace blockediting
