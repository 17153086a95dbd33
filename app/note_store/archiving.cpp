// Archive and restore of notes, each one job of the persistence chain and one commit.
#include <algorithm>

#include "app/note_store/error_description.h"
#include "app/note_store/note_store.h"

namespace pallimer {
namespace {

// Archiving hides its targets at once by marking them pending removal, and takes them off the list
// only when the queued job has succeeded. Restoring works the other way: nothing is listed until
// the job has read the active note back from the database. The job's callbacks hold a QPointer,
// because the store may be gone when they run. applyArchive and applyRestore bring the list, the
// record of written notes, the commit list and the autocommit state into line, changing the list
// under suppressSave_ so that the change is not handled as an edit.
std::string quoted(const std::string& title) { return "“" + title + "”"; }

struct ArchiveResult {
  bool archived = false;
  bool uncommitted = false;
};

// The note decides success: without it the restore counts as failed, even if restored is true.
// With a note but restored false, the caller still hears true, but no sync commit or analytics
// event follows.
struct RestoreResult {
  bool restored = false;
  std::optional<document::Note> note;
  bool uncommitted = false;
};

}  // namespace

void NoteStore::deleteNotes(const std::vector<document::Uuid>& ids, std::optional<AnalyticsArchiveVia> via) {
  if (persistence_.refusesPersistence()) return;
  // Done for every id passed, listed or not, so recoverDiscardedDraft can no longer bring back a
  // draft the user has archived.
  for (const auto& id : ids) discardedDraftCreationDates_.erase(id);
  std::vector<document::Uuid> targets;
  std::string message = "Archive ";
  for (const auto& id : ids) {
    const auto position = list_.index(id);
    // Unknown and repeated ids are skipped. For the ids a, a, x with x not listed, the targets are
    // just a and the message names one title.
    if (!position || std::ranges::find(targets, id) != targets.end()) continue;
    if (!targets.empty()) message += ", ";
    message += quoted(list_.notes()[*position].title());
    targets.push_back(id);
  }
  if (targets.empty()) return;
  // Taken before the targets are marked, because marked notes are kept out of saves. The job and
  // applyArchive share this one constant snapshot, so what is recorded as created is exactly what
  // the job was given to write.
  auto content = std::make_shared<const SharedNotes>(persistableChanges());
  list_.markPendingRemoval(targets);
  persistence_.cancelTimers();

  QPointer<NoteStore> self(this);
  const auto giveBack = [self, targets] {
    if (!self) return;
    self->list_.unmarkPendingRemoval(targets);
  };
  persistence_.enqueue<ArchiveResult>(
      [targets, message, content](NoteStoreDatabase& database) -> QCoro::Task<ArchiveResult> {
        ArchiveResult result;
        result.archived = co_await database.archiveShared(targets, message, *content);
        // Asked in the same job, after the archive, so the answer includes what that step left
        // uncommitted.
        result.uncommitted = co_await database.hasUncommittedChanges();
        co_return result;
      },
      [self, targets, content, via](ArchiveResult result) {
        if (!self) return;
        self->applyArchive(targets, *content, via, result.archived, result.uncommitted);
      },
      [self, targets, giveBack](std::exception_ptr error) {
        giveBack();
        if (!self) return;
        self->analytics_.record(AnalyticsEvent::error(AnalyticsError::storeArchiveFailed));
        const std::string message = "Could not archive: " + describeError(error);
        qCWarning(noteStoreLog).noquote() << QString::fromStdString("Pallimer: " + message);
        // Each target gets the message under its own lifecycle owner, so a later success for one
        // note can clear its error without touching the others.
        for (const auto& id : targets) self->setError(message, ErrorOwner::lifecycle(id));
      },
      // A dropped job must not leave its notes hidden and never saved again.
      giveBack);
}

void NoteStore::applyArchive(const std::vector<document::Uuid>& targets, const SharedNotes& content,
                             std::optional<AnalyticsArchiveVia> via, bool archived, bool uncommitted) {
  refreshCommits();
  // Archiving notes the library already held archived writes the content and commits nothing.
  persistence_.setHasUncommittedChanges(uncommitted);
  if (uncommitted) persistence_.scheduleAutocommit();
  // Runs before the targets are forgotten below: the snapshot may contain them, and recording them
  // last would bring back entries for notes that have left the list.
  persistence_.written().recordCreated(content);
  clearErrors(targets);
  if (archived) {
    if (via) analytics_.record(AnalyticsEvent::noteArchived(*via));
    if (onSyncCommit) onSyncCommit();
  }
  const NoteIDSet removed(targets.begin(), targets.end());
  suppressSave_ = true;
  list_.publishNotes(list_.notes().without(removed));
  suppressSave_ = false;
  for (const auto& id : targets) persistence_.written().forget(id);
  // Unmarked only after the notes have left the list; the other order would let them show again
  // for a moment.
  list_.unmarkPendingRemoval(targets);
  raiseArchiveRevision();
  if (list_.selection() && removed.contains(*list_.selection())) list_.setSelection(std::nullopt);
}

void NoteStore::restore(const document::ArchivedNote& archived, std::optional<QUuid> expectedContext,
                        std::function<void(bool)> completion) {
  const document::Uuid id = archived.note.id;
  // Without an expected context the check is skipped. With one, a request made before
  // clearPresentation renewed the context is refused.
  if (expectedContext && *expectedContext != archiveContext_) return completion(false);
  // A pending reload is enough to go on, although drain has reset the open task by then.
  if (!databaseOpenTask_.isValid() && !syncReload_) return completion(false);
  if (list_.index(id) || list_.pendingRemoval().contains(id)) return completion(false);
  const QUuid context = archiveContext_;
  const std::string message = "Restore " + quoted(archived.note.title());

  QPointer<NoteStore> self(this);
  // Every end of the job answers the caller exactly once.
  auto answer = std::make_shared<std::function<void(bool)>>(std::move(completion));
  const auto respond = [answer](bool restored) {
    // The exchange empties the stored function before calling it, so a second answer finds
    // nothing. After respond(true), a later respond(false) is silent.
    if (auto pending = std::exchange(*answer, nullptr)) pending(restored);
  };
  persistence_.enqueue<RestoreResult>(
      [self, context, id, message](NoteStoreDatabase& database) -> QCoro::Task<RestoreResult> {
        // The context is compared again when the job runs, since it may have waited while the
        // presentation was cleared for another library.
        if (!self || self->archiveContext_ != context) throw platform::CancelledError();
        RestoreResult result;
        const std::vector<document::Uuid> ids{id};
        result.restored = co_await database.restore(ids, message);
        // The database's own copy is listed, not the archived row the caller passed in, which may
        // be older.
        result.note = co_await database.activeNote(id);
        result.uncommitted = co_await database.hasUncommittedChanges();
        co_return result;
      },
      [self, id, respond](RestoreResult result) {
        if (!self) return respond(false);
        if (!result.note) {
          self->setError("Could not restore: restore target was missing", ErrorOwner::lifecycle(id),
                         AnalyticsError::storeRestoreFailed);
          return respond(false);
        }
        self->applyRestore(std::move(*result.note), result.restored, result.uncommitted);
        respond(true);
      },
      [self, id, respond](std::exception_ptr error) {
        if (self) {
          self->analytics_.record(AnalyticsEvent::error(AnalyticsError::storeRestoreFailed));
          const std::string message = "Could not restore: " + describeError(error);
          qCWarning(noteStoreLog).noquote() << QString::fromStdString("Pallimer: " + message);
          self->setError(message, ErrorOwner::lifecycle(id));
        }
        respond(false);
      },
      // A dropped restore did not happen: the caller is told so instead of waiting.
      [respond] { respond(false); });
}

void NoteStore::applyRestore(document::Note note, bool restored, bool uncommitted) {
  const document::Uuid id = note.id;
  // Written before it is listed: the database holds it.
  persistence_.written().recordPersisted(id);
  suppressSave_ = true;
  // The note can have entered the list while the job waited; replacing it in place avoids a
  // duplicate id.
  if (const auto position = list_.index(id)) {
    list_.replaceNote(*position, std::move(note));
  } else {
    list_.publishNotes(list_.notes().inserting(list_.notes().size(), std::move(note)));
  }
  // A newly added note was appended at the end, so sorting has to put it in its place. It stays
  // inside the suppressed section because it changes the list too.
  list_.sortByCreationDate();
  suppressSave_ = false;
  refreshCommits();
  persistence_.setHasUncommittedChanges(uncommitted);
  if (uncommitted) persistence_.scheduleAutocommit();
  clearError(ErrorOwner::lifecycle(id));
  raiseArchiveRevision();
  if (restored) {
    if (onSyncCommit) onSyncCommit();
    analytics_.record(AnalyticsEvent::noteRestored());
  }
}

}  // namespace pallimer
