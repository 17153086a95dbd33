// What the note store asks of the open library: the operations of the note database worker, behind
// an interface so that tests can hand the store a worker that fails, waits or counts. Every
// operation runs on the worker's own thread and resumes the awaiting coroutine on its own thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/note_database/note_database_worker.h"
#include "app/note_store/note_list_snapshot.h"

namespace pallimer {

class NoteStoreDatabase {
 public:
  using State = NoteDatabaseWorker::State;

  virtual ~NoteStoreDatabase() = default;

  virtual QCoro::Task<State> loadState() = 0;
  virtual QCoro::Task<State> commitInitialContents(std::vector<document::Note> notes, std::string message) = 0;
  virtual QCoro::Task<bool> save(std::vector<document::Note> notes, bool preservingExisting) = 0;
  virtual QCoro::Task<State> commit(std::vector<document::Note> notes, std::string message,
                                    bool preservingExisting) = 0;
  virtual QCoro::Task<std::vector<NoteCommit>> commits() = 0;
  virtual QCoro::Task<std::optional<std::string>> checkpoint(std::string message) = 0;
  virtual QCoro::Task<bool> hasCompletedLegacyImport() = 0;
  virtual QCoro::Task<bool> hasUncommittedChanges() = 0;
  virtual QCoro::Task<bool> archive(std::vector<document::Uuid> ids, std::string message,
                                    std::vector<document::Note> content) = 0;
  virtual QCoro::Task<bool> restore(std::vector<document::Uuid> ids, std::string message) = 0;
  virtual QCoro::Task<std::optional<document::Note>> activeNote(document::Uuid id) = 0;
  virtual QCoro::Task<std::vector<document::ArchivedNote>> archivedNotes(std::unordered_set<document::Uuid> excluding) = 0;
  virtual QCoro::Task<NoteDatabaseWorker::FallbackDocuments> fallbackDocuments(std::vector<document::Uuid> ids,
                                                                               platform::CancellationToken token) = 0;
  virtual QCoro::Task<NoteRetirement> retire(std::vector<document::Uuid> ids, std::string message,
                                             std::vector<document::Note> content) = 0;

  // The store's writes hand its notes over as it holds them, shared; a save or commit of the whole
  // list passes the list itself. By default each goes on to the operation above with copies made on
  // the calling thread; the worker takes them as they are, where copying the notes of a large
  // library would take tens of milliseconds.
  virtual QCoro::Task<bool> saveShared(SharedNoteList notes, bool preservingExisting);
  virtual QCoro::Task<State> commitShared(SharedNoteList notes, std::string message, bool preservingExisting);
  QCoro::Task<bool> saveShared(SharedNotes notes, bool preservingExisting) {
    return saveShared(std::make_shared<const SharedNotes>(std::move(notes)), preservingExisting);
  }
  virtual QCoro::Task<bool> archiveShared(std::vector<document::Uuid> ids, std::string message, SharedNotes content);
  virtual QCoro::Task<NoteRetirement> retireShared(std::vector<document::Uuid> ids, std::string message,
                                                   SharedNotes content);

  // Library recovery and backups: the fingerprint of the open file and a copy of it; waiting for
  // the history read in flight; closing the library for good before its file is replaced.
  virtual QCoro::Task<std::string> recoveryFingerprint() = 0;
  virtual QCoro::Task<LibrarySnapshot> recoverySnapshot(QUrl destination) = 0;
  virtual QCoro::Task<void> awaitRecoveryReads() = 0;
  virtual QCoro::Task<void> closeForLibraryRecovery() = 0;

  // Collects the library when the rule finds its file grown (NoteDatabaseWorker::compact). By
  // default there is no file, so nothing to collect.
  virtual QCoro::Task<LibraryCompactionOutcome> compact(LibraryCompactionRule rule);
};

// Opens the library file at a path; fails with the open's error.
using NoteStoreDatabaseOpener = std::function<QCoro::Task<std::shared_ptr<NoteStoreDatabase>>(std::string path)>;

// The real opener: NoteDatabaseWorker::open, which takes what a validation ahead of it found for its
// file (NoteDatabaseWorker::validateAhead) when there is one.
NoteStoreDatabaseOpener noteDatabaseWorkerOpener(std::shared_ptr<NoteDatabaseWorker::ValidationAhead> ahead = {});

}  // namespace pallimer
