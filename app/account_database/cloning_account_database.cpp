// Cloning an account database into staging, importing this device's notes and switching to it.
//
// The candidate is filled in a staging location the registry handed out (a clone of the account's
// remote, or the history of the account's database already on this device), this device's notes
// are imported into it while the note store has let go of the library it showed, and the switch
// is recorded in the registry's journal before the registry and the note store move to the
// candidate. A failure undoes what the stages reached did, in reverse; once the note store shows
// the candidate the registry names, the switch stands and only the account's transport is drained.
#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/database_file.h"
#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_database/reopening_ignoring_failure.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

// How far a switch came; each stage adds to what a failure has to undo.
enum class SwitchStage {
  resolvingSource,   // nothing to undo: staging and the caller's credentials stay
  fillingStaging,    // staging is being filled, the transport holds the account's credentials
  storeDrained,      // the note store has let go of the source
  journalPending,    // the registry records the pending switch
  switchFinished,    // the registry names the candidate
  candidateShown,    // the note store shows the candidate: the switch stands
};

struct SwitchProgress {
  SwitchStage stage = SwitchStage::resolvingSource;
  QUrl source;
  std::optional<AccountSwitchJournal> journal;
};

// The rollback of a failed switch. Every action is tried once and its failure ignored: the error
// of the failing step is the one reported.
QCoro::Task<void> undoSwitch(SwitchProgress progress, AccountKey account, QUrl staging, AccountRegistry& registry,
                             AccountSyncing& transport, AccountDatabaseLifecycle& lifecycle) {
  if (progress.stage == SwitchStage::resolvingSource) co_return;
  co_await transport.drainAndInvalidate(account);
  // The registry names the candidate and the note store has it open: going back to the source
  // would have the user edit a file that the next start does not open.
  if (progress.stage == SwitchStage::candidateShown) co_return;
  if (progress.stage == SwitchStage::journalPending || progress.stage == SwitchStage::switchFinished) {
    const AccountSwitchJournal journal = *progress.journal;
    try {
      if (progress.stage == SwitchStage::journalPending) {
        co_await registry.abandonSwitch(journal);
      } else {
        co_await registry.revertFinishedSwitch(journal);
      }
    } catch (...) {
    }
    co_await reopenIgnoringFailure(lifecycle, progress.source);
    co_await transport.drainAndInvalidate(account);
  }
  if (progress.stage != SwitchStage::fillingStaging) co_await reopenIgnoringFailure(lifecycle, progress.source);
  // The registry refuses while it still records staging as a database; the candidate then stays.
  try {
    co_await registry.cleanupStaging(staging);
  } catch (...) {
  }
}

}  // namespace

QCoro::Task<AccountDatabaseActivation> AccountDatabaseCoordinator::cloneAndImport(APISession session,
                                                                                 AccountRoute route, QUrl staging,
                                                                                 std::optional<QUrl> cached,
                                                                                 platform::CancellationToken token) {
  const AccountKey account = route.account;
  // Cancellation is checked once, between the bind and the registry's switch, not inside the
  // transport's calls.
  const platform::CancellationToken uncancellable;
  SwitchProgress progress;
  std::exception_ptr failure;
  try {
    const AccountRegistrySnapshot initial = co_await registry_->load();
    const std::string activePath = initial.activeDatabasePath();
    const QUrl source = co_await registry_->containedURL(activePath);
    progress.source = source;
    progress.stage = SwitchStage::fillingStaging;
    reach(CoordinatorStep::cloneSourceResolved);

    if (cached) {
      const QUrl history = *cached;
      auto copying = [history, staging] { snapshotLocalHistory(history, staging); };
      co_await onExecutor(std::move(copying));
    } else {
      co_await transport_->clone(staging, route, uncancellable);
    }
    reach(CoordinatorStep::cloneFilled);

    callHook(ActivationPoint::afterClone);
    auto validation = [staging] { requireCompatible(staging); };
    co_await onExecutor(validation);
    reach(CoordinatorStep::cloneValidated);

    const std::string message(kCheckpointMessage);
    const std::optional<std::string> intendedCommit = co_await lifecycle_.checkpoint(message);
    reach(CoordinatorStep::cloneCheckpointed);

    co_await lifecycle_.drain(false);
    progress.stage = SwitchStage::storeDrained;
    reach(CoordinatorStep::cloneStoreDrained);

    auto importing = [source, staging] { AccountNoteImport::importNotes(pathOf(source), pathOf(staging)); };
    co_await onExecutor(std::move(importing));
    reach(CoordinatorStep::cloneImported);

    callHook(ActivationPoint::afterImport);
    co_await onExecutor(validation);
    reach(CoordinatorStep::cloneImportValidated);

    const AccountRegistrySnapshot current = co_await registry_->load();
    if (current.activeAccount && !(*current.activeAccount == account)) {
      const AccountKey other = *current.activeAccount;
      co_await transport_->drainAndInvalidate(other);
    }
    reach(CoordinatorStep::cloneRegistryReread);

    const std::optional<AccountKey> target = account;
    const std::optional<QUrl> candidate = staging;
    const AccountSwitchJournal journal =
        co_await registry_->beginSwitch(target, candidate, intendedCommit, false, true);
    progress.journal = journal;
    progress.stage = SwitchStage::journalPending;
    reach(CoordinatorStep::cloneJournalBegun);

    const std::optional<BootstrapReservation> noReservation;
    co_await transport_->install(session, account, route, noReservation, uncancellable);
    reach(CoordinatorStep::cloneInstalled);

    co_await transport_->bind(staging, route, uncancellable);
    reach(CoordinatorStep::cloneBound);

    token.throwIfCancelled();
    reach(CoordinatorStep::cloneCancellationChecked);

    co_await registry_->finishSwitch(journal);
    progress.stage = SwitchStage::switchFinished;
    reach(CoordinatorStep::cloneSwitchFinished);

    co_await lifecycle_.reopen(staging);
    progress.stage = SwitchStage::candidateShown;
    reach(CoordinatorStep::cloneReopened);

    const AccountRegistrySnapshot switched = co_await registry_->load();
    const AccountDatabaseActivation activation{account, staging, route, switched.generation};
    reach(CoordinatorStep::cloneActivationFormed);

    callHook(ActivationPoint::afterSwitch);
    reach(CoordinatorStep::cloneHookCalled);

    co_await synchronizeActivated(activation, token);
    reach(CoordinatorStep::cloneSynchronized);
    co_return activation;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await undoSwitch(progress, account, staging, *registry_, *transport_, lifecycle_);
  std::rethrow_exception(failure);
}

}  // namespace pallimer
