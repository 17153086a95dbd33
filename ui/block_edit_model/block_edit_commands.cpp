// The block operations of the edit model: kinds, slash commands, checkboxes and backward deletion.
#include <algorithm>
#include <span>

#include "block_edit_model.h"
#include "composed_characters.h"

namespace blockediting {

namespace {

using blocklines::Line;
using blocklines::Lines;

void makeKind(Line& line, SemanticBlockKind kind) {
  line.kind = kind;
  line.checked = kind == SemanticBlockKind::checkbox ? std::optional<bool>(false) : std::nullopt;
  line.mergeNeighbors = kind == SemanticBlockKind::text;
}

// The grapheme cluster that holds the unit before `offset`. Clusters never reach past a line feed
// except in a carriage return and line feed pair, so the lines next to the offset's line suffice.
TextRange clusterBefore(const Lines& lines, std::int64_t offset) {
  const std::size_t row = lines.position(offset).row;
  const std::size_t first = row > 0 ? row - 1 : 0;
  const std::size_t last = std::min(row + 1, lines.items().size() - 1);
  const std::int64_t windowStart = lines.lineStart(first);
  const TextRange local = composedCharacterRange(lines.utf16Text(first, last), offset - 1 - windowStart);
  return {windowStart + local.location, local.length};
}

}  // namespace

std::optional<BlockEditChange> BlockEditModel::setKind(SemanticBlockKind kind, TextRange range, bool toggleIfSame) {
  Lines lines = this->lines();
  if (!lines.isValid(range)) return std::nullopt;
  // A selection that ends exactly at a line's start does not include that line.
  const std::size_t first = lines.position(range.location).row;
  const std::size_t last = lines.position(range.length > 0 ? range.end() - 1 : range.location).row;
  const auto affected = std::span(lines.items()).subspan(first, last - first + 1);
  const auto allOfKind = [&](SemanticBlockKind k) {
    return std::ranges::all_of(affected, [k](const Line& line) { return line.kind == k; });
  };

  const SemanticBlockKind target =
      toggleIfSame && kind != SemanticBlockKind::text && allOfKind(kind) ? SemanticBlockKind::text : kind;
  if (allOfKind(target)) return std::nullopt;
  for (Line& line : affected) {
    if (line.kind != target) makeKind(line, target);
  }
  return record(blocklines::makeDocument(std::move(lines.items())), selection_, false);
}

std::optional<BlockEditChange> BlockEditModel::applyBlockCommand(SemanticBlockKind kind, TextRange removing) {
  const Lines lines = this->lines();
  if (!lines.isValid(removing)) return std::nullopt;
  if (lines.position(removing.location).row != lines.position(removing.end()).row) return std::nullopt;
  // Edited on a copy, so that the removal and the kind change become one record here.
  BlockEditModel edited = *this;
  edited.replace(removing, u"", false);
  edited.setKind(kind, TextRange::caret(removing.location), false);
  return record(std::move(edited.document_), TextRange::caret(removing.location), false);
}

std::optional<BlockEditChange> BlockEditModel::toggleChecked(const Uuid& containerID) {
  Lines lines = this->lines();
  const auto box = std::ranges::find_if(lines.items(), [&](const Line& line) {
    return line.containerID == containerID && line.kind == SemanticBlockKind::checkbox;
  });
  if (box == lines.items().end()) return std::nullopt;
  box->checked = !box->checked.value_or(false);
  return record(blocklines::makeDocument(std::move(lines.items())), selection_, false);
}

std::optional<BlockEditChange> BlockEditModel::deleteBackward(std::int64_t offset) {
  Lines lines = this->lines();
  if (!lines.isValid(TextRange::caret(offset))) return std::nullopt;
  const blocklines::Position at = lines.position(offset);
  if (at.column == 0 && lines[at.row].kind != SemanticBlockKind::text) {
    // The block's kind goes first; its text stays and joins the text lines around it.
    makeKind(lines[at.row], SemanticBlockKind::text);
    return record(blocklines::makeDocument(std::move(lines.items())), TextRange::caret(offset), false);
  }
  if (offset == 0) return std::nullopt;
  return replace(clusterBefore(lines, offset), u"", true);
}

}  // namespace blockediting
