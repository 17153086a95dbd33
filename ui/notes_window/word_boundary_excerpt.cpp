#include "ui/notes_window/word_boundary_excerpt.h"

#include <cmath>

#include "ui/note_views/fitting_bisection.h"

namespace pallimer {
namespace {

const QString kEllipsis = QStringLiteral("...");

AttributedText inFont(const QString& text, const QFont& font) {
  AttributedText attributed;
  QTextCharFormat format;
  format.setFont(font);
  attributed.append(text, format);
  return attributed;
}

}  // namespace

QString WordBoundaryExcerpt::cut(const QString& text, double width, const QFont& font, double lineHeight,
                                 std::int64_t maximumLines, const TextMeasurer& measurer) {
  if (!(width > 0)) return text;
  const double budget = std::ceil(lineHeight) * static_cast<double>(maximumLines);
  // A height or budget that is not a number never fits.
  auto fits = [&](const QString& candidate) {
    return std::ceil(measurer.height(inFont(candidate, font), width)) <= budget;
  };
  if (fits(text)) return text;

  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return kEllipsis;
  auto candidate = [&](std::size_t count) {
    return QStringList(words.begin(), words.begin() + static_cast<qsizetype>(count)).join(QLatin1Char(' ')) + kEllipsis;
  };
  const std::size_t kept = largestFittingCount(static_cast<std::size_t>(words.size()),
                                               [&](std::size_t count) { return fits(candidate(count)); });
  return kept > 0 ? candidate(kept) : kEllipsis;
}

}  // namespace pallimer
