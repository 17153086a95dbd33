// A note's flattened text cut to a number of lines at a width: unchanged when it fits, else the most
// words that fit followed by "...". Words are what lies between spaces (U+0020) alone: tabs and line
// breaks stay inside their word, and the kept words are rejoined with single spaces. (The block
// excerpt cuts at every white space and keeps the text as it was; only the bisection is shared.)
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>

#include "ui/note_views/block_excerpt_layout.h"

namespace pallimer {

struct WordBoundaryExcerpt {
  // The text itself when the width is not positive (not a number included) or the text fits
  // maximumLines lines of lineHeight (each rounded up to a whole pixel); "..." when no word fits.
  // Every measurement lays the text out in `font` at `width`.
  static QString cut(const QString& text, double width, const QFont& font, double lineHeight,
                     std::int64_t maximumLines, const TextMeasurer& measurer);
};

}  // namespace pallimer
