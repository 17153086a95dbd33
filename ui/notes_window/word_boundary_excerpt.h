// A note's flattened text cut to a number of lines at a width: unchanged when it fits, else the most
// words that fit followed by "...". Words are what lies between spaces (U+0020) alone: tabs and line
// breaks stay inside their word, and the kept words are rejoined with single spaces. (The block
// excerpt cuts at every white space and keeps the text as it was; only the bisection is shared.)
//
// A cut reads the text from its start and measures only as much of it as decides the cut: starts of
// growing length until one overflows the lines, then the candidates within it. It rests on the rule
// the bisection already rests on: a text never takes less room than any start of it.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>
#include <functional>

#include "ui/note_views/block_excerpt_layout.h"

namespace pallimer {

// The first units of a text; `whole` when nothing follows them.
struct TextStart {
  QString text;
  bool whole = false;
};

struct WordBoundaryExcerpt {
  // At least `length` units of the text's start (all of it, whole, when it is no longer), never
  // ending inside a surrogate pair.
  using StartReader = std::function<TextStart(qsizetype length)>;

  struct Cut {
    QString text;
    // The start the cut was decided by: any text that begins with it cuts the same (when whole,
    // only that text itself).
    TextStart decidedBy;
  };

  // The text itself when the width is not positive (not a number included) or the text fits
  // maximumLines lines of lineHeight (each rounded up to a whole pixel); "..." when no word fits.
  // Every measurement lays the text out in `font` at `width`.
  static Cut cut(const StartReader& read, double width, const QFont& font, double lineHeight,
                 std::int64_t maximumLines, const TextMeasurer& measurer);
  static QString cut(const QString& text, double width, const QFont& font, double lineHeight,
                     std::int64_t maximumLines, const TextMeasurer& measurer);

  // The text in the one font it is measured and drawn in.
  static AttributedText inFont(const QString& text, const QFont& font);

  // How many units a cut reads first: as many as the lines could hold at a quarter of the line
  // height per character, narrower than any usual glyph.
  static qsizetype firstStartLength(double width, double lineHeight, std::int64_t maximumLines);
};

}  // namespace pallimer
