// AccountSession: the one owner of the signed-in account's API session. It lives on the main
// thread (asserted at every entry); its operations are coroutines that interleave at each
// co_await, so every one captures the session's generation at its start and checks it after each
// wait: a generation that moved on means another operation replaced the state, and the older one
// stops with staleOperation without installing or publishing anything. Keychain writes happen
// under the credential mutation gate, never across a network request.
//
// Every change of state ends in publish(): the announcement evidence gets a new revision, the
// snapshot is kept, and every updates() stream receives it. Renewals of one generation share one
// flight; a caller's cancellation ends only its own wait. The renewal timer renews ahead of
// expiry on the injected clock and retries once after a transient failure.
//
// Held by std::shared_ptr: the flight and running operations keep the session alive, timers, the
// unbind job and observer streams hold it weakly. Its services must outlive it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QCoro/QCoroTask>
#include <QUuid>

#include "app/account_client/account_session_account_api.h"
#include "app/account_client/account_session_enrollment_api.h"
#include "app/account_session/account_announcement_evidence.h"
#include "app/account_session/account_credential_mutation_gate.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_session/account_session_snapshot.h"
#include "app/account_state/account_credential_store.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/channel.h"
#include "platform/async/clock.h"
#include "platform/async/shared_task.h"

namespace pallimer {

// One observer's view of the published snapshots: the snapshot current at registration first,
// then every publication in order. Dropping it unregisters the observer.
using AccountSessionUpdates = platform::ChannelReceiver<AccountSessionSnapshot>;

class AccountSession : public std::enable_shared_from_this<AccountSession> {
 public:
  struct Services {
    std::shared_ptr<AppleCredentialProvider> provider;
    std::shared_ptr<AccountCredentialStore> credentials;
    std::shared_ptr<AccountSessionEnrollmentAPI> enrollment;
    std::shared_ptr<AccountSessionAccountAPI> accountClient;
    std::string backendEnvironmentID;
    std::function<LibraryDate()> now;  // the wall clock expiries are computed on
    platform::Clock* sleepClock;       // the renewal timer waits on it
    bool automaticRenewal = true;      // false arms no renewal timer
    double renewalSkew = 30;           // seconds renewed ahead of expiry
  };
  // Called with the account and whether it was deleted when its session ends; may fail (ignored).
  using SessionEnded = std::function<QCoro::Task<void>(AccountKey account, bool deleted)>;
  using BeforeRetry = std::function<QCoro::Task<void>()>;

  static std::shared_ptr<AccountSession> make(Services services);
  // Leaves running operations alone; only a waiting renewal timer is stopped, which would end by
  // itself once its wait was over.
  ~AccountSession();
  AccountSession(const AccountSession&) = delete;
  AccountSession& operator=(const AccountSession&) = delete;

  AccountSessionUpdates updates();
  const AccountSessionSnapshot& snapshot() const { return snapshot_; }
  const AccountAnnouncementEvidence& announcementEvidence() const { return evidence_; }
  void setSessionEnded(SessionEnded callback);

  // Sign-in with Apple in the browser, through enrollment of a retained or the pending identity,
  // to a bound, stored and published session. beforeRetry is awaited before enrolling again with
  // a fresh identity after a refusal; its failure ends the sign-in.
  QCoro::Task<void> signIn(BeforeRetry beforeRetry, platform::CancellationToken token = {});
  // Abandons the running sign-in, if any: its browser login is cancelled, its unsent pending
  // identity discarded and the state before it published again. Never fails.
  QCoro::Task<void> cancelSignIn();
  // The installed API session while more than renewalSkew seconds of it remain, else a renewed
  // one from the generation's shared flight.
  QCoro::Task<APISession> ensureFresh(platform::CancellationToken token = {});

