// How the editor shows a document: one text block per line of its plain text, styled by the kind
// of the block the line comes from, and the paragraph list that maps every line back to its block.
// Block identity is not stored in the text document; only the paragraph list knows it.
#pragma once

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <optional>
#include <span>
#include <vector>

#include "block_paragraph.h"
#include "document/note_font_style/note_font_style.h"

namespace pallimer {

inline constexpr qreal kBlockLineSpacing = 3;  // between the lines of a paragraph and between paragraphs
inline constexpr qreal kListIndent = 20;       // bullets and checkboxes: the gutter where the marker is drawn
inline constexpr qreal kBodySize = 14;
inline constexpr qreal kHeadingSize = 20;

struct BlockFormats {
  QTextBlockFormat block;       // left margin (first and wrapped lines alike) and line spacing
  QTextCharFormat characters;   // font; a strike-through when checked
};

// The look of one block kind. No foreground is set, so the text follows the palette's text colour
// in light and dark appearances alike.
BlockFormats blockFormats(blockediting::SemanticBlockKind kind, std::optional<bool> checked,
                          document::NoteFontStyle style);

// Replaces the whole content with the document; returns its paragraphs. A document without
// containers leaves one empty, unstyled block and no paragraph.
std::vector<blockediting::BlockParagraph> renderDocument(QTextDocument& target,
                                                         const blockediting::SemanticDocument& document,
                                                         document::NoteFontStyle style);

// Replaces the blocks [first, first + count) (count ≥ 1) by one block per paragraph (at least one), in
// one edit block. Every line is formatted as a full render would, so the result is the same.
void replaceBlocks(QTextDocument& target, int first, int count,
                   std::span<const blockediting::BlockParagraph> paragraphs, document::NoteFontStyle style);

// A line as the text document holds it: characters that the text document would take as a block
// break (carriage return, U+2029 and its frame markers) show as U+FFFD, so that one line stays one
// block and every offset stays the model's.
QString displayText(std::u16string_view line);

}  // namespace pallimer
