#include "ui/notes_window/text_counts.h"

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
    char32_t first = text[start].unicode();
    if (text[start].isHighSurrogate() && start + 1 < end) first = QChar::surrogateToUcs4(text[start], text[start + 1]);
    const bool separator = document::unicode::isWhiteSpace(first);
    if (!separator && !inWord) ++counts.words;
    inWord = !separator;
    ++counts.characters;
    start = end;
  }
  return counts;
}

}  // namespace pallimer
