// The first publication of this device's library as the account's first database: a checkpoint of
// the live library is reserved at the sync service, pushed from a staging copy reset to exactly that
// commit, completed, and the note store is switched to the copy once the live library's later
// commits are merged into it.
#include <exception>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/publication_cleanup.h"
#include "app/account_database/reconciled_head.h"
#include "app/account_database/route_identity.h"
#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/sql_text_literal.h"
#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

// The live library goes on committing while the reservation is requested: the copy is set back to
// the reserved commit, the only one the push may publish. The later commits are merged in after
// the push.
void buildStagingCopy(const QUrl& source, const QUrl& staging, const std::string& intendedCommit) {
  // The snapshot holds whatever the live library had committed by now, which may reach past
  // intendedCommit.
  AccountDatabaseCoordinator::snapshotLocalHistory(source, staging);
  {
    // The block ends the handle's life before clearSyncRemote works on the same copy.
    Vaskmere handle(staging.toLocalFile().toStdString());
    // The commit is spliced into the statement's text, so it goes through sqlTextLiteral to stay
    // one literal.
    handle.execute("SELECT vask_reset('--hard', " + sqlTextLiteral(intendedCommit) + ")");
  }
  AccountDatabaseCoordinator::clearSyncRemote(staging);
}

// Rethrows the stored exception to look at its type. True when the transport could not tell
// whether the push of exactly this commit arrived: an unknown outcome for commit B gives false
// when A was intended, as does a failure of another type. It lets none of them escape.
bool isUnknownPublicationOf(const std::exception_ptr& failure, const std::string& intendedCommit) {
  try {
    std::rethrow_exception(failure);
  } catch (const AccountSyncTransportFailure& transportFailure) {
    return transportFailure.kind() == AccountSyncTransportFailure::Kind::publicationUnknown &&
           transportFailure.intendedCommit() == intendedCommit;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Works in three stretches that differ in what a failure leaves behind: up to createStagingURL the
// records stay as they are, until the switch is done the staging copy is taken back, and after it
// the copy is kept. The bootstrap record is written twice on the way, first without and then with
// the reservation, and cleared once the registry names the copy.
QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::bootstrapAnonymous(APISession session,
                                                                                     AccountKey account,
                                                                                     platform::CancellationToken token) {
  // Checkpoint and record: a failure leaves what was written.
  const AccountRegistrySnapshot first = co_await registry_->load();
  // No active account, or this same account already active, may go on; a different one is refused
  // before anything is written.
  if (first.activeAccount && !sameAccount(*first.activeAccount, account)) {
    throw Failure(Failure::Kind::unavailableRemote);
  }
  reach(CoordinatorStep::publicationRegistryChecked);
  const AccountRegistrySnapshot second = co_await registry_->load();
  const QUrl source = co_await registry_->containedURL(second.activeDatabasePath());
  reach(CoordinatorStep::publicationSourceResolved);
  std::optional<std::string> checkpoint;
  // Without an active account the checkpoint comes from checkpointAnonymousIfNeeded; with this
  // account active, the open note store commits its own. Either may give no commit.
  if (!first.activeAccount) {
    const std::optional<std::string> anonymous = co_await checkpointAnonymousIfNeeded();
    checkpoint = anonymous;
  } else {
    const std::string message(kCheckpointMessage);
    const std::optional<std::string> own = co_await lifecycle_.checkpoint(message);
    checkpoint = own;
  }
  // Without a commit there is nothing to reserve or push. The registry has not been written to by
  // this method yet.
  if (!checkpoint) throw Failure(Failure::Kind::missingCheckpoint);
  const std::string intendedCommit = *checkpoint;
  reach(CoordinatorStep::publicationCheckpointed);
  const std::string sourcePath = co_await registry_->relativePath(source);
  reach(CoordinatorStep::publicationSourcePathNamed);
  const std::optional<AccountRoute> noRoute;
  // The account is entered without a route, since the service has not named one yet, and the
  // bootstrap record is then stored under it.
  co_await registry_->ensureAccount(account, noRoute);
  reach(CoordinatorStep::publicationAccountEnsured);
  // Written before the service is asked, with both reservation fields empty: if the request fails,
  // the registry still tells which commit of which source was to be published.
  const std::optional<AccountBootstrapState> pending =
      AccountBootstrapState{intendedCommit, sourcePath, std::nullopt, std::nullopt};
  co_await registry_->setBootstrap(pending, account);
  reach(CoordinatorStep::publicationRecorded);

  // Reservation: a failure leaves the record and the reservation at the service as they are. The
  // reservation's secret stays in this run and the transport.
  const BootstrapReservation reservation = co_await provisioning_->reserveBootstrap(
      session, account, BootstrapSource::anonymousLocalDatabase, intendedCommit);
  reach(CoordinatorStep::publicationReserved);
  const RemoteStatus seedingStatus = co_await provisioning_->status(session, account);
  // The push needs a remote that is still initializing and a route that belongs to this very
  // account. A phase of ready, a missing route or another account's route ends the run here.
  if (seedingStatus.phase != RemotePhase::initializing || !seedingStatus.route ||
      !sameAccount(seedingStatus.route->account, account)) {
    throw Failure(Failure::Kind::unavailableRemote);
  }
  const AccountRoute seeding = *seedingStatus.route;
  reach(CoordinatorStep::publicationStatusChecked);
  // Replaces the earlier record with the same commit and path, now with the reservation's id and
  // catalog generation, before anything is pushed.
  const std::optional<AccountBootstrapState> reserved =
      AccountBootstrapState{intendedCommit, sourcePath, reservation.id, reservation.catalogGeneration};
  co_await registry_->setBootstrap(reserved, account);
  reach(CoordinatorStep::publicationReservationRecorded);
  const std::optional<BootstrapReservation> seedingReservation = reservation;
  // Installed with the reservation for the seeding push; switchToPublishedCopy later installs the
  // account without one.
  co_await transport_->install(session, account, seeding, seedingReservation);
  reach(CoordinatorStep::publicationInstalled);
  const QUrl staging = co_await registry_->createStagingURL();
  reach(CoordinatorStep::publicationStagingNamed);

  // Staging copy, push, completion, merge and the pending switch: a failure removes the copy and,
  // once the note store let go of the live library, opens that again.
  bool drained = false;
  // These outlive the try block because the switch and the final records need them after it.
  std::optional<std::string> publishedHead;
  std::optional<AccountRoute> finalRoute;
  // C++ allows no co_await inside a handler, so the handlers here only keep the exception and the
  // awaited clean-up runs after them.
  std::exception_ptr failure;
  try {
    auto copying = [source, staging, intendedCommit] { buildStagingCopy(source, staging, intendedCommit); };
    co_await onExecutor(std::move(copying));
    reach(CoordinatorStep::publicationStagingCopied);
    co_await transport_->bind(staging, seeding);
    reach(CoordinatorStep::publicationBound);
    // Kept in a variable for the same reason: reconcilePush has to be awaited outside the handler.
    std::exception_ptr pushFailure;
    try {
      co_await transport_->push(seeding, intendedCommit);
      publishedHead = intendedCommit;
    } catch (...) {
      pushFailure = std::current_exception();
    }
    if (pushFailure) {
      // Only a push of this commit with an unknown outcome is worth asking the service about.
      // Another failure goes on to the outer handler, which has the staging copy removed.
      if (!isUnknownPublicationOf(pushFailure, intendedCommit)) std::rethrow_exception(pushFailure);
      const PushReconciliation outcome = co_await transport_->reconcilePush(seeding, intendedCommit);
      // The head now rests on the service's answer, as the push itself gave none.
      publishedHead = reconciledHead(outcome, intendedCommit);
    }
    reach(CoordinatorStep::publicationPushed);
    const RemoteStatus completed =
        co_await provisioning_->completeBootstrap(session, account, reservation, intendedCommit);
    // The completed route must equal the one pushed to; otherwise the registry would name a place
    // that did not receive the commit.
    if (completed.phase != RemotePhase::ready || !completed.route || !sameRoute(*completed.route, seeding)) {
      throw Failure(Failure::Kind::bootstrapDidNotComplete);
    }
    finalRoute = completed.route;
    reach(CoordinatorStep::publicationCompleted);
    // Ends the installation made with the reservation; the account is installed afresh during the
    // switch.
    co_await transport_->drainAndInvalidate(account);
    reach(CoordinatorStep::publicationTransportDrained);
    co_await registry_->ensureAccount(account, finalRoute);
    reach(CoordinatorStep::publicationRouteRecorded);
    // The copy is checked while the note store still has the live library open, so an incompatible
    // copy is found before the store is drained.
    auto validation = [staging] { requireCompatible(staging); };
    co_await onExecutor(std::move(validation));
    reach(CoordinatorStep::publicationValidated);
    co_await lifecycle_.drain(false);
    // Set only once drain has returned. It tells cleanUpStaging whether the live library has to be
    // opened again.
    drained = true;
    reach(CoordinatorStep::publicationStoreDrained);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await cleanUpStaging(*transport_, lifecycle_, *registry_, account, source, staging, drained);
    std::rethrow_exception(failure);
  }

  // The switch reports its progress through the steps handed to it, so these stand in the order it
  // reaches them.
  const PublishedCopySwitchSteps switchSteps{
      CoordinatorStep::publicationMerged,          CoordinatorStep::publicationRegistryReread,
      CoordinatorStep::publicationJournalBegun,    CoordinatorStep::publicationFinalInstalled,
      CoordinatorStep::publicationFinalBound,      CoordinatorStep::publicationCancellationChecked,
      CoordinatorStep::publicationSwitchFinished,  CoordinatorStep::publicationReopened};
  // finalRoute holds a value here: the try block either set it or ended in the rethrow above.
  co_await switchToPublishedCopy(session, account, *finalRoute, source, staging, intendedCommit, switchSteps, token);

  // Final records. The registry names the copy and the note store has it open, so a failure here
  // keeps both on it, where the next start opens it too: only the account's transport is let go.
  // A bootstrap record still present leads the next activation to the switch already made.
  try {
    // Loaded again because the switch has changed the registry; the activation carries the
    // generation that follows it.
    const AccountRegistrySnapshot switched = co_await registry_->load();
    const AccountDatabaseActivation activation{account, staging, *finalRoute, switched.generation};
    reach(CoordinatorStep::publicationActivationFormed);
    const std::optional<AccountBootstrapState> noBootstrap;
    co_await registry_->setBootstrap(noBootstrap, account);
    reach(CoordinatorStep::publicationBootstrapCleared);
    // A cancellation seen here is handled like a failure of the final records: the switch stays
    // made and the account's transport is let go.
    token.throwIfCancelled();
    auto reading = [staging] { return head(staging); };
    const std::string stagingHead = co_await onExecutor(std::move(reading));
    // The heads differ when the merge brought in later commits. If c1 was reserved and the live
    // library went on to c2, the copy's head is no longer c1, so the account is marked as holding
    // unsynced changes. With equal heads the local state is left alone.
    if (stagingHead != intendedCommit) co_await registry_->setLocalState(AccountLocalState::dirtyUnsynced, account);
    reach(CoordinatorStep::publicationLocalStateRecorded);
    // Records the commit the service holds, not the copy's head, which may be ahead of it after
    // the merge.
    co_await registry_->setRemoteHead(publishedHead, account);
    reach(CoordinatorStep::publicationRemoteHeadRecorded);
    co_return activation;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await transport_->drainAndInvalidate(account);
  std::rethrow_exception(failure);
}

// Needs a drained note store, and the staging copy already pushed. Beginning the switch journal
// divides its failures: before it the copy is removed and the live library reopened, after it
// undoPublicationSwitch works from the journal.
QCoro::Task<void> AccountDatabaseCoordinator::switchToPublishedCopy(APISession session, AccountKey account,
                                                                   AccountRoute route, QUrl source, QUrl staging,
                                                                   std::string intendedCommit,
                                                                   PublishedCopySwitchSteps steps,
                                                                   platform::CancellationToken token) {
  std::optional<AccountSwitchJournal> begun;
  std::exception_ptr failure;
  try {
    // noteMergePull_ is copied into the job, so the work on the executor does not reach into the
    // coordinator for it.
    auto merging = [source, staging, merge = noteMergePull_] { mergeLocalHistory(source, staging, merge); };
    co_await onExecutor(std::move(merging));
    reach(steps.merged);
    // The registry is read anew, after the merge. If it names another account as active, that
    // account's transport is drained before the switch moves away from it.
    const AccountRegistrySnapshot current = co_await registry_->load();
    if (current.activeAccount && !sameAccount(*current.activeAccount, account)) {
      const AccountKey other = *current.activeAccount;
      co_await transport_->drainAndInvalidate(other);
    }
    reach(steps.registryReread);
    const std::optional<AccountKey> target = account;
    const std::optional<QUrl> candidate = staging;
    const std::optional<std::string> switchCommit = intendedCommit;
    const AccountSwitchJournal recorded = co_await registry_->beginSwitch(target, candidate, switchCommit, false, true);
    begun = recorded;
    reach(steps.journalBegun);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await cleanUpStaging(*transport_, lifecycle_, *registry_, account, source, staging, true);
    std::rethrow_exception(failure);
  }

  // begun is set here, since the first try block either assigned it or led to the rethrow above.
  const AccountSwitchJournal journal = *begun;
  bool finished = false;
  try {
    const std::optional<BootstrapReservation> noReservation;
    co_await transport_->install(session, account, route, noReservation);
    reach(steps.installed);
    co_await transport_->bind(staging, route);
    reach(steps.bound);
    // The last look at the token in this method: from finishSwitch on, a cancellation no longer
    // stops the switch.
    token.throwIfCancelled();
    reach(steps.cancellationChecked);
    co_await registry_->finishSwitch(journal);
    // Set between the registry's switch and the reopening, so that a failure to reopen is undone
    // as a finished switch and an earlier one as an unfinished one.
    finished = true;
    reach(steps.switchFinished);
    co_await lifecycle_.reopen(staging);
    reach(steps.reopened);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  co_await undoPublicationSwitch(*transport_, lifecycle_, *registry_, account, source, staging, journal, finished);
  std::rethrow_exception(failure);
}

}  // namespace pallimer
