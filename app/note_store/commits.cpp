// The store's commits beside the persistence's saves and commits: the commit list, the flush at quit
// and the checkpoint outside the chain.
#include "app/library_backup/library_recovery_validator.h"
#include "app/note_store/note_store.h"
#include "platform/async/next_turn.h"
#include "platform/async/serial_executor.h"

namespace pallimer {
namespace {

constexpr auto kFlushFailurePrefix = "Could not save edits before leaving the app";

// The checkpoint of a flush found no library to commit to.
class FlushFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "the notes database is not available"; }
};

bool needsRevalidation(const OptionalRecoveryIssue& issue) {
  return issue && issue->diagnosis.isLibraryFileFailure();
}

QCoro::Task<void> validateLibrary(QUrl url) {
  platform::SerialExecutor validator("library validation");
  // Named before it is awaited: GCC 12 destroys class-type temporaries of a co_await twice.
  auto job = [url] { LibraryRecoveryValidator::validate(url); };
  co_await validator.run(std::move(job));
}

}  // namespace

void NoteStore::refreshCommits() {
  QPointer<NoteStore> self(this);
  persistence_.enqueue<CommitList>(
      [](NoteStoreDatabase& database) { return database.commits(); },
      [self](CommitList commits) {
        if (!self) return;
        self->setCommits(std::move(commits));
        self->clearError(ErrorOwner::commitsRead());
      },
      [self](std::exception_ptr error) {
        if (self) self->report(error, "Could not load commits", ErrorOwner::commitsRead());
      });
}

void NoteStore::flushForTermination(std::string message, bool retiringSelection,
                                    std::function<void(bool)> completion) {
  persistence_.cancelTimers();
  QPointer<NoteStore> self(this);
  // A reload that failed does not hold the flush back: its checkpoint reopens the library.
  if (syncReload_ && !syncReload_->failed) {
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(completion));
    return defer(
        [self, message, retiringSelection, answer] {
          if (!self) return (*answer)(false);
          self->flushForTermination(message, retiringSelection, *answer);
        },
        [answer] { (*answer)(false); });
  }
  flush(self, std::move(message), retiringSelection, std::move(completion));
}

QCoro::Task<void> NoteStore::flush(QPointer<NoteStore> self, std::string message, bool retiringSelection,
                                   std::function<void(bool)> completion) {
  co_await platform::NextTurn{};
  if (self && self->initializationTask_.isValid()) {
    const platform::SharedTask<> initialization = self->initializationTask_;
    co_await initialization;
  }
  if (!self) co_return completion(false);
  // An empty selected note leaves before the last commit; the checkpoint waits for its job.
  const OptionalNoteID selection = self->list_.selection();
  if (retiringSelection && selection) self->retireEmptyNotes({*selection}, std::nullopt, true);
  std::optional<std::string> hash;
  std::exception_ptr failure;
  try {
    hash = co_await self->checkpoint(message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return completion(false);
  if (hash) {
    self->clearError(ErrorOwner::termination());
    // The edits are committed; collecting a small file now holds the quit back a moment at most.
    QCoro::Task<void> compacting = compactLibrary(self, LibraryCompaction::Moment::atQuit);
    co_await compacting;
    co_return completion(true);
  }
  if (!failure) {
    // A store without a library (a malformed --database, a file that would not open) and without
    // notes to lose may always quit.
    const DatabaseTask openTask = self->databaseOpenTask_;
    const bool noDatabase = !openTask.isValid() || (openTask.isDone() && !co_await openTask);
    if (noDatabase && self->persistence_.written().persistable().list()->empty()) co_return completion(true);
    failure = std::make_exception_ptr(FlushFailure());
  }
  self->report(failure, kFlushFailurePrefix, ErrorOwner::termination());
  completion(false);
}

QCoro::Task<std::optional<std::string>> NoteStore::checkpoint(std::string message) {
  QPointer<NoteStore> self(this);
  if (needsRevalidation(recovery_.libraryRecoveryIssue())) {
    co_await validateLibrary(recovery_.libraryRecoveryIssue()->databaseURL);
    if (!self) co_return std::nullopt;
    self->recovery_.setLibraryRecoveryIssue(std::nullopt);
    self->libraryFailureCause_ = nullptr;
    self->preparedLibraryRestoreID_.reset();
  }
  if (self->syncReload_ && self->syncReload_->failed) {
    const QUrl url = self->syncReload_->url;
    co_await self->reopen(url);
    if (!self) co_return std::nullopt;
  }

  const std::uint64_t generation = self->databaseGeneration_;
  if (self->initializationTask_.isValid()) {
    const platform::SharedTask<> initialization = self->initializationTask_;
    co_await initialization;
    if (!self || self->databaseGeneration_ != generation) co_return std::nullopt;
  }
  if (!self->initialLoadComplete_ || !self->databaseOpenTask_.isValid()) co_return std::nullopt;
  const DatabaseTask openTask = self->databaseOpenTask_;
  const std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  if (!self || !database || self->databaseGeneration_ != generation) co_return std::nullopt;

  std::optional<std::string> hash;
  for (;;) {
    self->persistence_.cancelTimers();
    if (self->persistence_.lastJob().isValid()) {
      const platform::SharedTask<> tail = self->persistence_.lastJob();
      co_await tail;
      if (!self) co_return std::nullopt;
    }
    const std::uint64_t revision = self->notesRevision_;
    const auto previousHead = self->headCommit();
    const PersistableNotes written = self->persistence_.written().persistable();
    QCoro::Task<State> committing = database->commitShared(written.list(), message, !self->initialLoadComplete_);
    const State state = co_await committing;
    const std::string checkpointMessage = kActivationCheckpointMessage;
    hash = co_await database->checkpoint(checkpointMessage);
    if (!self || self->databaseGeneration_ != generation) co_return std::nullopt;
    self->persistence_.applyCommitted(state, written, previousHead);
    if (self->notesRevision_ == revision) break;
  }

  self->persistence_.cancelTimers();
  self->clearError(ErrorOwner::termination());
  if (self->recovery_.libraryRecoveryIssue()) {
    self->recovery_.setLibraryRecoveryIssue(std::nullopt);
    self->setDatabaseReady(true);
  }
  self->savedLibraryChanged();
  co_return hash;
}

}  // namespace pallimer
