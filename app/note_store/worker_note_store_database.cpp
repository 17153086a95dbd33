/*
 * Puts a NoteDatabaseWorker behind the NoteStoreDatabase interface. The opener built at the end
 * takes a path, waits for the worker to open and gives back a shared adapter that owns it. From
 * then on a call on the adapter goes straight to the worker, and the worker's own task is handed
 * back, so results and errors reach the awaiting caller as the worker produced them. The adapter
 * holds no state besides the worker and adds no locking, queueing or ordering of its own.
 */
#include "app/note_store/note_store_database.h"

namespace pallimer {
namespace {

// The store's writes hand the worker its notes shared, as the list holds them: nothing is copied on
// any thread, and the worker compares a note with the one it stored by address first.
class WorkerNoteStoreDatabase final : public NoteStoreDatabase {
 public:
  // Takes sole ownership. The worker must not be null, as the methods dereference it without a
  // check.
  explicit WorkerNoteStoreDatabase(std::unique_ptr<NoteDatabaseWorker> worker) : worker_(std::move(worker)) {}

  // Like the other forwarders this is a plain function, not a coroutine, so it adds no frame. The
  // returned task does not keep the adapter alive, and destroying the adapter destroys the worker.
  QCoro::Task<State> loadState() override { return worker_->loadState(); }
  QCoro::Task<State> commitInitialContents(std::vector<document::Note> notes, std::string message) override {
    return worker_->commitInitialContents(std::move(notes), std::move(message));
  }
  QCoro::Task<bool> save(std::vector<document::Note> notes, bool preservingExisting) override {
    return worker_->save(std::move(notes), preservingExisting);
  }
  QCoro::Task<State> commit(std::vector<document::Note> notes, std::string message, bool preservingExisting) override {
    return worker_->commit(std::move(notes), std::move(message), preservingExisting);
  }
  QCoro::Task<std::vector<NoteCommit>> commits() override { return worker_->commits(); }
  QCoro::Task<std::optional<std::string>> checkpoint(std::string message) override {
    return worker_->checkpoint(std::move(message));
  }
  QCoro::Task<bool> hasCompletedLegacyImport() override { return worker_->hasCompletedLegacyImport(); }
  QCoro::Task<bool> hasUncommittedChanges() override { return worker_->hasUncommittedChanges(); }
  QCoro::Task<bool> archive(std::vector<document::Uuid> ids, std::string message,
                            std::vector<document::Note> content) override {
    // The plain notes are turned into shared ones first, so this and archiveShared end in the same
    // kind of worker call; retire and retireShared pair up likewise.
    return worker_->archive(std::move(ids), std::move(message), sharedNotes(std::move(content)));
  }
  QCoro::Task<bool> restore(std::vector<document::Uuid> ids, std::string message) override {
    return worker_->restore(std::move(ids), std::move(message));
  }
  QCoro::Task<std::optional<document::Note>> activeNote(document::Uuid id) override { return worker_->activeNote(id); }
  QCoro::Task<std::vector<document::ArchivedNote>> archivedNotes(std::unordered_set<document::Uuid> excluding) override {
    return worker_->archivedNotes(std::move(excluding));
  }
  QCoro::Task<NoteDatabaseWorker::FallbackDocuments> fallbackDocuments(std::vector<document::Uuid> ids,
                                                                       platform::CancellationToken token) override {
    // The token travels with the request, so a cancellation by the caller can be seen by the
    // worker's read.
    return worker_->fallbackDocuments(std::move(ids), std::move(token));
  }
  QCoro::Task<NoteRetirement> retire(std::vector<document::Uuid> ids, std::string message,
                                     std::vector<document::Note> content) override {
    return worker_->retire(std::move(ids), std::move(message), sharedNotes(std::move(content)));
  }
  QCoro::Task<bool> saveShared(SharedNoteList notes, bool preservingExisting) override {
    // The argument's type picks the worker's overload: a SharedNoteList here, a vector of notes in
    // the plain save. The two commits are told apart the same way.
    return worker_->save(std::move(notes), preservingExisting);
  }
  QCoro::Task<State> commitShared(SharedNoteList notes, std::string message, bool preservingExisting) override {
    return worker_->commit(std::move(notes), std::move(message), preservingExisting);
  }
  QCoro::Task<bool> archiveShared(std::vector<document::Uuid> ids, std::string message, SharedNotes content) override {
    return worker_->archive(std::move(ids), std::move(message), std::move(content));
  }
  QCoro::Task<NoteRetirement> retireShared(std::vector<document::Uuid> ids, std::string message,
                                           SharedNotes content) override {
    return worker_->retire(std::move(ids), std::move(message), std::move(content));
  }
  QCoro::Task<std::string> recoveryFingerprint() override { return worker_->recoveryFingerprint(); }
  QCoro::Task<LibrarySnapshot> recoverySnapshot(QUrl destination) override {
    return worker_->recoverySnapshot(std::move(destination));
  }
  QCoro::Task<void> awaitRecoveryReads() override { return worker_->awaitRecoveryReads(); }
  // Closing does not reset worker_, so later calls are still forwarded to the same worker.
  QCoro::Task<void> closeForLibraryRecovery() override { return worker_->closeForLibraryRecovery(); }
  QCoro::Task<LibraryCompactionOutcome> compact(LibraryCompactionRule rule) override { return worker_->compact(rule); }

 private:
  std::unique_ptr<NoteDatabaseWorker> worker_;
};

// Both parameters are taken by value, so they stay valid in the coroutine frame while the opening
// is suspended. If the opening throws, no adapter is made and the error goes to whoever awaits the
// task.
QCoro::Task<std::shared_ptr<NoteStoreDatabase>> openWorker(std::string path,
                                                           std::shared_ptr<NoteDatabaseWorker::ValidationAhead> ahead) {
  auto worker = co_await NoteDatabaseWorker::open(std::move(path), std::move(ahead));
  co_return std::make_shared<WorkerNoteStoreDatabase>(std::move(worker));
}

}  // namespace

NoteStoreDatabaseOpener noteDatabaseWorkerOpener(std::shared_ptr<NoteDatabaseWorker::ValidationAhead> ahead) {
  // The lambda copies ahead on each call instead of moving it out, so one opener can open several
  // times and every opening gets the same object.
  return [ahead = std::move(ahead)](std::string path) { return openWorker(std::move(path), ahead); };
}

}  // namespace pallimer
