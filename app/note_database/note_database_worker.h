// The one serial worker that owns the open library's NoteDatabase. Every database request of the
// note store runs here, one at a time on the worker's SerialExecutor, so no two statements ever
// run on the library's connection at once; each operation holds the worker from start to end, so
// a write, its commit and the log read after it are never interleaved with another request.
//
// Beyond forwarding it keeps what shapes a write: the last stored version of every note row it
// knows (live and archived, one per id), so a save writes only the notes that changed, and the ids
// of notes retired since it was opened, which no later write brings back. A failed write leaves
// both as they were, so the next save writes the same notes again. Writes take the caller's notes
// shared and keep the ones they store (or found equal), so a later save that hands the same notes
// again finds them unchanged by their address, without copying or comparing a document.
//
// History reads (fallbackDocuments) run away from the worker: the scratch copy is taken on the
// executor, and the read runs on a utility-pool thread on the copy, so saves and commits go on
// meanwhile. The asynchronous operations are coroutines on the caller's event loop, and the read
// in flight is only touched there; reads run one after another, and a library recovery waits for
// the read in flight before it closes the connection.
//
// Callers keep the worker alive while they await its operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/note_database/library_compaction.h"
#include "app/note_database/note_commit.h"
#include "app/note_database/note_database.h"
#include "app/note_database/shared_notes.h"
#include "document/note.h"
#include "platform/async/cancellation.h"
#include "platform/async/serial_executor.h"
#include "platform/async/shared_task.h"

namespace pallimer {

class NoteDatabaseWorker {
 public:
  // What loading and committing hand back to the note store.
  struct State {
    // Live notes; empty after a commit. The worker keeps the same notes as the ones it last
    // stored, so a load hands them over without a copy and the first save finds them by address.
    SharedNotes notes;
    std::vector<NoteCommit> commits;    // the newest 200
    bool hasUncommittedChanges = false;
    std::string engineLabel;
    bool hasStoredNotes = false;  // the library holds at least one note row, live or archived
  };

  // Validates an existing file (an empty one has nothing to check) and opens it with NoteDatabase
  // as the first job on the new worker's own executor, so the caller's thread is free at once.
  // Errors pass through unchanged.
  // The notes the validation decoded are kept; the first loadState takes them when the opened
  // library still holds what they were read from, and reads again otherwise.
  // With a validation started ahead of the open (validateAhead), the open takes its outcome instead
  // of validating again when it is of the same file, unchanged since.
  class ValidationAhead;
  static QCoro::Task<std::unique_ptr<NoteDatabaseWorker>> open(std::string path,
                                                               std::shared_ptr<ValidationAhead> ahead = {});
  // Starts the validation of an open of the library at path on a thread of its own, before the open
  // is asked for: an application starts it for the library it expects to open while its window is
  // still being built. Nothing when no regular file is there. Going away, it ends a validation still
  // under way and waits for it.
  static std::shared_ptr<ValidationAhead> validateAhead(const std::string& path);
  // Whether path names a regular file without a byte. The engine starts a new library in such a
  // file as at a missing path, so an open has nothing to validate there.
  static bool isEmptyFile(const std::string& path);

  ~NoteDatabaseWorker();
  NoteDatabaseWorker(const NoteDatabaseWorker&) = delete;
  NoteDatabaseWorker& operator=(const NoteDatabaseWorker&) = delete;

  // "VaskMere <version> · <engine kind>", computed once at open.
  const std::string& engineLabel() const { return cachedEngineLabel_; }

  QCoro::Task<State> loadState();
  // Writes the full list (retired notes left out), sets the import marker and commits both.
  QCoro::Task<State> commitInitialContents(std::vector<document::Note> notes, std::string message);
  // Writes the changed notes; whether uncommitted changes exist afterwards. preservingExisting
  // does not change what is written. A list handed over whole is read and not kept; a list of
  // notes of the caller's own is shared first.
  QCoro::Task<bool> save(SharedNoteList notes, bool preservingExisting);
  QCoro::Task<bool> save(SharedNotes notes, bool preservingExisting);
  QCoro::Task<bool> save(std::vector<document::Note> notes, bool preservingExisting);
  QCoro::Task<State> commit(SharedNoteList notes, std::string message, bool preservingExisting);
  QCoro::Task<State> commit(SharedNotes notes, std::string message, bool preservingExisting);
  QCoro::Task<State> commit(std::vector<document::Note> notes, std::string message, bool preservingExisting);
  QCoro::Task<std::vector<NoteCommit>> commits();
  // The new commit's hash, or the head's when there was nothing to commit; absent without commits.
  QCoro::Task<std::optional<std::string>> checkpoint(std::string message);
  QCoro::Task<std::optional<document::Note>> activeNote(document::Uuid id);
  QCoro::Task<bool> hasCompletedLegacyImport();
  // Whether the working set differs from the head commit.
  QCoro::Task<bool> hasUncommittedChanges();

