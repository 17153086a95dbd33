// The white panel of a settings section, its rows stacked without spacing on a rounded rectangle
// (radius 8), and the divider between two rows, inset 12 pixels on both sides like the rows' text.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace pallimer {

class SettingsCard : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsCard(QWidget* parent = nullptr);

  void addRow(QWidget* row);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* rows_;
};

class SettingsDivider : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kInset = 12;

  explicit SettingsDivider(QWidget* parent = nullptr);

  // The line, in the divider's coordinates.
  QLine line() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pallimer
