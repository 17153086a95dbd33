#include "ui/notes_window/word_boundary_excerpt.h"

#include <cmath>
#include <limits>

#include "ui/note_views/fitting_bisection.h"

namespace pallimer {
namespace {

constexpr double kNarrowestCharacter = 0.25;  // of the line height
constexpr qsizetype kShortestStart = 64;
constexpr qsizetype kLongestFirstStart = 1 << 16;

TextStart startOf(const QString& text, qsizetype length) {
  if (length >= text.size()) return {text, true};
  if (text[length - 1].isHighSurrogate()) ++length;
  return {text.left(length), length >= text.size()};
}

}  // namespace

AttributedText WordBoundaryExcerpt::inFont(const QString& text, const QFont& font) {
  AttributedText attributed;
  QTextCharFormat format;
  format.setFont(font);
  attributed.append(text, format);
  return attributed;
}

qsizetype WordBoundaryExcerpt::firstStartLength(double width, double lineHeight, std::int64_t maximumLines) {
  const double estimate = static_cast<double>(maximumLines) * width / (kNarrowestCharacter * lineHeight);
  // Also where the estimate is not a number.
  if (!(estimate > kShortestStart)) return kShortestStart;
  return estimate < kLongestFirstStart ? static_cast<qsizetype>(estimate) : kLongestFirstStart;
}

WordBoundaryExcerpt::Cut WordBoundaryExcerpt::cut(const StartReader& read, double width, const QFont& font,
                                                  double lineHeight, std::int64_t maximumLines,
                                                  const TextMeasurer& measurer) {
  if (!(width > 0)) {
    TextStart all = read(std::numeric_limits<qsizetype>::max());
    return {all.text, std::move(all)};
  }
  const double budget = std::ceil(lineHeight) * static_cast<double>(maximumLines);
  // A height or budget that is not a number never fits.
  auto fits = [&](const QString& candidate) {
    return std::ceil(measurer.height(inFont(candidate, font), width)) <= budget;
  };

  bool textMayFit = true;  // every start read so far fitted
  for (qsizetype length = firstStartLength(width, lineHeight, maximumLines);;) {
    TextStart start = read(length);
    if (textMayFit) textMayFit = fits(start.text);
    if (textMayFit && start.whole) return {start.text, std::move(start)};

    const QStringList words = start.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto candidate = [&](std::size_t count) {
      return QStringList(words.begin(), words.begin() + static_cast<qsizetype>(count)).join(QLatin1Char(' ')) +
             BlockExcerptLayout::kEllipsis;
    };
    // Every candidate of more words than the start holds in full begins with the start's words
    // rejoined, so once those overflow no longer candidate fits. The start's last word may go on
    // past it, so it is held in full only in the whole text.
    const QString rejoined = words.join(QLatin1Char(' '));
    const bool decided = start.whole || (!textMayFit && (rejoined == start.text || !fits(rejoined)));
    if (decided) {
      const std::size_t whole = static_cast<std::size_t>(words.size());
      const std::size_t held = start.whole || whole == 0 ? whole : whole - 1;
      const std::size_t kept = largestFittingCount(held, [&](std::size_t count) { return fits(candidate(count)); });
      return {kept > 0 ? candidate(kept) : BlockExcerptLayout::kEllipsis, std::move(start)};
    }
    length = 2 * std::max(length, start.text.size());
  }
}

QString WordBoundaryExcerpt::cut(const QString& text, double width, const QFont& font, double lineHeight,
                                 std::int64_t maximumLines, const TextMeasurer& measurer) {
  return cut([&](qsizetype length) { return startOf(text, length); }, width, font, lineHeight, maximumLines, measurer)
      .text;
}

}  // namespace pallimer
