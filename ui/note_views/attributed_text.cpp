#include "ui/note_views/attributed_text.h"

#include <QTextCursor>

namespace pallimer {

void AttributedText::append(const QString& piece, const QTextCharFormat& format) {
  if (piece.isEmpty()) return;
  // The start is the text's size before the piece is added, so this must come first.
  formats.append(QTextLayout::FormatRange{static_cast<int>(text.size()), static_cast<int>(piece.size()), format});
  text += piece;
}

QTextCharFormat AttributedText::formatAt(int position) const {
  for (const auto& range : formats) {
    // The end is exclusive: a range at 0 of length 3 covers positions 0 to 2.
    if (position >= range.start && position < range.start + range.length) return range.format;
  }
  return {};
}

AttributedText AttributedText::prefix(int length) const {
  AttributedText cut{text.left(length), {}};
  for (const auto& range : formats) {
    if (range.start >= length) break;
    // A range at 2 of length 5, cut at 4, keeps length 2.
    cut.formats.append(QTextLayout::FormatRange{range.start, std::min(range.length, length - range.start), range.format});
  }
  return cut;
}

std::unique_ptr<QTextDocument> AttributedText::toDocument(qreal width) const {
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentMargin(0);
  if (width > 0) document->setTextWidth(width);
  QTextCursor cursor(document.get());
  int position = 0;
  for (const auto& range : formats) {
    // Gaps get an explicit empty format; otherwise the cursor would carry on the previous range's.
    if (range.start > position) cursor.insertText(text.mid(position, range.start - position), QTextCharFormat());
    cursor.insertText(text.mid(range.start, range.length), range.format);
    position = range.start + range.length;
  }
  if (position < text.size()) cursor.insertText(text.mid(position), QTextCharFormat());
  return document;
}

}  // namespace pallimer
