/*
 * Turns reject() and close events into calls of the given callback, leaving the dialog up until
 * its owner hides it.
 */
#include "ui/announcements/announcement_sheet.h"

#include <QCloseEvent>

namespace pallimer {

AnnouncementSheet::AnnouncementSheet(const QString& title, std::function<void()> closeRequested, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      closeRequested_(std::move(closeRequested)) {
  setWindowTitle(title);
  setWindowModality(Qt::WindowModal);
}

void AnnouncementSheet::reject() { closeRequested_(); }

void AnnouncementSheet::closeEvent(QCloseEvent* event) {
  // An accepted close event would hide the dialog.
  event->ignore();
  closeRequested_();
}

}  // namespace pallimer

#include "moc_announcement_sheet.cpp"
