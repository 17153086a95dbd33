// The history half of the edit model: the patch that records an edit, typing groups, undo and redo.
#include <algorithm>
#include <cassert>
#include <utility>

#include "block_edit_model.h"

namespace blockediting {

namespace {

using Containers = std::vector<SemanticContainer>;

// The containers of `current` with `count` of them at `index` read as `replacement`, without
// copying the list: how a typing group sees the document from before the group.
class SplicedContainers {
 public:
  SplicedContainers(const Containers& current, std::int64_t index, std::size_t count, const Containers& replacement)
      : current_(current), index_(static_cast<std::size_t>(index)), count_(count), replacement_(replacement) {
    // Records are made from this model's own documents, so they always fit the current one.
    assert(index >= 0 && index_ + count_ <= current_.size());
  }

  std::size_t size() const { return current_.size() - count_ + replacement_.size(); }

  const SemanticContainer& operator[](std::size_t i) const {
    if (i < index_) return current_[i];
    if (i < index_ + replacement_.size()) return replacement_[i - index_];
    return current_[i - replacement_.size() + count_];
  }

 private:
  const Containers& current_;
  std::size_t index_;
  std::size_t count_;
  const Containers& replacement_;
};

// The containers as they were before the record's edit, read through the current ones.
SplicedContainers undone(const Containers& current, const BlockUndoRecord& record) {
  return {current, record.index, record.inserted.size(), record.removed};
}

// Puts `replacement` in place of the `count` containers at `index`.
void splice(Containers& containers, std::int64_t index, std::size_t count, const Containers& replacement) {
  assert(index >= 0 && static_cast<std::size_t>(index) + count <= containers.size());
  const auto first = containers.begin() + static_cast<std::ptrdiff_t>(index);
  containers.insert(containers.erase(first, first + static_cast<std::ptrdiff_t>(count)), replacement.begin(),
                    replacement.end());
}

template <typename List>
Containers slice(const List& list, std::size_t from, std::size_t to) {
  Containers containers;
  containers.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) containers.push_back(list[i]);
  return containers;
}

// The record of an edit: the containers between the common prefix and the common suffix of the two
// lists, which never overlap.
template <typename Before>
BlockUndoRecord patch(const Before& before, const Containers& after, TextRange selectionBefore,
                      TextRange selectionAfter) {
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;

  return BlockUndoRecord{
      .index = static_cast<std::int64_t>(prefix),
      .removed = slice(before, prefix, before.size() - suffix),
      .inserted = slice(after, prefix, after.size() - suffix),
      .selectionBefore = selectionBefore,
      .selectionAfter = selectionAfter,
  };
}

}  // namespace

std::optional<BlockEditChange> BlockEditModel::record(SemanticDocument newDocument, TextRange newSelection,
                                                      bool groupTyping) {
  // Both documents take their version from their kinds and hold no opaque JSON, so they are equal
  // exactly when the patch between their containers is empty.
  BlockUndoRecord own = patch(document_.containers, newDocument.containers, selection_, newSelection);
  if (own.removed.empty() && own.inserted.empty()) return std::nullopt;

  const bool extendsGroup = groupTyping && typingGroup_ && !undoRecords_.empty() &&
                            undoRecords_.back().selectionAfter == selection_;
  if (extendsGroup) {
    BlockUndoRecord& group = undoRecords_.back();
    group = patch(undone(document_.containers, group), newDocument.containers, group.selectionBefore, newSelection);
  } else {
    undoRecords_.push_back(own);
  }
  redoRecords_.clear();
  document_ = std::move(newDocument);
  selection_ = newSelection;
  typingGroup_ = groupTyping;
  return BlockEditChange{document_, selection_, std::move(own)};
}

std::optional<BlockEditChange> BlockEditModel::undo() { return travel(undoRecords_, redoRecords_, true); }

std::optional<BlockEditChange> BlockEditModel::redo() { return travel(redoRecords_, undoRecords_, false); }

std::optional<BlockEditChange> BlockEditModel::travel(std::vector<BlockUndoRecord>& from, std::vector<BlockUndoRecord>& to,
                                                      bool backward) {
  if (from.empty()) return std::nullopt;
  BlockUndoRecord applied = std::move(from.back());
  from.pop_back();
  Containers containers = std::move(document_.containers);
  if (backward) {
    splice(containers, applied.index, applied.inserted.size(), applied.removed);
  } else {
    splice(containers, applied.index, applied.removed.size(), applied.inserted);
  }
  document_ = SemanticDocument(std::move(containers));
  selection_ = backward ? applied.selectionBefore : applied.selectionAfter;
  to.push_back(applied);
  typingGroup_ = false;
  return BlockEditChange{document_, selection_, std::move(applied)};
}

}  // namespace blockediting
