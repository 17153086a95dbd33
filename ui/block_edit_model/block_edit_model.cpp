#include "block_edit_model.h"

#include <algorithm>
#include <utility>

#include "document/unicode_text.h"
#include "random_uuid.h"
#include "utf16_text.h"

namespace blockediting {

namespace {

using blocklines::Line;
using blocklines::Lines;

constexpr char kLineFeed = '\n';

Expected<SemanticDocument, SemanticDocumentError> editableForm(const SemanticDocument& document) {
  if (!document.isEditable()) return Unexpected(SemanticDocumentError::invalidValue("read-only editor document"));
  return document.normalized();
}

// UTF-16 length of the text's normalisation form C.
std::int64_t composedLength(std::string_view text) { return utf16::lengthOfUtf8(document::unicode::toNFC(text)); }

bool isListItem(const Line& line) {
  return line.kind == SemanticBlockKind::bullet || line.kind == SemanticBlockKind::checkbox;
}

// The line that a line feed starts after `line`: a text line continues its container; a heading is
// followed by text; a bullet or checkbox by a new, unchecked item.
Line continuation(const Line& line) {
  Line next;
  next.kind = line.kind == SemanticBlockKind::heading ? SemanticBlockKind::text : line.kind;
  if (next.kind == SemanticBlockKind::checkbox) next.checked = false;
  if (line.kind == SemanticBlockKind::text) {
    next.containerID = line.containerID;
    next.runID = line.runID;
  } else {
    next.containerID = randomUuid();
  }
  return next;
}

struct Caret {
  std::size_t row;
  std::string before;  // the caret line's text up to the caret
};

// Puts the replacement's line feed-separated pieces between `head` (the text before the range on
// its first line) and `tail` (the text after it on its last line), splitting lines at each line feed.
Caret insertPieces(Lines& lines, std::size_t row, std::string_view head, std::string_view replacement,
                   std::string_view tail) {
  Caret caret{row, std::string(head)};
  std::size_t start = 0;
  while (true) {
    const std::size_t end = replacement.find(kLineFeed, start);
    caret.before += replacement.substr(start, end == std::string_view::npos ? end : end - start);
    Line& line = lines[caret.row];
    if (end == std::string_view::npos) {
      lines.setText(line, caret.before + std::string(tail));
      return caret;
    }
    start = end + 1;

    if (isListItem(line) && caret.before.empty() && tail.empty()) {
      // A line feed in an empty item ends the list instead of adding an item.
      line.kind = SemanticBlockKind::text;
      line.checked.reset();
      line.mergeNeighbors = true;
      continue;
    }
    Line next = continuation(line);
    lines.setText(line, std::exchange(caret.before, {}));
    lines.items().insert(lines.items().begin() + static_cast<std::ptrdiff_t>(caret.row) + 1, std::move(next));
    ++caret.row;
  }
}

// The caret's offset once the rebuilt runs are in form C. Lines before `firstTouched` come from the
// normalised document and keep their length; form C never composes across a line feed.
std::int64_t composedCaretOffset(const Lines& lines, std::size_t firstTouched, const Caret& caret) {
  std::int64_t offset = lines.lineStart(firstTouched);
  for (std::size_t row = firstTouched; row < caret.row; ++row) offset += composedLength(lines.items()[row].text) + 1;
  return offset + composedLength(caret.before);
}

// The text that replacing the range of `text` with `replacement` plainly gives.
std::u16string plainlyReplaced(std::u16string_view text, TextRange range, std::u16string_view replacement) {
  std::u16string result(text.substr(0, static_cast<std::size_t>(range.location)));
  result += replacement;
  result += text.substr(static_cast<std::size_t>(range.end()));
  return result;
}

}  // namespace

BlockEditModel::BlockEditModel(SemanticDocument document, Uuid emptyContainerID)
    : document_(std::move(document)), emptyContainerID_(emptyContainerID) {}

Expected<BlockEditModel, SemanticDocumentError> BlockEditModel::make(const SemanticDocument& document) {
  auto editable = editableForm(document);
  if (!editable) return Unexpected(editable.error());
  return BlockEditModel(std::move(*editable), randomUuid());
}

std::optional<SemanticDocumentError> BlockEditModel::synchronize(const SemanticDocument& document) {
  auto editable = editableForm(document);
  if (!editable) return editable.error();
  if (*editable == document_) return std::nullopt;
  document_ = std::move(*editable);
  selection_ = TextRange::caret(std::min(selection_.location, lines().length()));
  undoRecords_.clear();
  redoRecords_.clear();
  typingGroup_ = false;
  return std::nullopt;
}

void BlockEditModel::setSelection(TextRange range) {
  if (!lines().isValid(range)) return;
  if (range != selection_) typingGroup_ = false;
  selection_ = range;
}

std::optional<BlockEditChange> BlockEditModel::replace(TextRange range, std::u16string_view replacement,
                                                       bool groupTyping, std::optional<TextRange> resultingSelection) {
  Lines lines = this->lines();
  if (!lines.isValid(range)) return std::nullopt;
  const std::string inserted = utf16::toUtf8(replacement);
  if (document::unicode::canonicallyEqual(lines.textOf(range), inserted)) return std::nullopt;

  const blocklines::Position from = lines.position(range.location);
  const blocklines::Position to = lines.position(range.end());
  const std::string_view first = lines[from.row].text;
  const std::string_view last = lines[to.row].text;
  const std::string_view head = first.substr(0, *utf16::utf8OffsetOf(first, from.column));
  const std::string_view tail = last.substr(*utf16::utf8OffsetOf(last, to.column));
  // The surviving line keeps the first line's container and kind.
  lines.items().erase(lines.items().begin() + static_cast<std::ptrdiff_t>(from.row) + 1,
                      lines.items().begin() + static_cast<std::ptrdiff_t>(to.row) + 1);
  const Caret caret = insertPieces(lines, from.row, head, inserted, tail);
  const std::int64_t caretOffset = composedCaretOffset(lines, from.row, caret);
  SemanticDocument newDocument = blocklines::makeDocument(std::move(lines.items()));

  TextRange newSelection = TextRange::caret(caretOffset);
  if (resultingSelection) {
    const std::u16string newText = utf16::fromUtf8(newDocument.plainText());
    if (newText == plainlyReplaced(utf16::fromUtf8(document_.plainText()), range, replacement) &&
        isValidRange(*resultingSelection, newText)) {
      newSelection = *resultingSelection;
    }
  }
  const bool typing = groupTyping && inserted.find(kLineFeed) == std::string::npos;
  return record(std::move(newDocument), newSelection, typing);
}

}  // namespace blockediting
