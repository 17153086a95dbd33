// Synchronizing an activated database with the account's remote through a staging copy. The live
// file is never pulled into or pushed from: staging takes the live history, exchanges with the
// remote, and when anything came in or the user kept editing, the two histories are merged into
// each other while the note store has let go of the live file.
//
// The registry record tells the next run what this one left unfinished: the local state is
// dirtyUnsynced from the start until a push landed with nothing newer in the live file, the commit
// about to be published stays pending until it is known to have landed, and the remote head is
// cleared before the push and set again only from a push known to have landed.
#include <memory>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

const char* const kStatusQuery = "SELECT * FROM vask_status";

// An earlier run's push whose landing was never confirmed: any answer but an unreadable remote
// lets the run go on, since the push below publishes the current head anyway.
QCoro::Task<void> settlePendingPush(AccountSyncing& transport, AccountRoute route, std::string pending) {
  const PushReconciliation answer = co_await transport.reconcilePush(route, pending);
  if (answer == PushReconciliation::remoteUnavailable) throw Failure(Failure::Kind::unavailableRemote);
}

// Pushes commit and returns the head to record: the commit, or nothing when the remote has moved
// past it to a commit this device does not know. A push of unknown outcome is settled by reading
// the remote; when it did not land, the push's own failure is the one reported.
QCoro::Task<std::optional<std::string>> publish(AccountSyncing& transport, AccountRoute route, std::string commit) {
  std::exception_ptr unknown;
  try {
    co_await transport.push(route, commit);
    co_return commit;
  } catch (const AccountSyncTransportFailure& failure) {
    if (failure.kind() != AccountSyncTransportFailure::Kind::publicationUnknown) throw;
    unknown = std::current_exception();
  }
  const PushReconciliation answer = co_await transport.reconcilePush(route, commit);
  switch (answer) {
    case PushReconciliation::published:
      co_return commit;
    case PushReconciliation::publishedAndAdvanced:
      co_return std::nullopt;
    case PushReconciliation::remoteBehind:
    case PushReconciliation::diverged:
    case PushReconciliation::remoteUnavailable:
      break;
  }
  std::rethrow_exception(unknown);
}

// Whether the live file holds work newer than the published commit: a later commit, or saved
// changes not yet committed (read on the run's own second connection).
bool liveHasNewerWork(Vaskmere& second, const QUrl& live, const std::string& published) {
  if (AccountDatabaseCoordinator::head(live) != published) return true;
  return !second.query(kStatusQuery).empty();
}

}  // namespace

