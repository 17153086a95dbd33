// The error slots of the store and the hand-over of library-file failures to library recovery.
#include "app/note_store/error_description.h"
#include "document/fresh_uuid.h"
#include "app/note_store/note_store.h"

namespace pallimer {

// The event is recorded only if the owner yields a code: a failed history read fills its slot
// without one, while a lifecycle failure passes on the code its caller gave. What is then shown is
// the newest slot's message, here the one just set.
void NoteStore::setError(std::string message, const ErrorOwner& owner, std::optional<AnalyticsError> analyticsError) {
  if (const auto code = owner.analyticsError(analyticsError)) analytics_.record(AnalyticsEvent::error(*code));
  errors_.set(owner, std::move(message));
  lastError_ = errors_.newestMessage();
  emit lastErrorChanged();
}

void NoteStore::clearError(const ErrorOwner& owner) {
  errors_.clear(owner);
  // Also when the slot was empty: a message set around the slots (a failed legacy import) gives way.
  lastError_ = errors_.newestMessage();
  emit lastErrorChanged();
}

void NoteStore::clearErrors(const std::vector<document::Uuid>& ids) {
  for (const auto& id : ids) clearError(ErrorOwner::lifecycle(id));
}

std::optional<QUrl> NoteStore::libraryFileURL() const { return databaseURL_; }

// A termination failure counts as a library failure whatever its diagnosis. Without an open
// library URL the error is just logged and shown.
void NoteStore::report(const std::exception_ptr& error, std::string_view prefix, const ErrorOwner& owner) {
  const auto file = libraryFileURL();
  if (file && (owner.kind() == ErrorOwner::Kind::termination ||
               LibraryFailureDiagnosis::classify(error).isLibraryFileFailure())) {
    recordLibraryFailure(error, *file);
  }
  std::string message = std::string(prefix) + ": " + describeError(error);
  qCWarning(noteStoreLog).noquote() << QString::fromStdString("Pallimer: " + message);
  setError(std::move(message), owner);
}

// A load failure can pass through here twice, from recordLoadFailure and again from report, so the
// incident id is kept while the issue names the same URL.
void NoteStore::recordLibraryFailure(const std::exception_ptr& error, const QUrl& url) {
  const LibraryFailureDiagnosis diagnosis = LibraryFailureDiagnosis::classify(error);
  const document::Uuid incident =
      recovery_.libraryRecoveryIssue() && recovery_.libraryRecoveryIssue()->databaseURL == url ? recovery_.libraryRecoveryIssue()->id : freshUuid();
  recovery_.setLibraryRecoveryIssue(LibraryRecoveryIssue{incident, url, diagnosis});
  libraryFailureCause_ = error;
  // Consent prepared before this failure no longer matches in activateLibraryReplacement and is
  // refused as stale.
  preparedLibraryRestoreID_.reset();
  if (diagnosis.isLibraryFileFailure()) setDatabaseReady(false);
  if (diagnosis.kind() == LibraryFailureDiagnosis::Kind::corruption) {
    analytics_.reportLibraryRecovery(incident, diagnosis.corruption(), AnalyticsRecoveryOutcome::detected);
  }
  // Backups and timers stop for any diagnosis, even one that leaves the database ready.
  backupHold_.hold();
  backupScheduler_->stop();
  persistence_.cancelTimers();
}

}  // namespace pallimer
