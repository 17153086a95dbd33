// The value model behind the block editor: one editable document, the selection in UTF-16 units of
// its plain text, and its own undo and redo records. Every operation takes plain-text offsets,
// rebuilds the document and returns the change, or nothing when the request is refused or would
// change nothing (and then the model is left as it was). No operation throws.
//
// The plain text is read as lines separated by single line feeds. Headings, bullets and checkboxes
// are one line each; a text container contributes one line per line feed-separated piece, all
// carrying its identifier. A document without containers is one empty text line that carries
// `emptyContainerID`, so the first edit of an empty note creates a container with that identifier.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "block_lines.h"
#include "block_undo_record.h"
#include "document_types.h"
#include "text_range.h"

namespace blockediting {

struct BlockEditChange {
  SemanticDocument document;
  TextRange selection;
  // After an edit, the record of this one edit (also when it was folded into a typing group);
  // after undo or redo, the record that was applied.
  BlockUndoRecord undoRecord;
};

class BlockEditModel {
 public:
  // Fails with invalidValue "read-only editor document" when the document is not editable, and
  // with normalisation's own error when it is malformed.
  static Expected<BlockEditModel, SemanticDocumentError> make(const SemanticDocument& document);

  // Takes a document from outside. An equal document changes nothing, history included; a different
  // one replaces the document, clamps the caret to its end and drops the history. Returns the error
  // of make(), leaving the model unchanged, or nothing on success.
  std::optional<SemanticDocumentError> synchronize(const SemanticDocument& document);

  // Ignores a range that is not valid in the plain text; any move ends the typing group.
  void setSelection(TextRange range);

  // Replaces a range of the plain text. A line feed splits the line (continuing a text block, or
  // starting a new block after a heading, bullet or checkbox) or, in an empty list item, ends the
  // list. `resultingSelection` is taken only when the result is exactly the plain replacement.
  std::optional<BlockEditChange> replace(TextRange range, std::u16string_view replacement, bool groupTyping,
                                         std::optional<TextRange> resultingSelection = std::nullopt);

  // Sets the kind of the lines from the range's start to its last character; with `toggleIfSame`,
  // asking for the kind that all of them already have (other than text) turns them into text.
  std::optional<BlockEditChange> setKind(SemanticBlockKind kind, TextRange range, bool toggleIfSame);

  // Removes the typed slash command (one line) and sets the line's kind, as one undo record.
  std::optional<BlockEditChange> applyBlockCommand(SemanticBlockKind kind, TextRange removing);

  std::optional<BlockEditChange> toggleChecked(const Uuid& containerID);

  // At the start of a heading, bullet or checkbox, turns the line into text; elsewhere deletes the
  // grapheme cluster before the offset (a line feed at the start of a text line).
  std::optional<BlockEditChange> deleteBackward(std::int64_t offset);

  std::optional<BlockEditChange> undo();
  std::optional<BlockEditChange> redo();

  // The coordinator ends a typing group on its own, e.g. before a "/" typed at a word start.
  void endTypingGroup() { typingGroup_ = false; }

  const SemanticDocument& document() const { return document_; }
  TextRange selection() const { return selection_; }
  const std::vector<BlockUndoRecord>& undoRecords() const { return undoRecords_; }
  const std::vector<BlockUndoRecord>& redoRecords() const { return redoRecords_; }
  bool typingGroup() const { return typingGroup_; }
  const Uuid& emptyContainerID() const { return emptyContainerID_; }

 private:
  BlockEditModel(SemanticDocument document, Uuid emptyContainerID);

  // The current document's lines; they read its texts in place.
  blocklines::Lines lines() const { return blocklines::Lines(document_, emptyContainerID_); }

  // The step every edit ends with: records the change for undo (extending the last record while a
  // typing group lasts), empties the redo stack and stores the new document and selection.
  std::optional<BlockEditChange> record(SemanticDocument newDocument, TextRange newSelection, bool groupTyping);

  // Undo (backward) or redo: applies the last record of `from` and moves it onto `to`.
  std::optional<BlockEditChange> travel(std::vector<BlockUndoRecord>& from, std::vector<BlockUndoRecord>& to,
                                        bool backward);

  SemanticDocument document_;
  TextRange selection_;
  std::vector<BlockUndoRecord> undoRecords_;
  std::vector<BlockUndoRecord> redoRecords_;
  bool typingGroup_ = false;
  Uuid emptyContainerID_;
};

}  // namespace blockediting