  // Sync calls (sync_session.h): runs operation with a fresh API session of account, which must be
  // the signed-in account, and survives one answer that unauthorized accepts by renewing and running
  // it again. The sync layer, which knows its failures, says which are unauthorized.
  template <typename T>
  using SyncOperation = std::function<QCoro::Task<T>(APISession)>;
  using SyncUnauthorized = bool (*)(const std::exception_ptr& failure);
  template <typename T>
  QCoro::Task<T> withSyncSession(AccountKey account, SyncOperation<T> operation, SyncUnauthorized unauthorized,
                                 platform::CancellationToken token = {});

  // The stored account brought back: any interrupted deletion finished, a renewed session, this
  // device's platform registered and the profile checked, then published signed in with its
  // summary. A failure that is no refusal of the session publishes the session from before again,
  // or temporarilyUnavailable without one.
  QCoro::Task<void> restore(platform::CancellationToken token = {});
  // The signed-in account's profile, read after registering this device's platform; one renewal
  // and one more read after an unauthorized answer. Of overlapping refreshes the latest publishes.
  QCoro::Task<AccountProfile> profile(platform::CancellationToken token = {});
  // Signed out at once in memory and on screen; then, under the gate, the account's stored session
  // removed and this device's identity queued for the unbind job. Sends no request of its own.
  QCoro::Task<void> signOut(platform::CancellationToken token = {});
  // Deletes the signed-in account on the service, then every credential of it in the keychain
  // under a deletion manifest that the next restore finishes after a crash.
  QCoro::Task<AccountDeletionResult> deleteAccount();

 private:
  struct ActiveSession {
    AccountKey account;
    QString appleUserID;
    APISession session;
    LibraryDate expiresAt;
  };
  struct RenewalFlight {
    QUuid id;
    std::uint64_t generation;
    platform::SharedTask<APISession> task;
    // Cancelled only by the operations that end the session, never by a waiting caller.
    std::shared_ptr<platform::CancellationSource> cancel;
  };
  struct SignInRun;

  explicit AccountSession(Services services);
  void assertOnHomeThread() const;

  // Publication and clearing.
  void publish(AccountSessionSnapshot snapshot);
  void removeObserver(QUuid id);
  QCoro::Task<void> rejectAccount(AccountKey account, std::uint64_t generation);
  // staleOperation unless generation and attempt are current; then CancelledError when cancelled.
  void checkCurrent(QUuid attempt, std::uint64_t generation, const platform::CancellationToken& token) const;
  AccountSessionSnapshot signedInSnapshot(const ActiveSession& active) const;
  // The state before a sign-in: the active session signed in, else signed out.
  void publishSettledState();

  // Renewal.
  QCoro::Task<APISession> renewSingleFlight(DeviceIdentity identity, AccountKey account, QString appleUserID,
                                            std::uint64_t generation, bool publishResult,
                                            platform::CancellationToken token);
  // The flight's body: the renewal, then its record cleared and a refusal's rejection.
  QCoro::Task<APISession> runFlight(QUuid id, DeviceIdentity identity, AccountKey account, QString appleUserID,
                                    std::uint64_t generation, bool publishResult, platform::CancellationToken token);
  QCoro::Task<APISession> performRenewal(DeviceIdentity identity, AccountKey account, QString appleUserID,
                                         std::uint64_t generation, bool publishResult,
                                         platform::CancellationToken token);
  void clearRenewalFlight(QUuid id);
  // staleOperation when generation moved on; then CancelledError when token is cancelled.
  void checkGeneration(std::uint64_t generation, const platform::CancellationToken& token) const;
  void scheduleRenewal(const ActiveSession& active, std::uint64_t generation);
  void scheduleRenewal(const ActiveSession& active, std::uint64_t generation, double delay);
  static QCoro::Task<void> runRenewalTimer(std::weak_ptr<AccountSession> weak, platform::Clock& clock,
                                           platform::CancellationToken token, double delay, AccountKey account,
                                           std::uint64_t generation);
  QCoro::Task<void> renewalTimerFired(AccountKey account, std::uint64_t generation);
  void cancelRenewalTimer();
  // The session-ended hook, for an end that is not a deletion; its failure changes nothing.
  QCoro::Task<void> tellSessionEnded(AccountKey account);
  double secondsUntil(LibraryDate date) const;

