// The sheet's labels that assistive technology hears differently from a plain label: the title as
// a heading, and the decorative symbol not at all. Qt's own interfaces answer for QLabel itself,
// so each is a class of its own that the factory installed with the first of them recognises.
#pragma once

#include <QLabel>

namespace pallimer {

class AnnouncementHeading : public QLabel {
  Q_OBJECT
 public:
  explicit AnnouncementHeading(QWidget* parent = nullptr);
};

class DecorativeSymbol : public QLabel {
  Q_OBJECT
 public:
  explicit DecorativeSymbol(QWidget* parent = nullptr);
};

}  // namespace pallimer
