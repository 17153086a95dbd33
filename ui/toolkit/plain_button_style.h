// The plain button style of the floating controls: a tool button draws its icon alone, with no
// bevel, no hover panel and no focus frame, so that nothing square shows inside a round capsule.
// A pressed button draws its icon dimmed; a disabled one draws the icon's disabled form. Set it on
// a button with QWidget::setStyle; the buttons do not own it.
#pragma once

#include <QProxyStyle>

namespace pallimer::toolkit {

class PlainButtonStyle : public QProxyStyle {
  Q_OBJECT
 public:
  static constexpr qreal kPressedOpacity = 0.5;

  // Over the application's style, which it keeps: a style of its own would not follow later changes.
  explicit PlainButtonStyle(QObject* parent = nullptr);

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};

}  // namespace pallimer::toolkit
