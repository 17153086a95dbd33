// Truncation of rendered text to a line budget at a width: the longest prefix ending at a word end
// that still fits, followed by an ellipsis in the format of the last kept character. Measuring is
// injected, so the rule can be tested without fonts.
#pragma once

#include <cstdint>

#include "ui/note_views/attributed_text.h"

namespace pallimer {

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The height the text takes when laid out at the width, in points.
  virtual qreal height(const AttributedText& text, qreal width) const = 0;
};

// Lays the text out as a QTextDocument without margins.
class DocumentTextMeasurer : public TextMeasurer {
 public:
  qreal height(const AttributedText& text, qreal width) const override;
};

struct BlockExcerptLayout {
  // What every cut excerpt ends in.
  static inline const QString kEllipsis = QStringLiteral("...");

  // The input itself when the width is not positive or the text fits N lines of height L; else a cut
  // copy ending in the ellipsis (the ellipsis alone when not even one word fits). Measures the whole
  // text once and then bisects over word ends.
  static AttributedText truncate(const AttributedText& text, qreal width, qreal lineHeight, std::int64_t maximumLines,
                                 const QString& ellipsis, const TextMeasurer& measurer);

  // What the platform's text view shows of a text under a line limit: the text itself when it lays
  // out in at most that many lines at the width; else its first lines, the last of them cut short
  // (at a character) to leave room for the ellipsis after it. The cut above budgets lines by the
  // font's bounding box, which is taller than the lines a text view stacks, so its result can still
  // take more lines than the limit.
  static AttributedText limitLines(const AttributedText& text, qreal width, int maximumLines);
  // The lines the text takes in a text view of the width.
  static int lineCount(const AttributedText& text, qreal width);

  // The view's own mark for a line it cut short.
  static inline const QString kLineEllipsis = QStringLiteral("\u2026");
};

}  // namespace pallimer
