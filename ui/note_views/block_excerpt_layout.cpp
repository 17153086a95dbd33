#include "ui/note_views/block_excerpt_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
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

// The text laid out at the width, every block of it.
std::unique_ptr<QTextDocument> laidOut(const AttributedText& text, qreal width) {
  auto document = text.toDocument(width);
  document->documentLayout()->documentSize();
  return document;
}

// The line of the given index over all blocks, with its block; `count` gets the number of lines.
std::pair<QTextBlock, QTextLine> lineAt(const QTextDocument& document, int wanted, int& count) {
  std::pair<QTextBlock, QTextLine> found;
  count = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (wanted >= count && wanted < count + layout->lineCount()) found = {block, layout->lineAt(wanted - count)};
    count += layout->lineCount();
  }
  return found;
}

// The text from an offset on, with its formats.
AttributedText suffix(const AttributedText& text, int from) {
  AttributedText rest{text.text.mid(from), {}};
  for (QTextLayout::FormatRange range : text.formats) {
    const int end = range.start + range.length;
    if (end <= from) continue;
    range.start = std::max(range.start, from) - from;
    range.length = end - from - range.start;
    rest.formats.push_back(range);
  }
  return rest;
}

// Whether the text takes no more than one line of the width, laid out as its block lays it out.
bool fitsOneLine(const AttributedText& text, const QFont& font, const QTextOption& option, qreal width) {
  QTextLayout layout(text.text, font);
  layout.setFormats(text.formats);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(width);
  const bool fits = line.textLength() >= text.text.size();
  layout.endLayout();
  return fits;
}

// The offsets after each character (grapheme cluster) of text[from, to).
std::vector<int> characterEnds(const QString& text, int from, int to) {
  std::vector<int> ends;
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  clusters.setPosition(from);
  for (qsizetype end = clusters.toNextBoundary(); end != -1 && end <= to; end = clusters.toNextBoundary()) {
    ends.push_back(static_cast<int>(end));
  }
  return ends;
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

int BlockExcerptLayout::lineCount(const AttributedText& text, qreal width) {
  int count = 0;
  lineAt(*laidOut(text, width), 0, count);
  return count;
}

AttributedText BlockExcerptLayout::limitLines(const AttributedText& text, qreal width, int maximumLines) {
  if (!(width > 0) || maximumLines < 1) return text;
  const auto document = laidOut(text, width);
  int count = 0;
  const auto [block, last] = lineAt(*document, maximumLines - 1, count);
  if (count <= maximumLines) return text;
  // The last kept line gives up characters from its end until the ellipsis fits on it; only that
  // line is laid out again for each try.
  const int lastStart = block.position() + last.textStart();
  int lastEnd = lastStart + last.textLength();
  while (lastEnd > lastStart && text.text[lastEnd - 1].isSpace()) --lastEnd;
  const std::vector<int> ends = characterEnds(text.text, lastStart, lastEnd);
  auto candidateAt = [&](std::size_t k) {
    int end = k == 0 ? lastStart : ends[k - 1];
    while (end > lastStart && text.text[end - 1].isSpace()) --end;
    return candidate(text, end, kLineEllipsis);
  };
  const QTextOption option = block.layout()->textOption();
  const std::size_t kept = largestFittingCount(ends.size(), [&](std::size_t k) {
    return fitsOneLine(suffix(candidateAt(k), lastStart), document->defaultFont(), option, last.width());
  });
  return candidateAt(kept);
}

}  // namespace pallimer
