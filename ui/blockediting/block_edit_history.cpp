// The history half of the edit model: the patch that records an edit, typing groups, undo and redo.
#include <algorithm>
#include <cassert>
#include <utility>

#include "block_edit_model.h"

namespace pallimer {

namespace {

using Containers = std::vector<SemanticContainer>;

// The record of an edit: the containers between the common prefix and the common suffix of the two
// lists, which never overlap.
BlockUndoRecord patch(const Containers& before, const Containers& after, TextRange selectionBefore,
                      TextRange selectionAfter) {
  // Bounds both scans, so neither reads past the end of the smaller list.
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  // Only what the prefix left over may count as suffix. From [A, A] to [A] the prefix takes 1 and
  // leaves 0, so the record removes one A at index 1; a suffix of 1 on top would give `inserted` a
  // range that ends before it begins.
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;

  const auto first = static_cast<std::ptrdiff_t>(prefix);
  // From [A, B, C] to [A, X, Y, C] this gives index 1, removed [B] and inserted [X, Y].
  return BlockUndoRecord{
      .index = static_cast<std::int64_t>(prefix),
      .removed = Containers(before.begin() + first, before.end() - static_cast<std::ptrdiff_t>(suffix)),
      .inserted = Containers(after.begin() + first, after.end() - static_cast<std::ptrdiff_t>(suffix)),
      .selectionBefore = selectionBefore,
      .selectionAfter = selectionAfter,
  };
}

// Puts `replacement` in place of the `count` containers at `index`.
Containers splice(Containers containers, std::int64_t index, std::size_t count, const Containers& replacement) {
  // Records are made from this model's own documents, so they always fit the current one.
  assert(index >= 0 && static_cast<std::size_t>(index) + count <= containers.size());
  const auto first = containers.begin() + static_cast<std::ptrdiff_t>(index);
  containers.erase(first, first + static_cast<std::ptrdiff_t>(count));
  // The erase made `first` invalid, so the position is worked out again from the index.
  containers.insert(containers.begin() + static_cast<std::ptrdiff_t>(index), replacement.begin(), replacement.end());
  return containers;
}

// The new document holds `inserted` at the index, so its size says how much to take out.
Containers undone(const Containers& containers, const BlockUndoRecord& record) {
  return splice(containers, record.index, record.inserted.size(), record.removed);
}

Containers redone(const Containers& containers, const BlockUndoRecord& record) {
  return splice(containers, record.index, record.removed.size(), record.inserted);
}

}  // namespace

// The common end of the model's edits. An unchanged document returns before anything is touched,
// so the redo records, the selection and an open typing group survive an edit without effect.
std::optional<BlockEditChange> BlockEditModel::record(SemanticDocument newDocument, TextRange newSelection,
                                                      bool groupTyping) {
  if (newDocument == document_) return std::nullopt;
  BlockUndoRecord own = patch(document_.containers, newDocument.containers, selection_, newSelection);

  // Typing joins the last record only if that was typing too and the selection is still where it
  // ended.
  const bool extendsGroup = groupTyping && typingGroup_ && !undoRecords_.empty() &&
                            undoRecords_.back().selectionAfter == selection_;
  if (extendsGroup) {
    BlockUndoRecord& group = undoRecords_.back();
    // Steps back to the document before the group and compares anew, so typing "a", "b", "c"
    // leaves one record with the first selection, and one undo removes all three.
    const Containers beforeGroup = undone(document_.containers, group);
    group = patch(beforeGroup, newDocument.containers, group.selectionBefore, newSelection);
  } else {
    undoRecords_.push_back(own);
  }
  // Redo records fit the document that was just edited away.
  redoRecords_.clear();
  document_ = std::move(newDocument);
  selection_ = newSelection;
  typingGroup_ = groupTyping;
  // Carries this step alone, even where the history now holds the whole group.
  return BlockEditChange{document_, selection_, std::move(own)};
}

std::optional<BlockEditChange> BlockEditModel::undo() { return travel(undoRecords_, redoRecords_, true); }

std::optional<BlockEditChange> BlockEditModel::redo() { return travel(redoRecords_, undoRecords_, false); }

// Moves one record across the two stacks, unchanged: the same record serves both directions.
std::optional<BlockEditChange> BlockEditModel::travel(std::vector<BlockUndoRecord>& from, std::vector<BlockUndoRecord>& to,
                                                      bool backward) {
  if (from.empty()) return std::nullopt;
  BlockUndoRecord applied = std::move(from.back());
  from.pop_back();
  document_ = SemanticDocument(backward ? undone(document_.containers, applied) : redone(document_.containers, applied));
  selection_ = backward ? applied.selectionBefore : applied.selectionAfter;
  to.push_back(applied);
  // Typing after an undo or redo starts a new record.
  typingGroup_ = false;
  return BlockEditChange{document_, selection_, std::move(applied)};
}

}  // namespace pallimer
