#include "ui/block_editor/block_rendering.h"

#include <QTextBlock>
#include <QTextCursor>

#include "ui/note_views/note_font.h"

namespace pallimer {

using blockediting::BlockParagraph;
using blockediting::SemanticBlockKind;

BlockFormats blockFormats(SemanticBlockKind kind, std::optional<bool> checked, document::NoteFontStyle style) {
  const bool heading = kind == SemanticBlockKind::heading;
  const bool indented = kind == SemanticBlockKind::bullet || kind == SemanticBlockKind::checkbox;
  BlockFormats formats;
  formats.block.setLineHeight(kBlockLineSpacing, QTextBlockFormat::LineDistanceHeight);
  formats.block.setLeftMargin(indented ? kListIndent : 0);
  formats.characters.setFont(platformFont(style, heading ? kHeadingSize : kBodySize,
                                          heading ? QFont::DemiBold : QFont::Normal),
                             QTextCharFormat::FontPropertiesAll);
  if (checked.value_or(false)) formats.characters.setFontStrikeOut(true);
  return formats;
}

QString displayText(std::u16string_view line) {
  QString text = QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size()));
  for (QChar& unit : text) {
    const char16_t code = unit.unicode();
    if (code == u'\r' || code == QChar::ParagraphSeparator || code == 0xFDD0 || code == 0xFDD1) {
      unit = QChar::ReplacementCharacter;
    }
  }
  return text;
}

namespace {

// Fills the cursor's block, which must be empty, with the paragraphs: the first in that block, each
// further one in a block of its own after it.
void insertParagraphs(QTextCursor& cursor, std::span<const BlockParagraph> paragraphs, document::NoteFontStyle style) {
  bool first = true;
  for (const BlockParagraph& paragraph : paragraphs) {
    BlockFormats formats = blockFormats(paragraph.kind, paragraph.checked, style);
    const QString text = displayText(paragraph.text);
    // The direction the text's first strong character gives, as the layout would find it, but
    // found once here: the layout asks every block for it after every edit.
    formats.block.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    if (first) {
      cursor.setBlockFormat(formats.block);
      cursor.setBlockCharFormat(formats.characters);
      first = false;
    } else {
      cursor.insertBlock(formats.block, formats.characters);
    }
    cursor.insertText(text, formats.characters);
  }
}

}  // namespace

std::vector<BlockParagraph> renderDocument(QTextDocument& target, const blockediting::SemanticDocument& document,
                                           document::NoteFontStyle style) {
  std::vector<BlockParagraph> paragraphs = blockediting::paragraphsOf(document);
  target.clear();
  QTextCursor cursor(&target);
  cursor.beginEditBlock();
  insertParagraphs(cursor, paragraphs, style);
  cursor.endEditBlock();
  return paragraphs;
}

void replaceBlocks(QTextDocument& target, int first, int count, std::span<const BlockParagraph> paragraphs,
                   document::NoteFontStyle style) {
  const QTextBlock firstBlock = target.findBlockByNumber(first);
  const QTextBlock lastBlock = target.findBlockByNumber(first + count - 1);
  QTextCursor cursor(&target);
  cursor.beginEditBlock();
  cursor.setPosition(firstBlock.position());
  cursor.setPosition(lastBlock.position() + lastBlock.length() - 1, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  insertParagraphs(cursor, paragraphs, style);
  cursor.endEditBlock();
}

}  // namespace pallimer
