/*
 * Turns window, activity and account events into calls on the announcement coordinator. A Show of
 * the window leads through the event filter to configure(), which installs the closures before it
 * activates the coordinator. Activity reports arrive through the slots and are reduced to real
 * transitions, and the model's change signal is reduced to real account changes by comparing
 * snapshots.
 */
#include "ui/announcements/announcement_lifecycle.h"

#include <QEvent>
#include <QWidget>

#include "app/account_settings/account_settings_model.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/note_store/note_store.h"

namespace pallimer {

AnnouncementLifecycle::AnnouncementLifecycle(AnnouncementCoordinator& coordinator, NoteStore& store,
                                             AccountSettingsModel& account, QWidget& window)
    : QObject(&window),
      coordinator_(coordinator),
      store_(store),
      account_(account),
      lastSnapshot_(account.sessionSnapshot()) {
  window.installEventFilter(this);
  connect(&account_, &AccountSettingsModel::changed, this, &AnnouncementLifecycle::accountChanged);
}

// A signed-in session without its profile summary is not yet stable, nor is one in a passing state
// such as signingIn.
bool AnnouncementLifecycle::isStable(const AccountSessionSnapshot& snapshot) {
  switch (snapshot.status) {
    case AccountSessionStatus::signedOut:
      return true;
    case AccountSessionStatus::signedIn:
      return snapshot.profileSummary.has_value();
    default:
      return false;
  }
}

// ready only delays (the coordinator asks again on its next pass); blocked ends the opportunity.
void AnnouncementLifecycle::configure() {
  // Naming store_ or account_ inside a closure would capture this object; the local references
  // avoid that.
  NoteStore& store = store_;
  AccountSettingsModel& account = account_;
  coordinator_.ready = [&store, &account] {
    return store.isDatabaseReady() && !account.isWorking() && account.initialCheck() != InitialCheck::checking &&
           !account.isRefreshingProfile();
  };
  coordinator_.blocked = [&store, &account] {
    const AccountSyncController* sync = account.syncController();
    // The sync controller may be null, which counts as no decision pending.
    return account.sessionSnapshot().status == AccountSessionStatus::signingIn || account.isDeleting() ||
           (sync && sync->needsOtherAccountDecision()) || account.isDeleteConfirmationPresented() ||
           store.links().noteLinkAlert().has_value() || store.links().openedNoteLink().has_value();
  };
  coordinator_.audienceIsCurrent = [&account](const AnnouncementAudienceContext& context) {
    return account.announcementEvidenceIsCurrent(context);
  };
  coordinator_.currentIdentity = [&account] { return account.sessionSnapshot().account; };
  // The model's own task runs on the main thread and does its own waiting.
  coordinator_.refreshAudience = [&account] { return account.announcementAudience(); };
  coordinator_.activate();
}

void AnnouncementLifecycle::windowActivityChanged(bool active) {
  const bool starting = !windowActive_.has_value();
  // An empty optional differs from both values, so the first report needs its own test. For the
  // reports true, true, false, the first is only recorded, the second changes nothing and the
  // third calls resignedActive().
  const bool changed = windowActive_ != active;
  windowActive_ = active;
  if (starting || !changed) return;
  active ? becameActive() : resignedActive();
}

void AnnouncementLifecycle::becameActive() { coordinator_.activate(); }

// Clearing active lets the next activation open a fresh opportunity.
void AnnouncementLifecycle::resignedActive() {
  coordinator_.active = false;
  coordinator_.invalidateOpportunity();
}

bool AnnouncementLifecycle::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched == parent()) configure();
  // The Show event is only observed; passing it to the base class lets it reach the window.
  return QObject::eventFilter(watched, event);
}

// The model announces every change of its state; only a new snapshot is an account change.
void AnnouncementLifecycle::accountChanged() {
  const AccountSessionSnapshot& snapshot = account_.sessionSnapshot();
  if (snapshot == lastSnapshot_) return;
  // Stored before the coordinator is told, so a change signalled during that call with the same
  // snapshot stops at the comparison above.
  lastSnapshot_ = snapshot;
  coordinator_.contextChanged(snapshot.account, isStable(snapshot));
}

}  // namespace pallimer

#include "moc_announcement_lifecycle.cpp"
