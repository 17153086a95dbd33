/*
 * Holds a normalised document with its selection and turns the replacement of a text range into a
 * new document. A replacement takes the document apart into lines, edits those and builds a
 * document from them again; offsets are UTF-16 units of the plain text throughout. The outcome
 * goes to record(), which files the undo step and sets document and selection together.
 * Synchronising with a document from outside goes round that path and drops the history, because
 * undo records fit only the documents they were made from.
 */
#include "block_edit_model.h"

#include <algorithm>
#include <utility>

#include "document/unicode_text.h"
#include "random_uuid.h"
#include "utf16_text.h"

namespace pallimer {

namespace {

using blocklines::Line;

constexpr char16_t kLineFeed = u'\n';

// Shared by make() and synchronize(), so a document from outside is normalised before it is stored
// or compared with the current one.
Expected<SemanticDocument, SemanticDocumentError> editableForm(const SemanticDocument& document) {
  if (!document.isEditable()) return Unexpected(SemanticDocumentError::invalidValue("read-only editor document"));
  return document.normalized();
}

std::int64_t length(std::u16string_view text) { return static_cast<std::int64_t>(text.size()); }

// Half-open, from `from` up to but not including `to`. The result points into the caller's text,
// which has to outlive it.
std::u16string_view slice(std::u16string_view text, std::int64_t from, std::int64_t to) {
  return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// UTF-16 length of the text's normalisation form C.
std::int64_t composedLength(std::u16string_view text) {
  // Normalising can shorten text: "e" followed by U+0301 is two units but composes to one.
  return utf16::lengthOfUtf8(unicode::toNFC(utf16::toUtf8(text)));
}

bool isListItem(const Line& line) {
  return line.kind == SemanticBlockKind::bullet || line.kind == SemanticBlockKind::checkbox;
}

// The line that a line feed at `column` starts: text lines continue their container; a heading is
// followed by text; a bullet or checkbox by a new, unchecked item.
Line splitOff(Line& line, std::int64_t column) {
  Line next;
  next.kind = line.kind == SemanticBlockKind::heading ? SemanticBlockKind::text : line.kind;
  if (next.kind == SemanticBlockKind::checkbox) next.checked = false;
  if (line.kind == SemanticBlockKind::text) {
    // Keeping both ids marks the new line as part of the same container and run, while the other
    // kinds start a container of their own.
    next.containerID = line.containerID;
    next.runID = line.runID;
  } else {
    next.containerID = randomUuid();
  }
  // The tail has to be copied before the resize below cuts it off.
  next.text = line.text.substr(static_cast<std::size_t>(column));
  line.text.resize(static_cast<std::size_t>(column));
  return next;
}

// `row` is an index into the lines and `column` a UTF-16 offset within that line's text.
struct Caret {
  std::size_t row;
  std::int64_t column;
};

// Inserts the replacement's line feed-separated pieces at the caret, splitting lines as it goes.
Caret insertPieces(std::vector<Line>& lines, Caret caret, std::u16string_view replacement) {
  // Putting "a\nb" into "xy" at column 1 gives "xay", splits it into "xa" and "y", then inserts
  // "b" to make "by"; the caret ends in the second row at column 1.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = replacement.find(kLineFeed, start);
    const std::u16string_view piece = replacement.substr(start, end == std::u16string_view::npos ? end : end - start);
    Line& line = lines[caret.row];
    line.text.insert(static_cast<std::size_t>(caret.column), piece);
    caret.column += length(piece);
    if (end == std::u16string_view::npos) return caret;
    start = end + 1;

    // Tested after the piece has gone in: "x\n" in an empty bullet adds another item, a lone "\n"
    // ends the list. The line feed is used up without a split, so row and column stay and the next
    // piece lands in the same line.
    if (isListItem(line) && line.text.empty()) {
      // A line feed in an empty item ends the list instead of adding an item.
      line.kind = SemanticBlockKind::text;
      line.checked.reset();
      line.mergeNeighbors = true;
      continue;
    }
    Line next = splitOff(line, caret.column);
    // The insertion can move the whole vector, so `line` must not be used after this; the next
    // round fetches it again.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(caret.row) + 1, std::move(next));
    caret = {caret.row + 1, 0};
  }
}

// The caret's offset once the rebuilt runs are in form C. Lines before `firstTouched` come from the
// normalised document and keep their length; form C never composes across a line feed.
std::int64_t composedCaretOffset(const std::vector<Line>& lines, std::size_t firstTouched, Caret caret) {
  std::int64_t offset = blocklines::lineStart(firstTouched, lines);
  // One more for the line feed that ends each row.
  for (std::size_t row = firstTouched; row < caret.row; ++row) offset += composedLength(lines[row].text) + 1;
  return offset + composedLength(std::u16string_view(lines[caret.row].text).substr(0, static_cast<std::size_t>(caret.column)));
}

}  // namespace

// Takes the document unchecked; make() has already refused read-only ones and normalised the rest.
BlockEditModel::BlockEditModel(SemanticDocument document, Uuid emptyContainerID)
    : document_(std::move(document)), emptyContainerID_(emptyContainerID) {}

Expected<BlockEditModel, SemanticDocumentError> BlockEditModel::make(const SemanticDocument& document) {
  auto editable = editableForm(document);
  if (!editable) return Unexpected(editable.error());
  // The id is drawn once and passed on each time the lines are taken, so repeated calls to lines()
  // use the same one.
  return BlockEditModel(std::move(*editable), randomUuid());
}

// An empty result means success, also when nothing differed. On an error the model stays as it
// was.
std::optional<SemanticDocumentError> BlockEditModel::synchronize(const SemanticDocument& document) {
  auto editable = editableForm(document);
  if (!editable) return editable.error();
  // An equal document keeps the selection and the history, so handing the model its own document
  // back costs no undo steps.
  if (*editable == document_) return std::nullopt;
  document_ = std::move(*editable);
  // The selection collapses to its start, pulled back into the text: a start of 10 in a new text
  // of length 4 becomes a caret at 4.
  selection_ = TextRange::caret(std::min(selection_.location, length(plainText())));
  undoRecords_.clear();
  redoRecords_.clear();
  typingGroup_ = false;
  return std::nullopt;
}

// An invalid range is ignored. A real move ends the typing group, so typing on either side of it
// is undone separately; setting the same range again does not.
void BlockEditModel::setSelection(TextRange range) {
  if (!isValidRange(range, plainText())) return;
  if (range != selection_) typingGroup_ = false;
  selection_ = range;
}

std::optional<BlockEditChange> BlockEditModel::replace(TextRange range, std::u16string_view replacement,
                                                       bool groupTyping, std::optional<TextRange> resultingSelection) {
  const std::u16string text = plainText();
  if (!isValidRange(range, text)) return std::nullopt;
  const std::u16string_view replaced = slice(text, range.location, range.end());
  // Canonically equal text, such as a composed and a decomposed "é", counts as no edit, and so
  // does replacing nothing with nothing.
  if (unicode::canonicallyEqual(utf16::toUtf8(replaced), utf16::toUtf8(replacement))) return std::nullopt;

  std::vector<Line> lines = this->lines();
  const blocklines::Position from = blocklines::position(range.location, lines);
  const blocklines::Position to = blocklines::position(range.end(), lines);
  // The surviving line keeps the first line's container and kind.
  lines[from.row].text = lines[from.row].text.substr(0, static_cast<std::size_t>(from.column)) +
                         lines[to.row].text.substr(static_cast<std::size_t>(to.column));
  // Drops the rows whose remains were joined above: for offsets 1 to 4 of "ab\ncd" row 0 becomes
  // "ad" and row 1 goes. Within one row the range is empty and nothing is erased.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from.row) + 1,
              lines.begin() + static_cast<std::ptrdiff_t>(to.row) + 1);

