// AccountSyncController: decides when the signed-in account's library is activated and synced.
// A local commit asks for a sync debounceDelay later (a burst yields one), "Sync Now" asks at
// once, a remote head that moved asks through the head checks, failures back off (2 s up to one
// try a minute), HTTP 503 pauses until an explicit sync, and the coordinator's question about this
// device's notes waits for the user's answer or postponement. The end of a session retires the
// account's database; library recovery and quitting make it stand aside.
//
// Main thread only. Requests supersede each other through `revision`: a task remembers the value
// it started with and the account it serves, and its result counts only while both are current.
// Every task holds the controller by QPointer, owns a CancellationSource, and stays in its slot
// (a many-awaiter handle) until its own end clears it; at most one connection or retirement task
// runs (`operation`), never while a head read runs. Timers wait on the injected monotonic clock;
// only lastSyncedAt comes from the wall clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "app/account_database/values/account_database_activation.h"
#include "app/account_database/values/other_account_notes_decision.h"
#include "app/account_session/account_session.h"
#include "app/account_state/account_registry.h"
#include "app/library_backup/library_date.h"
#include "app/recovery/library_recovery_account.h"
#include "app/sync_scheduling/account_sync_activating.h"
#include "app/sync_scheduling/account_sync_availability.h"
#include "platform/async/cancellation.h"
#include "platform/async/clock.h"
#include "platform/async/shared_task.h"

namespace pallimer {

using OptionalAccountDatabaseActivation = std::optional<AccountDatabaseActivation>;
using OptionalAccountSyncAvailability = std::optional<AccountSyncAvailability>;
using OptionalLibraryDate = std::optional<LibraryDate>;

class AccountSyncController final : public QObject, public LibraryRecoverySyncController {
  Q_OBJECT
  Q_PROPERTY(OptionalAccountDatabaseActivation activation READ activation NOTIFY changed)
  Q_PROPERTY(bool isActivating READ isActivating NOTIFY changed)
  Q_PROPERTY(bool activationFailed READ activationFailed NOTIFY changed)
  Q_PROPERTY(bool failureIsOffline READ failureIsOffline NOTIFY changed)
  Q_PROPERTY(bool needsOtherAccountDecision READ needsOtherAccountDecision NOTIFY changed)
  Q_PROPERTY(bool isOtherAccountDecisionPostponed READ isOtherAccountDecisionPostponed NOTIFY changed)
  Q_PROPERTY(OptionalAccountSyncAvailability pausedAvailability READ pausedAvailability NOTIFY changed)
  Q_PROPERTY(OptionalLibraryDate lastSyncedAt READ lastSyncedAt NOTIFY changed)
  Q_PROPERTY(int retryAttempt READ retryAttempt NOTIFY changed)

 public:
  using WallClock = std::function<LibraryDate()>;
  // The remote head of an activation; nothing when its branch has none.
  using HeadReader =
      std::function<QCoro::Task<std::optional<std::string>>(AccountDatabaseActivation, platform::CancellationToken)>;

  // clock: the monotonic clock every wait and head check runs on; it must outlive the controller.
  AccountSyncController(std::shared_ptr<AccountSession> session, std::shared_ptr<AccountSyncActivating> coordinator,
                        double debounceDelay, platform::Clock& clock, WallClock now, QObject* parent = nullptr);
  // Cancels every task but the ones' ends that are already under way.
  ~AccountSyncController() override;

  // Called after every operation that may change what the account pane shows.
  std::function<void()> presentationDidChange;

  const std::optional<AccountDatabaseActivation>& activation() const { return activation_; }
  bool isActivating() const { return isActivating_; }
  bool activationFailed() const { return activationFailed_; }
  bool failureIsOffline() const { return failureIsOffline_; }
  bool needsOtherAccountDecision() const { return needsOtherAccountDecision_; }
  bool isOtherAccountDecisionPostponed() const { return isOtherAccountDecisionPostponed_; }
  const std::optional<AccountSyncAvailability>& pausedAvailability() const { return pausedAvailability_; }
  const std::optional<LibraryDate>& lastSyncedAt() const { return lastSyncedAt_; }
  int retryAttempt() const { return retryAttempt_; }

  // The account that should be active: the session's while signed in, else nothing.
  void refresh(std::optional<AccountKey> account);
  void syncNow();
  void localNotesCommitted();
  void chooseOtherAccountNotes(OtherAccountNotesDecision decision);
  void postponeOtherAccountNotes();

  // Head checks read the recorded head from registry and the remote head through read (by
  // default the coordinator's remoteHead).
  void configureChangeChecks(std::shared_ptr<AccountRegistry> registry, HeadReader read = {});
  // Whether the notes window is active; checks run only while it is.
  void setChangeChecksActive(bool active);
  // A prompt check, unless failed reads set a later date.
  void checkOnActivation();

  // Wires the head checks to registry and installs the session's end hook: a deleted account is
  // moved to the pending deletions, the recorded remote head forgotten, then the account's
  // database retired.
  void connectLifecycle(std::shared_ptr<AccountRegistry> registry);

