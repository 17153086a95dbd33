// The block operations of the edit model: kinds, slash commands, checkboxes and backward deletion.
#include <algorithm>
#include <span>

#include "block_edit_model.h"
#include "composed_characters.h"

namespace pallimer {

namespace {

using blocklines::Line;

void makeKind(Line& line, SemanticBlockKind kind) {
  line.kind = kind;
  line.checked = kind == SemanticBlockKind::checkbox ? std::optional<bool>(false) : std::nullopt;
  line.mergeNeighbors = kind == SemanticBlockKind::text;
}

}  // namespace

std::optional<BlockEditChange> BlockEditModel::setKind(SemanticBlockKind kind, TextRange range, bool toggleIfSame) {
  if (!isValidRange(range, plainText())) return std::nullopt;
  std::vector<Line> lines = this->lines();
  // A selection that ends exactly at a line's start does not include that line.
  const std::size_t first = blocklines::position(range.location, lines).row;
  const std::size_t last = blocklines::position(range.length > 0 ? range.end() - 1 : range.location, lines).row;
  const auto affected = std::span(lines).subspan(first, last - first + 1);
  const auto allOfKind = [&](SemanticBlockKind k) {
    return std::ranges::all_of(affected, [k](const Line& line) { return line.kind == k; });
  };

  const SemanticBlockKind target =
      toggleIfSame && kind != SemanticBlockKind::text && allOfKind(kind) ? SemanticBlockKind::text : kind;
  if (allOfKind(target)) return std::nullopt;
  for (Line& line : affected) {
    if (line.kind != target) makeKind(line, target);
  }
  return record(blocklines::makeDocument(std::move(lines)), selection_, false);
}

std::optional<BlockEditChange> BlockEditModel::applyBlockCommand(SemanticBlockKind kind, TextRange removing) {
  if (!isValidRange(removing, plainText())) return std::nullopt;
  const std::vector<Line> lines = this->lines();
  if (blocklines::position(removing.location, lines).row != blocklines::position(removing.end(), lines).row) {
    return std::nullopt;
  }
  // Edited on a copy, so that the removal and the kind change become one record here.
  BlockEditModel edited = *this;
  edited.replace(removing, u"", false);
  edited.setKind(kind, TextRange::caret(removing.location), false);
  return record(std::move(edited.document_), TextRange::caret(removing.location), false);
}

std::optional<BlockEditChange> BlockEditModel::toggleChecked(const Uuid& containerID) {
  std::vector<Line> lines = this->lines();
  const auto box = std::ranges::find_if(lines, [&](const Line& line) {
    return line.containerID == containerID && line.kind == SemanticBlockKind::checkbox;
  });
  if (box == lines.end()) return std::nullopt;
  box->checked = !box->checked.value_or(false);
  return record(blocklines::makeDocument(std::move(lines)), selection_, false);
}

std::optional<BlockEditChange> BlockEditModel::deleteBackward(std::int64_t offset) {
  const std::u16string text = plainText();
  if (!isValidRange(TextRange::caret(offset), text)) return std::nullopt;
  std::vector<Line> lines = this->lines();
  const blocklines::Position at = blocklines::position(offset, lines);
  if (at.column == 0 && lines[at.row].kind != SemanticBlockKind::text) {
    // The block's kind goes first; its text stays and joins the text lines around it.
    makeKind(lines[at.row], SemanticBlockKind::text);
    return record(blocklines::makeDocument(std::move(lines)), TextRange::caret(offset), false);
  }
  if (offset == 0) return std::nullopt;
  return replace(composedCharacterRange(text, offset - 1), u"", true);
}

}  // namespace pallimer
