// Text with character formats over ranges of it (fonts, strikethrough): what the block excerpt
// renders and truncates. Offsets are UTF-16 code units, the unit of QString.
#pragma once

#include <QList>
#include <QTextDocument>
#include <memory>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

namespace pallimer {

struct AttributedText {
  QString text;
  QList<QTextLayout::FormatRange> formats;  // in order, not overlapping

  void append(const QString& piece, const QTextCharFormat& format);
  // The format at a position; an empty format where none is set.
  QTextCharFormat formatAt(int position) const;
  // The first `length` units with their formats.
  AttributedText prefix(int length) const;
  // Laid out without margins, wrapped at `width` when it is positive.
  std::unique_ptr<QTextDocument> toDocument(qreal width) const;

  bool operator==(const AttributedText& other) const { return text == other.text && formats == other.formats; }
};

}  // namespace pallimer