  // The sync wrapper's renewal after an unauthorized run (sync_session.cpp).
  QCoro::Task<APISession> renewAfterUnauthorized(ActiveSession active, AccountKey account, std::uint64_t generation,
                                                 platform::CancellationToken token);

  // Sign-in (session_sign_in.cpp).
  void checkCurrent(const SignInRun& run) const;
  QCoro::Task<void> runSignIn(SignInRun& run);
  QCoro::Task<void> askForCredential(SignInRun& run);
  QCoro::Task<void> takeFirstIdentity(SignInRun& run);
  QCoro::Task<void> retireReusableIdentity(SignInRun& run, AccountKey account, QString deviceID);
  QCoro::Task<void> takePendingIdentity(SignInRun& run);
  // True when the sign-in finished; false when a retry was prepared and the next pass must run.
  QCoro::Task<bool> enrollAndFinish(SignInRun& run);
  QCoro::Task<void> storeSignedInSession(SignInRun& run, APISession session, AccountKey account);
  QCoro::Task<void> prepareRetry(SignInRun& run, bool reuseRefused);
  QCoro::Task<void> runLaterPass(SignInRun& run);
  // Settles a failed sign-in and rethrows error.
  QCoro::Task<void> exitSignIn(SignInRun& run, std::exception_ptr error);

  // Unbinds and cancellation (session_unbinds.cpp).
  void schedulePendingUnbinds();
  static QCoro::Task<void> runUnbindJob(std::weak_ptr<AccountSession> weak);
  QCoro::Task<void> processPendingUnbinds();
  QCoro::Task<void> unbindQueued(PendingDeviceUnbind entry);

  // Restore, profile, sign-out and deletion (session_restore.cpp, session_profile.cpp,
  // session_sign_out.cpp, session_deletion.cpp).
  struct RestoreRun;
  // Tells sessionEnded and removes the account's stored session under the gate, when generation
  // is still current; publishes nothing and leaves the installed session alone.
  QCoro::Task<void> clearSessionLocally(AccountKey account, std::uint64_t generation);
  // Cancels the renewal flight (its task ends as a stale one) and the renewal timer.
  void stopRenewals();
  QCoro::Task<void> runRestore(RestoreRun& run);
  QCoro::Task<void> endRestoredAccount(RestoreRun& run);
  // Settles a failed restore and rethrows error.
  QCoro::Task<void> exitRestore(RestoreRun& run, std::exception_ptr error);
  // The platform registration; its failures are dropped.
  QCoro::Task<void> registerThisDevice(platform::SecretText accessToken, platform::CancellationToken token);
  void checkProfileOperation(std::uint64_t operation) const;
  QCoro::Task<AccountDeletionResult> finishDeletion(AccountKey account, std::uint64_t generation,
                                                    AccountDeletionResult result);
  QCoro::Task<void> endUnknownDeletion(AccountKey account, std::uint64_t generation);

  Services services_;
  std::thread::id homeThread_;
  AccountCredentialMutationGate mutationGate_;
  SessionEnded sessionEnded_;
  std::optional<ActiveSession> active_;
  AccountSessionSnapshot snapshot_;
  AccountAnnouncementEvidence evidence_;
  std::uint64_t generation_ = 0;
  std::optional<QUuid> signInAttempt_;
  bool cleanupInProgress_ = false;
  bool restoreInProgress_ = false;
  bool deleteRequestInProgress_ = false;
  std::optional<RenewalFlight> renewalFlight_;
  std::shared_ptr<platform::CancellationSource> renewalTimer_;
  bool unbindJobRunning_ = false;
  bool unbindRetryRequested_ = false;
  int autoRenewalRetries_ = 0;
  std::uint64_t profileOperation_ = 0;
  std::map<QUuid, platform::ChannelSender<AccountSessionSnapshot>> observers_;
};

}  // namespace pallimer
