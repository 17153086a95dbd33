// The content of an announcement sheet: the item's symbol, title and body in a scrolling area,
// then a divider and the buttons: the call to action (only for an HTTPS link) and "Done". It decides
// nothing: it reports which button was chosen through the two actions it is given.
#pragma once

#include <functional>

#include <QUrl>
#include <QWidget>

#include "app/announcements/announcement.h"

namespace pallimer {

class AnnouncementView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 520;

  // `dismiss`: "Done" or Escape. `activateCTA`: the call to action, with the link accepted when the
  // view was built.
  AnnouncementView(const Announcement& item, std::function<void()> dismiss,
                   std::function<void(const QUrl&)> activateCTA, QWidget* parent = nullptr);
};

}  // namespace pallimer