QCoro::Task<void> AccountDatabaseCoordinator::synchronizeActivated(AccountDatabaseActivation activation,
                                                                   platform::CancellationToken token) {
  const AccountKey account = activation.account;
  const AccountRoute route = activation.route;
  const QUrl live = activation.databaseURL;
  const std::string message(kCheckpointMessage);

  co_await lifecycle_.checkpoint(message);
  reach(CoordinatorStep::syncCheckpointed);
  const QUrl staging = co_await registry_->createStagingURL();
  reach(CoordinatorStep::syncStagingNamed);

  // The second connection on the live file, open from the dirty check to the end of the run.
  std::unique_ptr<Vaskmere> second;
  std::exception_ptr failure;
  try {
    auto snapshot = [live, staging] { snapshotLocalHistory(live, staging); };
    co_await onExecutor(std::move(snapshot));
    reach(CoordinatorStep::syncSnapshotTaken);
    co_await transport_->bind(staging, route);
    reach(CoordinatorStep::syncStagingBound);
    co_await registry_->setLocalState(AccountLocalState::dirtyUnsynced, account);
    reach(CoordinatorStep::syncMarkedDirty);
    const std::optional<AccountRecord> record = co_await registry_->record(account);
    reach(CoordinatorStep::syncRecordRead);
    if (record && record->pendingPushCommit) {
      co_await settlePendingPush(*transport_, route, *record->pendingPushCommit);
      reach(CoordinatorStep::syncPendingReconciled);
    }
    co_await transport_->pull(route);
    reach(CoordinatorStep::syncPulled);

    token.throwIfCancelled();
    const std::optional<std::string> liveHead = co_await lifecycle_.checkpoint(message);
    reach(CoordinatorStep::syncLiveCheckpointed);

    auto stagingHead = [staging] { return head(staging); };
    const std::string before = co_await onExecutor(stagingHead);
    if (!liveHead || *liveHead != before) co_await mergeWithLive(live, staging);
    const std::string commit = co_await onExecutor(stagingHead);
    reach(CoordinatorStep::syncCommitChosen);

    const std::optional<std::string> noHead;
    co_await registry_->setRemoteHead(noHead, account);
    reach(CoordinatorStep::syncRemoteHeadCleared);
    const std::optional<std::string> pending = commit;
    co_await registry_->setPendingPushCommit(pending, account);
    reach(CoordinatorStep::syncPendingPushRecorded);
    callHook(ActivationPoint::beforePush);
    const std::optional<std::string> headToRecord = co_await publish(*transport_, route, commit);
    reach(CoordinatorStep::syncPushed);
    const std::optional<std::string> nothingPending;
    co_await registry_->setPendingPushCommit(nothingPending, account);
    reach(CoordinatorStep::syncPendingPushCleared);

    auto opening = [live] { return std::make_unique<Vaskmere>(live.toLocalFile().toStdString()); };
    std::unique_ptr<Vaskmere> opened = co_await onExecutor(std::move(opening));
    second = std::move(opened);
    Vaskmere* connection = second.get();
    auto checking = [connection, live, commit] { return liveHasNewerWork(*connection, live, commit); };
    const bool dirty = co_await onExecutor(std::move(checking));
    reach(CoordinatorStep::syncDirtyChecked);
    co_await registry_->setLocalState(dirty ? AccountLocalState::dirtyUnsynced : AccountLocalState::ready, account);
    reach(CoordinatorStep::syncLocalStateRecorded);
    co_await transport_->bind(live, route);
    reach(CoordinatorStep::syncLiveBound);
    co_await registry_->cleanupStaging(staging);
    reach(CoordinatorStep::syncStagingRemoved);
    token.throwIfCancelled();
    co_await registry_->setRemoteHead(headToRecord, account);
    reach(CoordinatorStep::syncRemoteHeadRecorded);
  } catch (...) {
    failure = std::current_exception();
  }

  if (second) {
    auto closing = [connection = std::move(second)]() mutable { connection.reset(); };
    co_await onExecutor(std::move(closing));
  }
  if (!failure) co_return;
  // The transport never stays bound to staging, and staging never outlives the run; the registry
  // fields keep what the steps before the failure wrote.
  try {
    co_await transport_->bind(live, route);
  } catch (...) {
  }
  try {
    co_await registry_->cleanupStaging(staging);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

QCoro::Task<void> AccountDatabaseCoordinator::mergeWithLive(QUrl live, QUrl staging) {
  co_await lifecycle_.drain(true);
  reach(CoordinatorStep::syncStoreDrained);
  std::exception_ptr failure;
  try {
    auto intoLive = [this, live, staging] { mergeLocalHistory(staging, live, noteMergePull_); };
    co_await onExecutor(std::move(intoLive));
    reach(CoordinatorStep::syncMergedIntoLive);
    auto intoStaging = [this, live, staging] { mergeLocalHistory(live, staging, noteMergePull_); };
    co_await onExecutor(std::move(intoStaging));
    reach(CoordinatorStep::syncMergedIntoStaging);
    co_await lifecycle_.reopen(live);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    reach(CoordinatorStep::syncStoreReopened);
    co_return;
  }
  // The user is never left without a library: after a failed merge, or a failed reopen, the live
  // file is opened (once more); the first failure is the one reported.
  try {
    co_await lifecycle_.reopen(live);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

}  // namespace pallimer
