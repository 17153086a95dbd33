#include "app/note_store/note_store_database.h"
#include "platform/async/serial_executor.h"

namespace pallimer {
namespace {

// The worker takes notes of its own: the store's shared notes are copied on a thread of their own, so
// that a write of a large library never holds the main thread for the copy. Every value awaited
// here is named first: GCC 12 destroys the temporaries of a co_await expression twice.
class WorkerNoteStoreDatabase final : public NoteStoreDatabase {
 public:
  explicit WorkerNoteStoreDatabase(std::unique_ptr<NoteDatabaseWorker> worker)
      : worker_(std::move(worker)), copier_("note copies") {}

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
    return worker_->archive(std::move(ids), std::move(message), std::move(content));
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
    return worker_->fallbackDocuments(std::move(ids), std::move(token));
  }
  QCoro::Task<NoteRetirement> retire(std::vector<document::Uuid> ids, std::string message,
                                     std::vector<document::Note> content) override {
    return worker_->retire(std::move(ids), std::move(message), std::move(content));
  }
  QCoro::Task<bool> saveShared(SharedNotes notes, bool preservingExisting) override {
    QCoro::Task<std::vector<document::Note>> copying = copied(std::move(notes));
    std::vector<document::Note> copies = co_await copying;
    QCoro::Task<bool> saving = worker_->save(std::move(copies), preservingExisting);
    co_return co_await saving;
  }
  QCoro::Task<State> commitShared(SharedNotes notes, std::string message, bool preservingExisting) override {
    QCoro::Task<std::vector<document::Note>> copying = copied(std::move(notes));
    std::vector<document::Note> copies = co_await copying;
    QCoro::Task<State> committing = worker_->commit(std::move(copies), std::move(message), preservingExisting);
    co_return co_await committing;
  }
  QCoro::Task<bool> archiveShared(std::vector<document::Uuid> ids, std::string message, SharedNotes content) override {
    QCoro::Task<std::vector<document::Note>> copying = copied(std::move(content));
    std::vector<document::Note> copies = co_await copying;
    QCoro::Task<bool> archiving = worker_->archive(std::move(ids), std::move(message), std::move(copies));
    co_return co_await archiving;
  }
  QCoro::Task<NoteRetirement> retireShared(std::vector<document::Uuid> ids, std::string message,
                                           SharedNotes content) override {
    QCoro::Task<std::vector<document::Note>> copying = copied(std::move(content));
    std::vector<document::Note> copies = co_await copying;
    QCoro::Task<NoteRetirement> retiring = worker_->retire(std::move(ids), std::move(message), std::move(copies));
    co_return co_await retiring;
  }
  QCoro::Task<std::string> recoveryFingerprint() override { return worker_->recoveryFingerprint(); }
  QCoro::Task<LibrarySnapshot> recoverySnapshot(QUrl destination) override {
    return worker_->recoverySnapshot(std::move(destination));
  }
  QCoro::Task<void> awaitRecoveryReads() override { return worker_->awaitRecoveryReads(); }
  QCoro::Task<void> closeForLibraryRecovery() override { return worker_->closeForLibraryRecovery(); }

 private:
  // Copies of notes for the worker. Writes reach the worker in the order they were asked for: the
  // copies are made one after another, each caller resumes in that order, and it hands its copy
  // over before the next one resumes.
  QCoro::Task<std::vector<document::Note>> copied(SharedNotes notes) {
    auto job = [notes = std::move(notes)] { return copiesOf(notes); };
    auto copying = copier_.run(std::move(job));
    co_return co_await copying;
  }

  std::unique_ptr<NoteDatabaseWorker> worker_;
  platform::SerialExecutor copier_;
};

QCoro::Task<std::shared_ptr<NoteStoreDatabase>> openWorker(std::string path) {
  auto worker = co_await NoteDatabaseWorker::open(std::move(path));
  co_return std::make_shared<WorkerNoteStoreDatabase>(std::move(worker));
}

}  // namespace

NoteStoreDatabaseOpener noteDatabaseWorkerOpener() { return openWorker; }

}  // namespace pallimer
