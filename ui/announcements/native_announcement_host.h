// Puts the coordinator's announcement sheets on a window, as window-modal dialogs, only at moments
// that cannot interrupt the user (never while a text field has the focus or an input method
// composes), reports how each sheet was closed, and ends the coordinator's waiting opportunity on
// every click, key press or scroll anywhere in the application (the events themselves pass on).
//
// The closures it installs on the coordinator hold the host by QPointer: once the host is gone they
// answer "cannot tell", refuse to show and close nothing. Main thread only.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/announcements/announcement.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/announcement_release_state.h"

class QDialog;

namespace pallimer {

class NativeAnnouncementHost : public QObject {
  Q_OBJECT
 public:
  // `applicationIsActive`: the application's debounced activity. Attaches at once (see attach()).
  NativeAnnouncementHost(AnnouncementCoordinator& coordinator, std::function<bool()> applicationIsActive,
                         QWidget* window, QObject* parent = nullptr);
  // A sheet still up is closed as dismissed, so no orphaned modal dialog keeps the window locked.
  ~NativeAnnouncementHost() override;

  QWidget* window() const { return window_; }
  // The sheet on screen; null when none.
  QDialog* sheet() const { return sheet_; }

  // Moves the host to `window` (null: none) and attaches again.
  void attach(QWidget* window);
  // Installs the coordinator's nativeSafe, show and close, then, with a window, serves a pending
  // manual request.
  void attach();

  // Whether `window` can take an automatic sheet now. `active` none: the application's activity;
  // `keyWindow` none: the application's active window.
  bool isSafe(QWidget& window, std::optional<bool> active = std::nullopt,
              std::optional<QWidget*> keyWindow = std::nullopt) const;
  // Puts the item's sheet on the window; false when it cannot. A manual presentation brings the
  // window forward and skips the safety test.
  bool show(const Announcement& item, bool automatic);
  // Reports the way the sheet was closed, then takes it away; nothing without a sheet.
  void finish(AnnouncementReleaseState::Acknowledgement how);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<bool> nativeSafe();
  // The sheet ended by another path than finish(): reports dismissed when it was this host's sheet.
  bool sheetEnded(const QObject* sheet);

  QPointer<AnnouncementCoordinator> coordinator_;
  const std::function<bool()> applicationIsActive_;
  QPointer<QWidget> window_;
  QDialog* sheet_ = nullptr;
  bool windowSettled_ = false;
  // The widget holding an uncommitted input-method composition; null when none.
  QPointer<QObject> composing_;
};

}  // namespace pallimer