  const Caret caret = insertPieces(lines, {from.row, from.column}, replacement);
  // Has to come before the lines are moved into the new document.
  const std::int64_t caretOffset = composedCaretOffset(lines, from.row, caret);
  SemanticDocument newDocument = blocklines::makeDocument(std::move(lines));

  TextRange newSelection = TextRange::caret(caretOffset);
  // The wished selection counts offsets in the plainly spliced text. If the result differs,
  // because a line feed ended a list or composing shortened the text, those offsets no longer fit
  // and the computed caret is used.
  if (resultingSelection) {
    std::u16string plainResult = text.substr(0, static_cast<std::size_t>(range.location));
    plainResult += replacement;
    plainResult += slice(text, range.end(), length(text));
    const std::u16string newText = utf16::fromUtf8(newDocument.plainText());
    if (newText == plainResult && isValidRange(*resultingSelection, newText)) newSelection = *resultingSelection;
  }
  // A replacement with a line feed is an undo step of its own, and typing after it starts a new
  // group.
  const bool typing = groupTyping && replacement.find(kLineFeed) == std::u16string_view::npos;
  return record(std::move(newDocument), newSelection, typing);
}

std::u16string BlockEditModel::plainText() const { return utf16::fromUtf8(document_.plainText()); }

std::vector<Line> BlockEditModel::lines() const { return blocklines::linesOf(document_, emptyContainerID_); }

}  // namespace pallimer
