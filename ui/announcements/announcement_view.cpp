#include "ui/announcements/announcement_view.h"

namespace pallimer {

AnnouncementView::AnnouncementView(const Announcement&, std::function<void()>, std::function<void(const QUrl&)>,
                                   QWidget* parent)
    : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
}

}  // namespace pallimer
