#include "ui/note_views/block_excerpt_layout.h"

#include <QTextBoundaryFinder>
#include <cmath>
#include <vector>

#include "document/unicode_text.h"
#include "ui/note_views/fitting_bisection.h"

namespace pallimer {
namespace {

bool startsWithWhiteSpace(QStringView cluster) {
  return document::unicode::isWhiteSpace(static_cast<char32_t>(cluster.toUcs4().value(0)));
}

// The UTF-16 offset after each word: where white space follows something that is not, and the end
// of the text when it does not end in white space. Ascending, one per word.
std::vector<int> wordEnds(const QString& text) {
  std::vector<int> ends;
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  bool previousIsWord = false;
  for (int start = 0; start < text.size();) {
    const int end = static_cast<int>(clusters.toNextBoundary());
    const bool white = startsWithWhiteSpace(QStringView(text).mid(start, end - start));
    if (white && previousIsWord) ends.push_back(start);
    previousIsWord = !white;
    start = end;
  }
  if (previousIsWord) ends.push_back(static_cast<int>(text.size()));
  return ends;
}

AttributedText candidate(const AttributedText& text, int end, const QString& ellipsis) {
  AttributedText cut = text.prefix(end);
  const QTextCharFormat format = text.text.isEmpty() ? QTextCharFormat() : text.formatAt(end > 0 ? end - 1 : 0);
  if (format.isEmpty()) {
    cut.text += ellipsis;
  } else {
    cut.append(ellipsis, format);
  }
  return cut;
}

}  // namespace

qreal DocumentTextMeasurer::height(const AttributedText& text, qreal width) const {
  return text.toDocument(width)->size().height();
}

AttributedText BlockExcerptLayout::truncate(const AttributedText& text, qreal width, qreal lineHeight,
                                            std::int64_t maximumLines, const QString& ellipsis,
                                            const TextMeasurer& measurer) {
  if (!(width > 0)) return text;
  const qreal budget = static_cast<qreal>(maximumLines) * std::ceil(lineHeight);
  auto fits = [&](const AttributedText& candidateText) {
    return budget >= std::ceil(measurer.height(candidateText, width));
  };
  if (fits(text)) return text;

  const std::vector<int> ends = wordEnds(text.text);
  auto candidateAt = [&](std::size_t k) { return candidate(text, k == 0 ? 0 : ends[k - 1], ellipsis); };
  // Longer candidates are never shorter on screen, so the fitting ones form a prefix of the list.
  return candidateAt(largestFittingCount(ends.size(), [&](std::size_t k) { return fits(candidateAt(k)); }));
}

}  // namespace pallimer
