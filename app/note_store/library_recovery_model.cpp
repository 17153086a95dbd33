/*
 * Stores the recovery state and announces its changes by signal. Each setter writes the value
 * before it emits, so a receiver that reads the model sees the new state.
 */
#include "app/note_store/library_recovery_model.h"

namespace pallimer {

QMetaObject::Connection LibraryRecoveryModel::observeLibraryRecoveryIssue(
    QObject* receiver, std::function<void(const OptionalRecoveryIssue&)> observer) {
  // The observer gets a reference to the member itself: it must copy the issue to keep it past the
  // next write.
  observer(libraryRecoveryIssue_);
  return connect(this, &LibraryRecoveryModel::libraryRecoveryIssueChanged, receiver,
                 [this, observer = std::move(observer)] { observer(libraryRecoveryIssue_); });
}

void LibraryRecoveryModel::setLibraryRecoveryIssue(OptionalRecoveryIssue issue) {
  libraryRecoveryIssue_ = std::move(issue);
  emit libraryRecoveryIssueChanged();
}

void LibraryRecoveryModel::setLibraryRecoveryBusy(bool busy) {
  // Setting the same value again emits nothing, unlike the other two setters, which announce every
  // write.
  if (isLibraryRecoveryBusy_ == busy) return;
  isLibraryRecoveryBusy_ = busy;
  emit isLibraryRecoveryBusyChanged();
}

void LibraryRecoveryModel::setLastLibraryRecovery(OptionalLibraryRestoration restoration) {
  lastLibraryRecovery_ = std::move(restoration);
  emit lastLibraryRecoveryChanged();
}

}  // namespace pallimer

#include "moc_library_recovery_model.cpp"
