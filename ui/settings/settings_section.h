// A titled group of the settings window: the title (11 pixels, semibold, secondary, 12 pixels in,
// a header for accessibility) 6 pixels above its content.
#pragma once

#include <QLabel>
#include <QWidget>

namespace pallimer {

class SettingsSection : public QWidget {
  Q_OBJECT
 public:
  SettingsSection(const QString& title, QWidget* content, QWidget* parent = nullptr);

  QLabel& titleLabel() const { return *title_; }

 private:
  QLabel* title_;
};

}  // namespace pallimer