  // Lifecycle: content, when not empty, is written first as a save writes it. A retired id is
  // left out of every later write until it is restored.
  QCoro::Task<bool> archive(std::vector<document::Uuid> ids, std::string message, SharedNotes content);
  QCoro::Task<NoteRetirement> retire(std::vector<document::Uuid> ids, std::string message, SharedNotes content);
  QCoro::Task<bool> restore(std::vector<document::Uuid> ids, std::string message);
  QCoro::Task<std::vector<document::ArchivedNote>> archivedNotes(std::unordered_set<document::Uuid> excluding);

  using FallbackDocuments = std::unordered_map<document::Uuid, document::SemanticDocument>;
  // The last document with content of each note in history, read on a scratch copy off the
  // worker. Waits for a read in flight first. A cancelled token ends it with
  // platform::CancelledError, interrupting the statement that runs; the copy is removed on every path.
  QCoro::Task<FallbackDocuments> fallbackDocuments(std::vector<document::Uuid> ids,
                                                   platform::CancellationToken token = {});
  // Waits until the history read in flight, if any, has ended; its outcome is dropped.
  QCoro::Task<void> awaitRecoveryReads();
  // Waits for the read in flight, then closes the library's connection; no request may follow.
  QCoro::Task<void> closeForLibraryRecovery();

  QCoro::Task<LibrarySnapshot> recoverySnapshot(QUrl destination);
  // Collects the library when the rule finds its file grown; the file before, and after when it ran.
  QCoro::Task<LibraryCompactionOutcome> compact(LibraryCompactionRule rule);
  // The fingerprint of the live library file ("<catalog hash>:<head commit>").
  QCoro::Task<std::string> recoveryFingerprint();

 private:
  // The stored notes the validation read before the library opened, with the working catalog they
  // were read from.
  struct PreloadedNotes {
    std::vector<NoteDatabase::StoredNote> notes;
    std::string catalog;
  };
  NoteDatabaseWorker(std::unique_ptr<platform::SerialExecutor> executor, std::unique_ptr<NoteDatabase> database,
                     std::string engineLabel, std::optional<PreloadedNotes> preloaded);

  // These run on the executor only.
  void saveSnapshot(const SharedNotes& notes);
  // The notes not retired: the list itself when none was, else `remaining` filled with them.
  const SharedNotes& withoutRetired(const SharedNotes& notes, SharedNotes& remaining) const;
  std::vector<document::Note> savedNoteList() const;
  State committedState();
  void recordRetirement(const NoteRetirement& retirement);

  class CheckedNotes;
  struct ValidatedOpen;
  // Validates the library at path for its open; never throws.
  static ValidatedOpen validateForOpen(const std::string& path, const platform::CancellationToken& cancel);
  struct OpenedLibrary;
  // Runs on the new worker's executor.
  static OpenedLibrary openLibrary(const std::string& path, ValidationAhead* ahead);
  // The stored notes: the preloaded ones when the library's working catalog is still theirs.
  std::vector<NoteDatabase::StoredNote> storedNotes();

  struct FallbackRead {
    std::uint64_t id = 0;
    platform::SharedTask<FallbackDocuments> task;
  };

  // Declared before the executor, so the executor's thread is stopped before the database closes.
  std::unique_ptr<NoteDatabase> database_;
  std::string cachedEngineLabel_;
  // The last stored version of every note row, by id, so a save finds what changed without
  // rebuilding an index of thousands of notes each time.
  std::unordered_map<document::Uuid, SharedNote> savedNotes_;
  // The list of the last save that held, each note the saved version of its id: a save finds a note
  // unchanged at its place by address alone, without a lookup per note. The worker's own copy,
  // updated in place where a note differs, so a save that changed one note takes and releases one
  // reference, not one per note; the caller's list is never kept. Cleared by every other change of
  // savedNotes_.
  SharedNotes lastSaved_;
  std::unordered_set<document::Uuid> retiredIDs_;
  // Taken by the first loadState.
  std::optional<PreloadedNotes> preloaded_;
  // The history read in flight; only touched on the caller's event loop.
  std::optional<FallbackRead> fallbackRead_;
  std::uint64_t fallbackReadCount_ = 0;
  std::unique_ptr<platform::SerialExecutor> executor_;
};

}  // namespace pallimer
