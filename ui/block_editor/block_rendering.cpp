#include "ui/block_editor/block_rendering.h"

#include <QTextBlock>
#include <QTextCursor>
#include <map>
#include <utility>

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

namespace {

// Whether the text document would take the unit as a block break.
bool breaksBlock(char16_t code) { return code == u'\r' || code == QChar::ParagraphSeparator || code == 0xFDD0 || code == 0xFDD1; }

// Appends the line as the text document holds it.
void appendDisplayed(QString& target, std::u16string_view line) {
  const qsizetype start = target.size();
  target.append(QStringView(line.data(), static_cast<qsizetype>(line.size())));
  for (qsizetype i = start; i < target.size(); ++i) {
    if (breaksBlock(target[i].unicode())) target[i] = QChar::ReplacementCharacter;
  }
}

}  // namespace

QString displayText(std::u16string_view line) {
  QString text;
  appendDisplayed(text, line);
  return text;
}

namespace {

// The look of each block kind and checked state, made once per rendering: a font per line would
// cost more than the line's text.
class FormatsByKind {
 public:
  explicit FormatsByKind(document::NoteFontStyle style) : style_(style) {}

  // The look of a paragraph's block, its direction included: the one its text's first strong
  // character gives, as the layout would find it, but found once here: the layout asks every block
  // for it after every edit.
  BlockFormats of(const BlockParagraph& paragraph, QStringView text) {
    const auto key = std::pair(paragraph.kind, paragraph.checked);
    auto found = made_.find(key);
    if (found == made_.end()) found = made_.emplace(key, blockFormats(paragraph.kind, paragraph.checked, style_)).first;
    BlockFormats formats = found->second;
    formats.block.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    return formats;
  }

 private:
  document::NoteFontStyle style_;
  std::map<std::pair<SemanticBlockKind, std::optional<bool>>, BlockFormats> made_;
};

// Fills the cursor's block, which must be empty, with the paragraphs: the first in that block, each
// further one in a block of its own after it. Paragraphs that look alike go in together, their
// blocks separated by paragraph separators, which the text document turns into blocks of the same
// formats: one insertion for a run of thousands of lines instead of one per line.
void insertParagraphs(QTextCursor& cursor, std::span<const BlockParagraph> paragraphs, document::NoteFontStyle style) {
  FormatsByKind looks(style);
  bool first = true;
  QString run;
  qsizetype units = 0;
  for (const BlockParagraph& paragraph : paragraphs) units += static_cast<qsizetype>(paragraph.text.size()) + 1;
  run.reserve(units);
  std::optional<BlockFormats> runFormats;
  const auto flush = [&] {
    if (!runFormats) return;
    if (first) {
      cursor.setBlockFormat(runFormats->block);
      cursor.setBlockCharFormat(runFormats->characters);
      first = false;
    } else {
      cursor.insertBlock(runFormats->block, runFormats->characters);
    }
    cursor.insertText(run, runFormats->characters);
    run.truncate(0);  // keeps its room for the next run
  };
  for (const BlockParagraph& paragraph : paragraphs) {
    const QStringView text(paragraph.text.data(), static_cast<qsizetype>(paragraph.text.size()));
    BlockFormats formats = looks.of(paragraph, text);
    if (runFormats && formats.block == runFormats->block && formats.characters == runFormats->characters) {
      run += QChar::ParagraphSeparator;
    } else {
      flush();
      runFormats = std::move(formats);
    }
    appendDisplayed(run, paragraph.text);
  }
  flush();
}

}  // namespace

std::vector<BlockParagraph> renderDocument(QTextDocument& target, const blockediting::SemanticDocument& document,
                                           document::NoteFontStyle style) {
  std::vector<BlockParagraph> paragraphs = blockediting::paragraphsOf(document);
  QTextCursor cursor(&target);
  // Cleared inside the edit block, the content is all new to the layout, which then lays it out a
  // step at a time, as for a text set whole, instead of at once.
  cursor.beginEditBlock();
  target.clear();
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
