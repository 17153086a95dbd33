#include "ui/notes_window/text_counts.h"

#include <QList>
#include <QTextBoundaryFinder>

#include "document/unicode_text.h"

namespace pallimer {

TextCounts TextCounts::of(const QString& text) {
  TextCounts counts;
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  bool inWord = false;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = clusters.toNextBoundary();
    if (end < 0) end = text.size();
    const char32_t first = QStringView(text).mid(start, end - start).toUcs4().value(0);
    const bool separator = document::unicode::isWhiteSpace(first);
    if (!separator && !inWord) ++counts.words;
    inWord = !separator;
    ++counts.characters;
    start = end;
  }
  return counts;
}

}  // namespace pallimer
