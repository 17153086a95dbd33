// Carrying out the user's answer when an account signs in while this device shows another
// account's database.
//
// The candidate becomes the signed-in account's database: the account's own file, a staging copy
// of it with this device's notes imported, a staging copy of this device's library, or a new empty
// database. The other account's database stays where it is, committed but otherwise untouched,
// and the registry keeps naming it. The switch goes through the registry's journal while the note
// store has let go of the source; a failure undoes what the stages reached did, in reverse.
#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/database_file.h"
#include "app/account_database/exclusive_operation.h"
#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_database/reopening_ignoring_failure.h"
#include "app/note_database/note_database.h"

namespace pallimer {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

constexpr std::string_view kRetainedEditsMessage = "Checkpoint retained account edits";

// How far the switch came; each stage adds to what a failure has to undo.
enum class DecisionStage {
  preparing,       // nothing to undo
  storeDrained,    // the note store has let go of the source
  journalPending,  // the registry records the pending switch
  switchFinished,  // the registry names the candidate
};

struct DecisionProgress {
  DecisionStage stage = DecisionStage::preparing;
  QUrl source;
  std::optional<QUrl> staging;
  std::optional<AccountSwitchJournal> journal;
};

// The rollback of a failed decision. Every action is tried once and its failure ignored. The
// transport's drain and the source's checkpoint stay: the other account is signed out here.
QCoro::Task<void> undoDecision(DecisionProgress progress, AccountRegistry& registry,
                               AccountDatabaseLifecycle& lifecycle) {
  if (progress.stage == DecisionStage::preparing) co_return;
  if (progress.journal) {
    const AccountSwitchJournal journal = *progress.journal;
    try {
      if (progress.stage == DecisionStage::journalPending) {
        co_await registry.abandonSwitch(journal);
      } else {
        co_await registry.revertFinishedSwitch(journal);
      }
    } catch (...) {
    }
  }
  co_await reopenIgnoringFailure(lifecycle, progress.source);
  if (!progress.staging) co_return;
  // The registry refuses while it still names staging; the candidate then stays.
  try {
    co_await registry.cleanupStaging(*progress.staging);
  } catch (...) {
  }
}

// Fills staging with the candidate for the decision; runs on the coordinator's executor.
void fillStaging(OtherAccountNotesDecision decision, bool targetExists, const QUrl& source, const QUrl& target,
                 const QUrl& staging) {
  if (decision == OtherAccountNotesDecision::keepSeparate) {
    const NoteDatabase empty(pathOf(staging));
    return;
  }
  if (!targetExists) {
    AccountDatabaseCoordinator::copyDatabase(source, staging);
    AccountDatabaseCoordinator::clearSyncRemote(staging);
    return;
  }
  AccountDatabaseCoordinator::copyDatabase(target, staging);
  {
    NoteDatabase copy(pathOf(staging));
    copy.commitIfChanged(kRetainedEditsMessage);
  }
  AccountNoteImport::importNotes(pathOf(source), pathOf(staging));
}

}  // namespace

QCoro::Task<void> AccountDatabaseCoordinator::prepareOtherAccountDecision(OtherAccountNotesDecision decision,
                                                                          AccountKey account,
                                                                          platform::CancellationToken token) {
  const ExclusiveOperationScope exclusive(operationInProgress_);
  if (!account.isValid() || account.backendEnvironmentID != environment_.id) {
    throw Failure(Failure::Kind::sessionAccountMismatch);
  }
  const AccountRegistrySnapshot initial = co_await registry_->load();
  if (!initial.activeAccount || *initial.activeAccount == account) co_return;
  const AccountKey other = *initial.activeAccount;
  reach(CoordinatorStep::otherAccountRegistryRead);

  const AccountRegistrySnapshot snapshot = co_await registry_->load();
  const std::string activePath = snapshot.activeDatabasePath();
  const QUrl source = co_await registry_->containedURL(activePath);
  reach(CoordinatorStep::otherAccountSourceResolved);

  const std::optional<AccountRoute> noRoute;
  const AccountRecord record = co_await registry_->ensureAccount(account, noRoute);
  reach(CoordinatorStep::otherAccountEnsured);

  const std::optional<AccountKey> key = account;
  const QUrl target = co_await registry_->databaseURL(key);
  const bool targetExists = fileExists(target);
  reach(CoordinatorStep::otherAccountTargetNamed);

  const std::string message(kCheckpointMessage);
  co_await lifecycle_.checkpoint(message);
  reach(CoordinatorStep::otherAccountCheckpointed);

  co_await lifecycle_.drain(false);
  DecisionProgress progress;
  progress.source = source;
  progress.stage = DecisionStage::storeDrained;
  reach(CoordinatorStep::otherAccountStoreDrained);

  std::exception_ptr failure;
  try {
    co_await transport_->drainAndInvalidate(other);
    reach(CoordinatorStep::otherAccountTransportDrained);

    QUrl candidate = target;
    if (decision != OtherAccountNotesDecision::keepSeparate || !targetExists) {
      const QUrl staging = co_await registry_->createStagingURL();
      progress.staging = staging;
      candidate = staging;
      reach(CoordinatorStep::otherAccountStagingNamed);

      auto filling = [decision, targetExists, source, target, staging] {
        fillStaging(decision, targetExists, source, target, staging);
      };
      co_await onExecutor(std::move(filling));
      reach(CoordinatorStep::otherAccountCandidateFilled);
    }
    auto validation = [candidate] { requireCompatible(candidate); };
    co_await onExecutor(std::move(validation));
    token.throwIfCancelled();
    reach(CoordinatorStep::otherAccountCandidateValidated);

    const bool needsImport = !targetExists || record.needsImport.value_or(false);
    const bool preservesDirtyCache = decision == OtherAccountNotesDecision::add && targetExists;
    const std::optional<QUrl> journalCandidate = candidate;
    const std::optional<std::string> noIntendedCommit;
    const AccountSwitchJournal journal =
        co_await registry_->beginSwitch(key, journalCandidate, noIntendedCommit, needsImport, preservesDirtyCache);
    progress.journal = journal;
    progress.stage = DecisionStage::journalPending;
    reach(CoordinatorStep::otherAccountJournalBegun);

    co_await registry_->finishSwitch(journal);
    progress.stage = DecisionStage::switchFinished;
    reach(CoordinatorStep::otherAccountSwitchFinished);

    // Once the note store shows the candidate the registry names, the switch stands: nothing after
    // this may send the store back to the source.
    co_await lifecycle_.reopen(candidate);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await undoDecision(progress, *registry_, lifecycle_);
    std::rethrow_exception(failure);
  }
  reach(CoordinatorStep::otherAccountReopened);
}

}  // namespace pallimer
