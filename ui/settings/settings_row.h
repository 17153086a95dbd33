// One row of a settings card: the title at the left (13 pixels, in the palette's text colour), a value
// in the secondary colour and an accessory glyph (10 pixels, semibold, tertiary) at the right, padded
// 12 by 8. The row is a
// button: a click anywhere on it, empty space included, triggers it, so a row that acts is connected
// to `clicked` and a row that does not is left unconnected.
#pragma once

#include <QAbstractButton>
#include <optional>

namespace pallimer {

class SettingsRow : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Accessory { pushes, opensAway, none };

  static constexpr int kTextSize = 13;
  static constexpr int kPaddingX = 12;
  static constexpr int kPaddingY = 8;
  static constexpr int kSpacing = 8;
  static constexpr int kMinimumGap = 8;

  SettingsRow(const QString& title, std::optional<QString> value, Accessory accessory, QWidget* parent = nullptr);

  QString title() const { return text(); }
  const std::optional<QString>& value() const { return value_; }
  void setValue(std::optional<QString> value);
  Accessory accessory() const { return accessory_; }
  // The symbol drawn at the row's end; empty for none.
  QString accessorySymbol() const;
  // Where the parts are drawn, for the row's current size.
  QRect titleRect() const;
  QRect valueRect() const;
  QRect accessoryRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateAccessibleName();
  int textWidth(const QString& text) const;
  int valueWidth() const;
  int accessoryWidth() const;
  int textRoom() const;
  int valueShare() const;

  std::optional<QString> value_;
  Accessory accessory_;
};

}  // namespace pallimer
