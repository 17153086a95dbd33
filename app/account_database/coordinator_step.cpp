/*
 * Turns a coordinator step into readable text, for instance for a step probe that wants to report
 * where a run stands. The text is spelled like the enumerator, so CoordinatorStep::cloneFilled
 * gives "cloneFilled". The flows pass enumerators, not texts, and the lookup keeps no state, so it
 * neither knows nor checks the order in which steps are reached.
 */
#include "app/account_database/coordinator_step.h"

namespace pallimer {

// The view refers to a string literal, which lives as long as the process, so a caller may keep it
// without copying.
std::string_view coordinatorStepName(CoordinatorStep step) {
  // The cases follow the enum's declaration, but their order does not affect the result.
  // Enumerator and text are written separately, so renaming one means changing the other by hand.
  switch (step) {
    case CoordinatorStep::leaveRemoteHeadCleared: return "leaveRemoteHeadCleared";
    case CoordinatorStep::leaveTransportDrained: return "leaveTransportDrained";
    case CoordinatorStep::leaveCheckpointed: return "leaveCheckpointed";
    // Comes after leaveCheckpointed: the edits are committed before the note store lets go of the
    // file.
    case CoordinatorStep::leaveStoreDrained: return "leaveStoreDrained";
    case CoordinatorStep::leaveSyncRemoteCleared: return "leaveSyncRemoteCleared";
    case CoordinatorStep::leaveDeletionsFinished: return "leaveDeletionsFinished";
    case CoordinatorStep::deletionCopyNamed: return "deletionCopyNamed";
    case CoordinatorStep::deletionCopied: return "deletionCopied";
    case CoordinatorStep::deletionCopyCleared: return "deletionCopyCleared";
    case CoordinatorStep::deletionCopyValidated: return "deletionCopyValidated";
    case CoordinatorStep::deletionFinished: return "deletionFinished";
    case CoordinatorStep::cloneSourceResolved: return "cloneSourceResolved";
    // Reached for both sources, a copied local history and a clone through the transport, so the
    // name does not tell which one filled staging.
    case CoordinatorStep::cloneFilled: return "cloneFilled";
    case CoordinatorStep::cloneValidated: return "cloneValidated";
    case CoordinatorStep::cloneCheckpointed: return "cloneCheckpointed";
    // A failure after this step also has to reopen the source library; before it, undoSwitch only
    // drains the transport and cleans up staging.
    case CoordinatorStep::cloneStoreDrained: return "cloneStoreDrained";
    case CoordinatorStep::cloneImported: return "cloneImported";
    case CoordinatorStep::cloneImportValidated: return "cloneImportValidated";
    case CoordinatorStep::cloneRegistryReread: return "cloneRegistryReread";
    // From here a failure abandons the journal, until cloneSwitchFinished, after which the
    // finished switch is reverted instead.
    case CoordinatorStep::cloneJournalBegun: return "cloneJournalBegun";
    case CoordinatorStep::cloneInstalled: return "cloneInstalled";
    case CoordinatorStep::cloneBound: return "cloneBound";
    // Marks the one point where cloneAndImport itself checks its token, just before the registry
    // is switched.
    case CoordinatorStep::cloneCancellationChecked: return "cloneCancellationChecked";
    case CoordinatorStep::cloneSwitchFinished: return "cloneSwitchFinished";
    // The switch stands from here: a later failure, such as one in synchronizing, drains the
    // transport but keeps the candidate.
    case CoordinatorStep::cloneReopened: return "cloneReopened";
    case CoordinatorStep::cloneActivationFormed: return "cloneActivationFormed";
    case CoordinatorStep::cloneHookCalled: return "cloneHookCalled";
    case CoordinatorStep::cloneSynchronized: return "cloneSynchronized";
    case CoordinatorStep::syncCheckpointed: return "syncCheckpointed";
    case CoordinatorStep::syncStagingNamed: return "syncStagingNamed";
    case CoordinatorStep::syncSnapshotTaken: return "syncSnapshotTaken";
    case CoordinatorStep::syncStagingBound: return "syncStagingBound";
    case CoordinatorStep::syncMarkedDirty: return "syncMarkedDirty";
    case CoordinatorStep::syncRecordRead: return "syncRecordRead";
    case CoordinatorStep::syncPendingReconciled: return "syncPendingReconciled";
    case CoordinatorStep::syncPulled: return "syncPulled";
    case CoordinatorStep::syncLiveCheckpointed: return "syncLiveCheckpointed";
    case CoordinatorStep::syncStoreDrained: return "syncStoreDrained";
    // Both merges lie between syncStoreDrained and syncStoreReopened, so the live file is merged
    // into while the note store has let go of it.
    case CoordinatorStep::syncMergedIntoLive: return "syncMergedIntoLive";
    case CoordinatorStep::syncMergedIntoStaging: return "syncMergedIntoStaging";
    case CoordinatorStep::syncStoreReopened: return "syncStoreReopened";
    case CoordinatorStep::syncCommitChosen: return "syncCommitChosen";
    case CoordinatorStep::syncRemoteHeadCleared: return "syncRemoteHeadCleared";
    // Recorded before the push and cleared after it, so a run that stops in between leaves a
    // pending commit for a later run to settle at syncPendingReconciled.
    case CoordinatorStep::syncPendingPushRecorded: return "syncPendingPushRecorded";
    case CoordinatorStep::syncPushed: return "syncPushed";
    case CoordinatorStep::syncPendingPushCleared: return "syncPendingPushCleared";
    case CoordinatorStep::syncDirtyChecked: return "syncDirtyChecked";
    case CoordinatorStep::syncLocalStateRecorded: return "syncLocalStateRecorded";
    case CoordinatorStep::syncLiveBound: return "syncLiveBound";
    case CoordinatorStep::syncStagingRemoved: return "syncStagingRemoved";
    case CoordinatorStep::syncRemoteHeadRecorded: return "syncRemoteHeadRecorded";
    case CoordinatorStep::publicationRegistryChecked: return "publicationRegistryChecked";
    case CoordinatorStep::publicationSourceResolved: return "publicationSourceResolved";
    case CoordinatorStep::publicationCheckpointed: return "publicationCheckpointed";
    case CoordinatorStep::publicationSourcePathNamed: return "publicationSourcePathNamed";
    case CoordinatorStep::publicationAccountEnsured: return "publicationAccountEnsured";
    // Precedes the reservation. Once the record holds a pending publication, activate takes the
    // recovery road before it looks at any route.
    case CoordinatorStep::publicationRecorded: return "publicationRecorded";
    case CoordinatorStep::publicationReserved: return "publicationReserved";
    case CoordinatorStep::publicationStatusChecked: return "publicationStatusChecked";
    case CoordinatorStep::publicationReservationRecorded: return "publicationReservationRecorded";
    case CoordinatorStep::publicationInstalled: return "publicationInstalled";
    case CoordinatorStep::publicationStagingNamed: return "publicationStagingNamed";
    case CoordinatorStep::publicationStagingCopied: return "publicationStagingCopied";
    case CoordinatorStep::publicationBound: return "publicationBound";
    case CoordinatorStep::publicationPushed: return "publicationPushed";
    case CoordinatorStep::publicationCompleted: return "publicationCompleted";
    // The reservation's credentials are dropped here, and the final route's are installed later,
    // at publicationFinalInstalled.
    case CoordinatorStep::publicationTransportDrained: return "publicationTransportDrained";
    case CoordinatorStep::publicationRouteRecorded: return "publicationRouteRecorded";
    case CoordinatorStep::publicationValidated: return "publicationValidated";
    case CoordinatorStep::publicationStoreDrained: return "publicationStoreDrained";
    case CoordinatorStep::publicationMerged: return "publicationMerged";
    case CoordinatorStep::publicationRegistryReread: return "publicationRegistryReread";
    case CoordinatorStep::publicationJournalBegun: return "publicationJournalBegun";
    case CoordinatorStep::publicationFinalInstalled: return "publicationFinalInstalled";
    case CoordinatorStep::publicationFinalBound: return "publicationFinalBound";
    case CoordinatorStep::publicationCancellationChecked: return "publicationCancellationChecked";
    case CoordinatorStep::publicationSwitchFinished: return "publicationSwitchFinished";
    case CoordinatorStep::publicationReopened: return "publicationReopened";
    case CoordinatorStep::publicationActivationFormed: return "publicationActivationFormed";
    // Follows the reopening, so a run that stops earlier still has its publication on record and
    // is resumed through recoverBootstrap.
    case CoordinatorStep::publicationBootstrapCleared: return "publicationBootstrapCleared";
    case CoordinatorStep::publicationLocalStateRecorded: return "publicationLocalStateRecorded";
    case CoordinatorStep::publicationRemoteHeadRecorded: return "publicationRemoteHeadRecorded";
  }
  return "unknown";
}

}  // namespace pallimer
