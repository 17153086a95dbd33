// The view that draws a block excerpt in the note font style, cut to its line budget at the width it
// is given, in black or in the secondary colour. It measures its width when laid out and recomputes
// its text on every change of width; until the first layout it shows the uncut text.
#pragma once

#include <QWidget>

#include "document/block_excerpt/block_excerpt.h"
#include "document/note_font_style/note_font_style.h"
#include "ui/note_views/attributed_text.h"

namespace pallimer {

class StyledBlockExcerpt : public QWidget {
  Q_OBJECT
 public:
  StyledBlockExcerpt(document::BlockExcerpt excerpt, document::NoteFontStyle fontStyle, qreal size, std::int64_t maximumLines,
                     bool secondaryText, QWidget* parent = nullptr);

  qreal availableWidth() const { return availableWidth_; }
  const AttributedText& displayText() const { return displayText_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateDisplayText();
  qreal lineHeight() const;

  document::BlockExcerpt excerpt_;
  document::NoteFontStyle fontStyle_;
  qreal size_;
  std::int64_t maximumLines_;
  bool secondaryText_;
  qreal availableWidth_ = 0;
  AttributedText displayText_;
};

// The height of the rectangle that encloses every glyph of the font (its bounding box), which is
// taller than its ascent plus descent.
qreal fontBoundingBoxHeight(const QFont& font);

}  // namespace pallimer
