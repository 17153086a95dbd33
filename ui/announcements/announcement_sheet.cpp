#include "ui/announcements/announcement_sheet.h"

#include <QCloseEvent>

namespace pallimer {

AnnouncementSheet::AnnouncementSheet(const QString& title, std::function<void()> closeRequested, QWidget* parent)
    : QDialog(parent), closeRequested_(std::move(closeRequested)) {
  setWindowTitle(title);
}

void AnnouncementSheet::reject() {}

void AnnouncementSheet::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace pallimer
