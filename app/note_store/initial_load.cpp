// The initial load of every opened database: wait for the worker, read the library, import a
// legacy library or seed the welcome note once, keep the notes made while it opened, publish.
#include <malloc.h>

#include <algorithm>

#include "app/library_backup/library_validation_failure.h"
#include "app/note_store/error_description.h"
#include "app/note_store/fresh_note_id.h"
#include "app/note_store/legacy_import.h"
#include "app/note_store/note_store.h"
#include "platform/async/next_turn.h"
#include "platform/async/serial_executor.h"

namespace pallimer {
namespace {

// Off the main thread: the legacy files may be large. Every value awaited here and below is named
// first: GCC 12 destroys class-type temporaries of a co_await expression twice.
QCoro::Task<std::optional<LegacyNotes>> readLegacyLibrary(QString folder) {
  platform::SerialExecutor reader("legacy import");
  auto job = [folder] { return importedLegacyNotes(folder); };
  auto notes = co_await reader.run(std::move(job));
  co_return notes;
}

}  // namespace

QCoro::Task<void> NoteStore::loadInitialState(QPointer<NoteStore> self, std::uint64_t generation,
                                              DatabaseTask openTask, InitialContents initialContents) {
  const auto isCurrent = [&] { return self && self->databaseGeneration_ == generation; };
  co_await platform::NextTurn{};
  const std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  if (!isCurrent()) co_return;
  if (!database) {
    if (self->databaseURL_) {
      const auto failure = self->libraryOpenFailure_
                               ? self->libraryOpenFailure_
                               : std::make_exception_ptr(LibraryValidationFailure(LibraryFailureDiagnosis::unknown()));
      self->recordLibraryFailure(failure, *self->databaseURL_);
    }
    self->setError("Could not open the notes database.", ErrorOwner::startup());
    self->setEngineLabel(QStringLiteral("no database"));
    co_return;
  }

  State state;
  std::exception_ptr failure;
  try {
    state = co_await database->loadState();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent()) co_return;
  if (failure) co_return self->recordLoadFailure(failure);

  self->setEngineLabel(QString::fromStdString(state.engineLabel));
  if (self->syncReload_ && self->databaseURL_ == self->syncReload_->url) {
    QCoro::Task<void> reloading = finishSyncReload(self, generation, database);
    co_await reloading;
    if (self) self->finishLoad(generation, blankNotes(self->list_.notes()));
    co_return;
  }
  QCoro::Task<LoadedNotes> preparing = prepareLoadedNotes(std::move(state.notes));
  LoadedNotes loaded = co_await preparing;
  // The open read and decoded every note on several threads, each leaving freed memory in a malloc
  // arena of its own; it goes back to the system before the list is applied and first painted,
  // the session's peak.
  malloc_trim(0);
  if (!isCurrent()) co_return;
  // Notes typed while the library opened are merged in, never replaced by the loaded list.
  if (self->notesRevision_ != 0) {
    loaded.list = loadedNoteList(merge(loaded.list.notes.shared(), self->list_.notes()));
    co_return self->completeLoad(state, std::move(loaded), generation);
  }
  if (!loaded.list.notes.empty() || state.hasStoredNotes || !initialContents.legacyDirectory) {
    co_return self->completeLoad(state, std::move(loaded), generation);
  }

  // An empty library opened as the default one: import the legacy library once, or seed.
  bool imported = false;
  try {
    imported = co_await database->hasCompletedLegacyImport();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent()) co_return;
  if (failure) co_return self->recordLoadFailure(failure);
  // The library holds no notes: what is shown is what was typed while it opened.
  if (imported) {
    loaded.list = loadedNoteList(merge({}, self->list_.notes()));
    co_return self->completeLoad(state, std::move(loaded), generation);
  }

  std::optional<LegacyNotes> legacy;
  try {
    const QString folder = *initialContents.legacyDirectory;
    legacy = co_await readLegacyLibrary(folder);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent()) co_return;
  if (failure) {
    loaded.list = loadedNoteList(merge({}, self->list_.notes()));
    ExpectedNotes blank = self->applyInitial(state, std::move(loaded));
    // Around the slots on purpose: the next slot change replaces it, and the import runs again at
    // the next load of the empty library.
    self->lastError_ = "Could not import legacy notes: " + describeError(failure);
    emit self->lastErrorChanged();
    self->initialLoadComplete_ = true;
    self->setDatabaseReady(true);
    co_return self->finishLoad(generation, std::move(blank));
  }

  NoteListSnapshot contents;
  std::string message;
  if (legacy) {
    contents = merge(sharedNotes(std::move(legacy->notes)), self->list_.notes());
    message = "Import notes from " + legacy->source + " prototype";
  } else if (self->list_.notes().empty()) {
    document::Note welcome;
    welcome.id = freshNoteID();
    welcome.createdAt = self->now();
    welcome.updatedAt = self->now();
    welcome.document = document::SemanticDocument::legacy("Welcome to Pallimer", welcome.id);
    contents = NoteListSnapshot{std::move(welcome)};
    message = "Seed welcome note";
  } else {
    contents = merge({}, self->list_.notes());
    message = "Save notes created while opening";
  }

  State committed;
  try {
    committed = co_await database->commitInitialContents(copiesOf(contents.shared()), message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent()) co_return;
  if (failure) co_return self->recordLoadFailure(failure);
  // The committed state holds no notes: nothing shown counts as written yet.
  LoadedNotes shown;
  shown.list = loadedNoteList(merge(contents.shared(), self->list_.notes()));
  self->completeLoad(committed, std::move(shown), generation);
}

void NoteStore::recordLoadFailure(const std::exception_ptr& error) {
  if (databaseURL_) recordLibraryFailure(error, *databaseURL_);
  report(error, "Could not load notes", ErrorOwner::startup());
}

QCoro::Task<void> NoteStore::finishSyncReload(QPointer<NoteStore> self, std::uint64_t generation,
                                              std::shared_ptr<NoteStoreDatabase> database) {
  const auto isCurrent = [&] { return self && self->databaseGeneration_ == generation; };
  State state;
  for (;;) {
    const std::uint64_t revision = self->notesRevision_;
    SharedNotes edits = self->persistableChanges();
    std::exception_ptr failure;
    try {
      QCoro::Task<bool> saving = database->saveShared(std::move(edits), true);
      co_await saving;
      state = co_await database->loadState();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!isCurrent()) co_return;
    if (failure) co_return self->recordLoadFailure(failure);
    // An edit made while the edits were written is written too, and the library read again.
    if (self->notesRevision_ == revision) break;
  }
  self->applySyncReload(state);
}

SharedNotes NoteStore::persistableChanges() const {
  SharedNotes edits;
  const PersistableNotes persistable = persistence_.written().persistable();
  for (const auto& note : *persistable.list()) {
    if (syncReload_) {
      const NoteListSnapshot& baseline = syncReload_->baseline;
      const auto shown = baseline.position(note->id);
      if (shown && (baseline.shared()[*shown] == note || baseline[*shown] == *note)) continue;
    }
    edits.push_back(note);
  }
  return edits;
}

void NoteStore::applySyncReload(const State& state) {
  // A blank note the library never saw stays on screen; the reloaded notes replace the others.
  SharedNotes blankUnsaved = persistence_.written().blankUnpersisted();
  suppressSave_ = true;
  persistence_.written().adoptReloaded(state.notes, blankUnsaved);
  list_.publishNotes(merge(state.notes, NoteListSnapshot(std::move(blankUnsaved))));
  list_.sortByCreationDate();
  if (list_.selection() && !list_.notes().contains(*list_.selection())) {
    list_.setSelection(std::nullopt);
  }
  setCommits(state.commits);
  persistence_.setHasUncommittedChanges(state.hasUncommittedChanges);
  suppressSave_ = false;
  initialLoadComplete_ = true;
  setDatabaseReady(true);
  clearError(ErrorOwner::startup());
  if (!recovery_.isLibraryRecoveryBusy()) {
    recovery_.setLibraryRecoveryIssue(std::nullopt);
    libraryFailureCause_ = nullptr;
    preparedLibraryRestoreID_.reset();
    backupHold_.releaseUnlessDraining();
  }
  syncReload_.reset();
  runDeferredPersistence();
  persistence_.save();
  persistence_.scheduleAutocommit();
}

void NoteStore::completeLoad(const State& state, LoadedNotes loaded, std::uint64_t generation) {
  ExpectedNotes blank = applyInitial(state, std::move(loaded));
  initialLoadComplete_ = true;
  setDatabaseReady(true);
  finishLoad(generation, std::move(blank));
}

// Only swaps in what the load made ready: no step here walks the library's notes.
NoteStore::ExpectedNotes NoteStore::applyInitial(const State& state, LoadedNotes loaded) {
  const OptionalNoteID remembered = list_.selection();
  persistence_.written().adoptLoaded(std::move(loaded.written), std::move(loaded.durable));

  suppressSave_ = true;
  list_.publishNotes(std::move(loaded.list.notes));
  persistence_.written().trackListed();
  const bool keepsSelection = remembered && list_.notes().contains(*remembered);
  list_.setSelection(keepsSelection ? remembered : loaded.list.firstWithContent);
  setCommits(state.commits);
  persistence_.setHasUncommittedChanges(state.hasUncommittedChanges);
  setEngineLabel(QString::fromStdString(state.engineLabel));
  clearError(ErrorOwner::startup());
  suppressSave_ = false;
  return std::move(loaded.list.blank);
}

void NoteStore::finishLoad(std::uint64_t generation, ExpectedNotes blank) {
  if (databaseGeneration_ != generation || !initialLoadComplete_) return;
  raiseArchiveRevision();
  // Blank notes of the loaded list leave it, unless they changed since they were loaded. Only a
  // note loaded blank can be found unchanged and blank, so only those are named and kept to
  // compare: not every note of the library before the list is first painted.
  std::vector<document::Uuid> ids;
  for (const auto& [id, note] : blank) ids.push_back(id);
  retireEmptyNotes(std::move(ids), std::move(blank), false);
  if (isDatabaseReady_ && !recovery_.isLibraryRecoveryBusy()) {
    recovery_.setLibraryRecoveryIssue(std::nullopt);
    libraryFailureCause_ = nullptr;
    preparedLibraryRestoreID_.reset();
    backupHold_.releaseUnlessDraining();
    savedLibraryChanged();
  }
  links_.resolvePendingNoteLink();
}

NoteListSnapshot NoteStore::merge(const SharedNotes& first, const NoteListSnapshot& second) {
  SharedNotes merged;
  merged.reserve(first.size() + second.size());
  std::unordered_map<document::Uuid, std::size_t> positions;
  for (const auto& note : first) {
    positions.emplace(note->id, merged.size());
    merged.push_back(note);
  }
  for (const auto& note : second.shared()) {
    if (const auto [found, added] = positions.emplace(note->id, merged.size()); added) {
      merged.push_back(note);
    } else {
      merged[found->second] = note;
    }
  }
  return NoteListSnapshot(std::move(merged));
}

}  // namespace pallimer