  QCoro::Task<void> suspendForLibraryRecovery() override;
  QCoro::Task<APISession> libraryRecoveryCredentials(AccountKey account) override;
  void resumeAfterLibraryRecovery() override;
  // Quitting: stops checks and drops the pending request, without waiting.
  void suspendPendingSync();
  void resumeAfterCancelledTermination();

 signals:
  void changed();

 private:
  // One task of the controller and what cancels it.
  struct RunningTask {
    std::shared_ptr<platform::CancellationSource> source;
    platform::SharedTask<> handle;
  };
  using Slot = std::optional<RunningTask>;
  using Source = std::shared_ptr<platform::CancellationSource>;

  static Source occupy(Slot& slot);
  // Keeps handle in slot unless the task already ended and left it.
  static void adopt(Slot& slot, const Source& source, platform::SharedTask<> handle);
  static bool holds(const Slot& slot, const Source& source) { return slot && slot->source == source; }
  static void cancel(const Slot& slot);
  static void cancelAndClear(Slot& slot);

  template <typename T>
  void publish(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit changed();
  }
  void notify();

  void schedule(std::chrono::milliseconds delay);
  void startIfNeeded();
  void startConnection();
  void startRetirement();
  bool serves(const AccountKey& account, const platform::CancellationToken& token) const;
  void connectionSucceeded(const AccountDatabaseActivation& activation);
  void connectionFailed(const std::exception_ptr& error);
  void finishConnection(const Source& source, std::uint64_t startRevision);
  void sessionEnded();

  // Waits delay in the task held by slot; true when the wait ran out, the controller is still
  // there, and the slot has been cleared for the task's next step.
  static QCoro::Task<bool> waitInSlot(QPointer<AccountSyncController> self, Slot AccountSyncController::*slot,
                                      Source source, platform::Clock& clock, std::chrono::milliseconds delay);
  static QCoro::Task<void> runScheduled(QPointer<AccountSyncController> self, Source source, platform::Clock& clock);
  static QCoro::Task<void> runConnection(QPointer<AccountSyncController> self, Source source, AccountKey account,
                                         std::uint64_t startRevision, std::optional<OtherAccountNotesDecision> decision,
                                         std::shared_ptr<AccountSession> session,
                                         std::shared_ptr<AccountSyncActivating> coordinator);
  static QCoro::Task<void> runRetirement(QPointer<AccountSyncController> self, Source source,
                                         std::shared_ptr<AccountSyncActivating> coordinator);
  static QCoro::Task<void> endSession(QPointer<AccountSyncController> self, std::shared_ptr<AccountRegistry> registry,
                                      AccountKey account, bool deleted);

  // Head checks (account_sync_controller_checks.cpp).
  bool canCheckHead() const;
  void stopChangeChecks();
  void resetChangeChecks();
  void scheduleChangeCheck(bool immediate);
  static QCoro::Task<void> runHeadTimer(QPointer<AccountSyncController> self, Source source, platform::Clock& clock,
                                        std::chrono::milliseconds delay);
  static QCoro::Task<void> checkRemoteChanges(QPointer<AccountSyncController> self);
  static QCoro::Task<void> readHeads(QPointer<AccountSyncController> self, Source source,
                                     AccountDatabaseActivation activation, std::shared_ptr<AccountRegistry> registry,
                                     HeadReader reader, std::uint64_t revision, std::shared_ptr<AccountSession> session);

  bool libraryRecoverySuspended_ = false;
  std::optional<AccountDatabaseActivation> activation_;
  bool isActivating_ = false;
  bool activationFailed_ = false;
  bool failureIsOffline_ = false;
  bool needsOtherAccountDecision_ = false;
  bool isOtherAccountDecisionPostponed_ = false;
  std::optional<AccountSyncAvailability> pausedAvailability_;
  std::optional<LibraryDate> lastSyncedAt_;
  int retryAttempt_ = 0;

  std::shared_ptr<AccountSession> session_;
  std::shared_ptr<AccountSyncActivating> coordinator_;
  std::optional<AccountKey> requested_;
  std::optional<AccountKey> decisionAccount_;
  std::uint64_t revision_ = 0;
  Slot operation_;
  std::optional<OtherAccountNotesDecision> decision_;
  bool retirementPending_ = false;
  Slot scheduled_;
  // When the scheduled sync is due; a later request moves it while the wait runs.
  platform::Clock::TimePoint scheduledDue_;
  platform::Clock& clock_;
  WallClock now_;
  std::chrono::milliseconds debounceDelay_;

  std::shared_ptr<AccountRegistry> headRegistry_;
  HeadReader headReader_;
  Slot headTimer_;
  Slot headOperation_;
  bool checksActive_ = false;
  bool checksSuspendedForTermination_ = false;
  bool pendingImmediateCheck_ = false;
  bool syncAfterHeadRead_ = false;
  platform::Clock::TimePoint nextHeadCheck_ = platform::Clock::TimePoint::min();
  int changeCheckRetryAttempt_ = 0;
};

}  // namespace pallimer
