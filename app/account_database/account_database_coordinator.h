// AccountDatabaseCoordinator: decides which notes database file is this device's live library and
// keeps that consistent with the account registry, the sync service, the sync transport and the
// note store that has the library open. One per process, built by the account sync services.
//
// Its state and coroutines live on the main thread, like the note store it drives: the
// exclusive-operation flag is tested and set in one step with no suspension between, and note
// store calls need no hop. Each synchronous job on a database file runs on the coordinator's own
// serial executor and is awaited; the static operations, which have no coordinator, run theirs on
// the utility pool.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "app/account_database/coordinator_step.h"
#include "app/account_database/values/account_database_activation.h"
#include "app/account_database/values/account_database_activation_point.h"
#include "app/account_database/values/account_database_coordinator_failure.h"
#include "app/account_database/values/account_database_lifecycle.h"
#include "app/account_database/values/other_account_notes_decision.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/account_sync_provisioning.h"
#include "app/account_sync/account_syncing.h"
#include "app/account_sync/backend_environment.h"
#include "app/account_database/library_recovery_coordinator.h"
#include "platform/async/cancellation.h"
#include "platform/async/serial_executor.h"

namespace pallimer {

class Vaskmere;

class AccountDatabaseCoordinator final : public LibraryRecoveryCoordinator {
 public:
  using Failure = AccountDatabaseCoordinatorFailure;
  using ActivationPoint = AccountDatabaseActivationPoint;
  using ActivationHook = AccountDatabaseActivationHook;
  // The account note merge's pull: runs operation (the engine's pull) on the target handle and
  // settles note conflicts by the latest write. The assembly supplies it.
  using NoteMergePull = std::function<void(Vaskmere& target, const std::function<void()>& operation)>;

  static constexpr std::string_view kCheckpointMessage = "Checkpoint before account activation";

  // lifecycle must outlive the coordinator. The product passes no activation hook and no step probe.
  AccountDatabaseCoordinator(BackendEnvironment environment, std::shared_ptr<AccountRegistry> registry,
                             std::shared_ptr<AccountSyncing> transport,
                             std::shared_ptr<AccountSyncProvisioning> provisioning, AccountDatabaseLifecycle& lifecycle,
                             NoteMergePull noteMergePull, bool mergesLocalNotes = true,
                             ActivationHook activationHook = {}, CoordinatorStepProbe stepProbe = {});

  // The sync controller's one entry: makes the signed-in account's database the live library, by
  // resuming, reusing, cloning or first publishing it, and synchronizes it. token cancels the run
  // at the points where a switch or a synchronization checks it.
  QCoro::Task<AccountDatabaseActivation> activate(APISession session, platform::CancellationToken token = {});

  // Carries out the user's answer when account signs in while this device shows another account's
  // database: makes the candidate for account (from the decision and whether account's database is
  // on this device), switches the registry to it and reopens the note store there. Nothing to do
  // when no account or account itself is active. The activation that follows installs and binds.
  QCoro::Task<void> prepareOtherAccountDecision(OtherAccountNotesDecision decision, AccountKey account,
                                                platform::CancellationToken token = {});

  // The head of the account remote for an activation the sync controller holds; routeNotInstalled
  // of the transport, without a request, when the registry no longer has that account and route.
  QCoro::Task<std::optional<std::string>> remoteHead(AccountDatabaseActivation activation);
  // Commits the local library before its first publication and returns the commit; nothing when an
  // account is active.
  QCoro::Task<std::optional<std::string>> checkpointAnonymousIfNeeded();
  // After sign-out or account deletion: the live library stays, without sync, and pending
  // deletions are finished.
  QCoro::Task<void> retainLocalNotesAfterSession();

  // Finishes every pending account deletion, turning a deleted account's live database into a new
  // local library. registry must outlive the call.
  static QCoro::Task<void> recoverDeletedAccounts(AccountRegistry& registry, CoordinatorStepProbe stepProbe = {});

  // The database helpers: synchronous, on the caller's thread, each with its own engine handle.
  static std::string head(const QUrl& database);
  static void snapshotLocalHistory(const QUrl& source, const QUrl& target);
  static void mergeLocalHistory(const QUrl& source, const QUrl& target, const NoteMergePull& merge);
  static bool isCommitHash(std::string_view text);
  static void clearSyncRemote(const QUrl& database);
  static void copyDatabase(const QUrl& source, const QUrl& target);
  // incompatibleIncomingDatabase, whatever the reason, for a database the note database refuses.
  static void requireCompatible(const QUrl& database);

