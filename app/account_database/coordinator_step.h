// The named steps of the coordinator's flows, handed to a step probe as each one is reached. Crash
// tests kill the process there; the product passes no probe.
#pragma once

#include <functional>
#include <string_view>

namespace pallimer {

enum class CoordinatorStep {
  // Leaving an account.
  leaveRemoteHeadCleared,  // the active account's stored remote head is cleared
  leaveTransportDrained,   // the transport let go of the account
  leaveCheckpointed,       // the live library's edits are committed
  leaveStoreDrained,       // the note store let go of the live file
  leaveSyncRemoteCleared,  // the live file has no account remote any more
  leaveDeletionsFinished,  // pending deletions are finished
  // Finishing a pending account deletion.
  deletionCopyNamed,       // a new local library file is named, not yet written
  deletionCopied,          // the active database is copied there and flushed
  deletionCopyCleared,     // the copy has no account remote
  deletionCopyValidated,   // the copy is a usable notes library
  deletionFinished,        // the registry no longer has the account
  // Cloning or copying an account database and switching to it.
  cloneSourceResolved,            // the registry's active database is the source
  cloneFilled,                    // staging holds the clone or the cached history
  cloneValidated,                 // the candidate passed its first check
  cloneCheckpointed,              // the shown library's edits are committed
  cloneStoreDrained,              // the note store let go of the shown library
  cloneImported,                  // this device's notes are in the candidate
  cloneImportValidated,           // the candidate passed its second check
  cloneRegistryReread,            // another active account, if any, is drained
  cloneJournalBegun,              // the switch journal is pending
  cloneInstalled,                 // the route's credentials are installed
  cloneBound,                     // the candidate is bound to the route
  cloneCancellationChecked,       // the run was not cancelled
  cloneSwitchFinished,            // the registry names the candidate
  cloneReopened,                  // the note store shows the candidate
  cloneActivationFormed,          // the activation carries the generation read after the switch
  cloneHookCalled,                // the after-switch hook passed
  cloneSynchronized,              // the candidate is synchronized
  // Synchronizing an activated database through a staging copy.
  syncCheckpointed,               // the live library's edits are committed
  syncStagingNamed,               // a staging location is named
  syncSnapshotTaken,              // staging holds the live history
  syncStagingBound,               // the transport is bound to staging
  syncMarkedDirty,                // the record says dirty and unsynced
  syncRecordRead,                 // the account's record is read
  syncPendingReconciled,          // an earlier uncertain push is settled
  syncPulled,                     // the remote's changes are in staging
  syncLiveCheckpointed,           // edits made meanwhile are committed
  syncStoreDrained,               // the note store let go of the live file
  syncMergedIntoLive,             // staging's history is merged into the live file
  syncMergedIntoStaging,          // the live history is merged into staging
  syncStoreReopened,              // the note store shows the live file again
  syncCommitChosen,               // the commit to publish is known
  syncRemoteHeadCleared,          // the record claims no remote head
  syncPendingPushRecorded,        // the commit to publish is pending
  syncPushed,                     // the push landed or was reconciled as landed
  syncPendingPushCleared,         // no push is pending
  syncDirtyChecked,               // the live file was checked for newer work
  syncLocalStateRecorded,         // the record's local state is written
  syncLiveBound,                  // the transport is bound to the live file again
  syncStagingRemoved,             // the staging database is removed
  syncRemoteHeadRecorded,         // the record holds the published head
  // The first publication of this device's library.
  publicationRegistryChecked,     // no other account is active
  publicationSourceResolved,      // the live library is the source
  publicationCheckpointed,        // the checkpoint commit is the intended commit
  publicationSourcePathNamed,     // the source's registry path is known
  publicationAccountEnsured,      // the account has a record
  publicationRecorded,            // the pending publication is recorded
  publicationReserved,            // the service granted the reservation
  publicationStatusChecked,       // the remote is initializing for this account
  publicationReservationRecorded, // the record holds the reservation's id
  publicationInstalled,           // the reservation's credentials are installed
  publicationStagingNamed,        // a staging location is named
  publicationStagingCopied,       // staging is reset to the intended commit, without remote
  publicationBound,               // staging is bound to the seeding route
  publicationPushed,              // the intended commit is on the remote
  publicationCompleted,           // the service reports the remote ready
  publicationTransportDrained,    // the reservation's credentials are dropped
  publicationRouteRecorded,       // the record holds the final route
  publicationValidated,           // staging is a usable notes library
  publicationStoreDrained,        // the note store let go of the live library
  publicationMerged,              // later local commits are merged into staging
  publicationRegistryReread,      // another active account, if any, is drained
  publicationJournalBegun,        // the switch journal is pending
  publicationFinalInstalled,      // the final route's credentials are installed
  publicationFinalBound,          // staging is bound to the final route
  publicationCancellationChecked, // the run was not cancelled
  publicationSwitchFinished,      // the registry names staging
  publicationReopened,            // the note store shows staging
  publicationActivationFormed,    // the activation is formed
  publicationBootstrapCleared,    // no publication is pending
  publicationLocalStateRecorded,  // the local state is written when later commits came in
  publicationRemoteHeadRecorded,  // the record holds the published head
  // Carrying out the user's answer about another account's notes.
  otherAccountRegistryRead,       // another account is active: there is something to decide
  otherAccountSourceResolved,     // the other account's database is the source
  otherAccountEnsured,            // the signed-in account has a record
  otherAccountTargetNamed,        // the account's database path is known, and whether it exists
  otherAccountCheckpointed,       // the shown library's edits are committed
  otherAccountStoreDrained,       // the note store let go of the source
  otherAccountTransportDrained,   // the transport forgot the other account
  otherAccountStagingNamed,       // a staging location is named
  otherAccountCandidateFilled,    // staging holds the copy, the import or the empty database
  otherAccountCandidateValidated, // the candidate is a usable notes library
  otherAccountJournalBegun,       // the switch journal is pending
  otherAccountSwitchFinished,     // the registry names the candidate
  otherAccountReopened,           // the note store shows the candidate
  // Resuming an interrupted publication.
  resumeRegistryLoaded,            // the registry is read for the decision
  resumeSwitchRecognized,          // the switch was found already made
  resumeSourceChecked,             // the live library is the publication's source
  resumeStatusRead,                // the service's answer is known
  resumeSourceResolved,            // the live library is located
  resumeCheckpointed,              // pending edits are committed to the live library
  resumeStagingNamed,              // a staging location is named
  resumeStagingCopied,             // staging holds the live history, without remote
  resumeInstalled,                 // the route's credentials are installed
  resumeBound,                     // staging is bound to the route
  resumeReconciled,                // the intended commit is on the remote
  resumeTransportDrained,          // the route's credentials are dropped
  resumeRouteRecorded,             // the record holds the route
  resumeStoreDrained,              // the note store let go of the live library
  resumeMerged,                    // the live history is merged into staging
  resumeRegistryReread,            // another active account, if any, is drained
  resumeJournalBegun,              // the switch journal is pending
  resumeFinalInstalled,            // the route's credentials are installed again
  resumeFinalBound,                // staging is bound to the route again
  resumeCancellationChecked,       // the run was not cancelled
  resumeSwitchFinished,            // the registry names staging
  resumeReopened,                  // the note store shows staging
  resumeActivationFormed,          // the activation is formed
  resumeLocalStateRecorded,        // the record says dirty and unsynced
  resumeBootstrapCleared,          // no publication is pending
  resumeFinalCancellationChecked,  // the run was still not cancelled
  resumeRemoteHeadRecorded,        // the record holds the published head
};

std::string_view coordinatorStepName(CoordinatorStep step);

// Called on the main thread as each step is reached.
using CoordinatorStepProbe = std::function<void(CoordinatorStep)>;

}  // namespace pallimer
