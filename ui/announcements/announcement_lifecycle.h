// Ties the application's announcement coordinator to the notes window: it tells the coordinator
// when the window and its models are ready and what forbids an automatic sheet, gathers the
// account's audience through the account model, opens a presentation opportunity whenever the
// notes window or the application becomes active and ends it whenever either stops being active,
// and reports every change of the signed-in account.
//
// One per notes window, made before the window first shows: every Show of the window installs the
// closures again and activates the coordinator. The window's and the application's activity reach
// it through windowActivityChanged() and becameActive()/resignedActive(), which the application
// connects, so that this folder knows nothing of the application shell. The first window activity
// reported and the account snapshot present at creation are the starting state, not changes.
//
// The installed closures capture the coordinator, the store and the model (never this object) and
// read them live on every call; all three must outlive the coordinator's use of them. Views have no
// interaction hook to call: the window's announcement host ends the opportunity on every input.
#pragma once

#include <optional>

#include <QObject>

#include "app/account_session/account_session_snapshot.h"

namespace pallimer {

class AccountSettingsModel;
class AnnouncementCoordinator;
class NoteStore;

class AnnouncementLifecycle : public QObject {
  Q_OBJECT
 public:
  // Follows window's Show events; parented to it.
  AnnouncementLifecycle(AnnouncementCoordinator& coordinator, NoteStore& store, AccountSettingsModel& account,
                        QWidget& window);

  // Whether the session has settled enough for account-bound announcements: signed out, or signed
  // in with its profile summary.
  static bool isStable(const AccountSessionSnapshot& snapshot);

  // Installs ready, blocked, audienceIsCurrent, currentIdentity and refreshAudience, then activates.
  void configure();

 public slots:
  // The notes window's activity; the first report is its starting state.
  void windowActivityChanged(bool active);
  // The application's debounced activity.
  void becameActive();
  void resignedActive();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void accountChanged();

  AnnouncementCoordinator& coordinator_;
  NoteStore& store_;
  AccountSettingsModel& account_;
  AccountSessionSnapshot lastSnapshot_;
  std::optional<bool> windowActive_;
};

}  // namespace pallimer
