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
};

}  // namespace pallimer