  bool operationInProgress() const { return operationInProgress_; }
  bool mergesLocalNotes() const { return mergesLocalNotes_; }

  // Library recovery's hold.
  QCoro::Task<void> beginLibraryRecovery() override;
  QCoro::Task<void> endLibraryRecovery() override;
  QCoro::Task<bool> holdsLibraryRecovery() override;
  AccountRegistry& registry() override { return *registry_; }
  // The account's remote copy of a damaged library: a fetch is exclusive and leaves exactly the
  // new copy registered; validation and discard take no flag.
  QCoro::Task<LibraryRemoteCopy> fetchRemoteLibraryRecovery(LibraryBackupSource source, APISession session) override;
  QCoro::Task<void> validateRemoteLibraryRecovery(LibraryRemoteCopy copy, APISession session, bool registered) override;
  QCoro::Task<void> discardRemoteLibraryRecovery(LibraryRemoteCopy copy) override;
  // Fails with LibraryRestoreFailure::localCopyAvailable while the registry's ".recovery" holds a
  // backup of source a local restore offers; a backup that is itself damaged counts as none.
  static QCoro::Task<void> requireNoLocalRecoveryCopy(LibraryBackupSource source, AccountRegistry& registry);

 private:
  // Runs job on the coordinator's executor and hands back its result.
  template <typename Job>
  auto onExecutor(Job job) {
    return executor_.run(std::move(job));
  }
  void reach(CoordinatorStep step) const;
  // The probe steps of a published copy's switch, which the first publication and its resumption
  // name apart.
  struct PublishedCopySwitchSteps {
    CoordinatorStep merged, registryReread, journalBegun, installed, bound, cancellationChecked, switchFinished,
        reopened;
  };
  // The journaled switch to a published copy, once the note store let go of source: source's later
  // commits merged into the copy, another active account's transport let go, the switch journal
  // begun, the route's own credentials installed, the copy bound, the registry switched and the
  // note store opened on it. A failure before the journal opens source again and removes the copy;
  // a later one first abandons the journal (or reverts the finished switch). Either is rethrown.
  QCoro::Task<void> switchToPublishedCopy(APISession session, AccountKey account, AccountRoute route, QUrl source,
                                          QUrl staging, std::string intendedCommit, PublishedCopySwitchSteps steps,
                                          platform::CancellationToken token);
  void callHook(ActivationPoint point) const;

  // The roads of an activation, each inside activate's exclusive operation.
  QCoro::Task<AccountDatabaseActivation> activateResolved(APISession session, AccountRoute route,
                                                          platform::CancellationToken token);
  QCoro::Task<AccountDatabaseActivation> activateCached(APISession session, AccountRoute route, QUrl target,
                                                        AccountRegistrySnapshot snapshot);
  QCoro::Task<AccountDatabaseActivation> cloneAndImport(APISession session, AccountRoute route, QUrl staging,
                                                        std::optional<QUrl> cached, platform::CancellationToken token);
  QCoro::Task<void> synchronizeActivated(AccountDatabaseActivation activation, platform::CancellationToken token);
  QCoro::Task<AccountDatabaseActivation> bootstrapAnonymous(APISession session, AccountKey account,
                                                            platform::CancellationToken token);
  QCoro::Task<AccountDatabaseActivation> recoverBootstrap(APISession session, AccountKey account,
                                                          AccountBootstrapState bootstrap,
                                                          platform::CancellationToken token);
  QCoro::Task<void> leaveLiveLibrary(QUrl live);
  // Synchronization's merge road: the staging and live histories merged into each other while the
  // note store has let go of the live file, which it then reopens.
  QCoro::Task<void> mergeWithLive(QUrl live, QUrl staging);

  const BackendEnvironment environment_;
  const std::shared_ptr<AccountRegistry> registry_;
  const std::shared_ptr<AccountSyncing> transport_;
  const std::shared_ptr<AccountSyncProvisioning> provisioning_;
  AccountDatabaseLifecycle& lifecycle_;
  const NoteMergePull noteMergePull_;
  bool operationInProgress_ = false;
  const bool mergesLocalNotes_;
  const ActivationHook activationHook_;
  bool recoveryOperationInProgress_ = false;
  const CoordinatorStepProbe stepProbe_;
  platform::SerialExecutor executor_{"account-database-coordinator"};
  std::map<document::Uuid, LibraryRemoteCopy> recoveryCopies_;
};

}  // namespace pallimer
