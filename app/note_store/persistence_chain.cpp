// The persistence chain (one job at a time, after the initial load, for the current database
// generation only) and the debounced save.
#include "app/note_store/note_store.h"
#include "platform/async/next_turn.h"

namespace pallimer {
namespace {

constexpr std::chrono::milliseconds kSaveDelay(500);

}  // namespace

bool NoteStore::refusesPersistence() const { return recovery_.libraryRecoveryIssue().has_value() || recovery_.isLibraryRecoveryBusy(); }

void NoteStore::enqueueJob(PersistenceJob job) {
  const auto drop = [&] {
    if (job.dropped) job.dropped();
  };
  if (refusesPersistence()) return drop();
  if (syncReload_) {
    // Queued afresh after the reload, against the library then open.
    QPointer<NoteStore> self(this);
    std::function<void()> dropped = job.dropped;
    return defer(
        [self, job]() {
          if (self) self->enqueueJob(job);
        },
        std::move(dropped));
  }
  if (!databaseOpenTask_.isValid()) return drop();
  persistenceTail_ = platform::SharedTask<>::start(runJob(QPointer<NoteStore>(this), std::move(job), persistenceTail_,
                                                          initializationTask_, databaseOpenTask_, databaseGeneration_));
}

QCoro::Task<void> NoteStore::runJob(QPointer<NoteStore> self, PersistenceJob job, platform::SharedTask<> previous,
                                    platform::SharedTask<> initialization, DatabaseTask openTask,
                                    std::uint64_t generation) {
  // Never inside the call that queued the job: a job's success may queue the next one.
  co_await platform::NextTurn{};
  if (previous.isValid()) co_await previous;
  if (initialization.isValid()) co_await initialization;
  const auto isCurrent = [&] { return self && self->databaseGeneration_ == generation; };
  const auto drop = [&] {
    if (job.dropped) job.dropped();
  };
  if (!isCurrent()) co_return drop();
  const std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  // A library handed to recovery after the job was queued (a load that found it damaged) is
  // never written again by this job.
  if (!isCurrent() || !database || self->refusesPersistence()) co_return drop();

  std::function<void()> succeed;
  std::exception_ptr failure;
  try {
    succeed = co_await job.operation(*database);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!isCurrent()) co_return drop();
  if (failure) co_return job.failure(failure);
  succeed();
  if (self) self->savedLibraryChanged();
}

void NoteStore::savedLibraryChanged() { backups_->savedLibraryChanged(*this); }

void NoteStore::cancelTimers() {
  if (saveTask_) saveTask_->cancel();
  if (autocommitTask_) autocommitTask_->cancel();
}

QCoro::Task<void> NoteStore::sleepThen(QPointer<NoteStore> self, platform::CancellationToken token,
                                       std::chrono::milliseconds delay, void (NoteStore::*then)()) {
  try {
    co_await platform::sleep(*self->clock_, delay, token);
  } catch (const platform::CancelledError&) {
    co_return;
  }
  if (token.isCancelled() || !self) co_return;
  (self.data()->*then)();
}

void NoteStore::scheduleSave() {
  if (saveTask_) saveTask_->cancel();
  saveTask_ = std::make_shared<platform::CancellationSource>();
  sleepThen(QPointer<NoteStore>(this), saveTask_->token(), kSaveDelay, &NoteStore::save);
  scheduleAutocommit();
}

void NoteStore::save() {
  if (syncReload_) {
    QPointer<NoteStore> self(this);
    return defer([self] {
      if (self) self->save();
    });
  }
  auto written = std::make_shared<const PersistableNotes>(persistableNotes());
  handOver(*written);
  const bool preservingExisting = !initialLoadComplete_;
  QPointer<NoteStore> self(this);
  // The list is the store's own, shared whole: a save copies no note, nor a pointer or id per note.
  enqueuePersistence<bool>(
      [notes = written->list(), preservingExisting](NoteStoreDatabase& database) mutable {
        return database.saveShared(std::move(notes), preservingExisting);
      },
      [self, written](bool uncommitted) {
        if (!self) return;
        self->recordWritten(*written);
        self->setHasUncommittedChanges(uncommitted);
        self->clearError(ErrorOwner::content());
      },
      [self](std::exception_ptr error) {
        if (self) self->report(error, "Could not save", ErrorOwner::content());
      });
}

std::vector<document::Uuid> NoteStore::idsOf(const NoteList& notes) {
  std::vector<document::Uuid> ids;
  ids.reserve(notes.size());
  for (const auto& note : notes) ids.push_back(note.id);
  return ids;
}

std::vector<document::Uuid> NoteStore::idsOf(const SharedNotes& notes) {
  std::vector<document::Uuid> ids;
  ids.reserve(notes.size());
  for (const auto& note : notes) ids.push_back(note->id);
  return ids;
}

}  // namespace pallimer
