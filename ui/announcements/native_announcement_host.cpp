#include "ui/announcements/native_announcement_host.h"

#include <QDialog>

namespace pallimer {

NativeAnnouncementHost::NativeAnnouncementHost(AnnouncementCoordinator& coordinator,
                                               std::function<bool()> applicationIsActive, QWidget* window,
                                               QObject* parent)
    : QObject(parent), coordinator_(&coordinator), applicationIsActive_(std::move(applicationIsActive)),
      window_(window) {}

NativeAnnouncementHost::~NativeAnnouncementHost() = default;

void NativeAnnouncementHost::attach(QWidget* window) { window_ = window; }

void NativeAnnouncementHost::attach() {}

bool NativeAnnouncementHost::isSafe(QWidget&, std::optional<bool>, std::optional<QWidget*>) const { return false; }

bool NativeAnnouncementHost::show(const Announcement&, bool) { return false; }

void NativeAnnouncementHost::finish(AnnouncementReleaseState::Acknowledgement) {}

bool NativeAnnouncementHost::eventFilter(QObject* watched, QEvent* event) {
  return QObject::eventFilter(watched, event);
}

std::optional<bool> NativeAnnouncementHost::nativeSafe() { return std::nullopt; }

void NativeAnnouncementHost::sheetEnded(QDialog*) {}

}  // namespace pallimer
