// The persistence chain: one job at a time, after the initial load, for the library it was queued
// for only.
#include "app/note_store/note_persistence.h"
#include "platform/async/next_turn.h"

namespace pallimer {

bool NotePersistence::refusesPersistence() const {
  return recovery_.libraryRecoveryIssue().has_value() || recovery_.isLibraryRecoveryBusy();
}

void NotePersistence::enqueueJob(Job job) {
  const auto drop = [&] {
    if (job.dropped) job.dropped();
  };
  if (refusesPersistence()) return drop();
  QPointer<NotePersistence> self(this);
  if (library_.isReloading()) {
    // Queued afresh after the reload, against the library then open.
    std::function<void()> dropped = job.dropped;
    return library_.defer(
        [self, job]() {
          if (self) self->enqueueJob(job);
        },
        std::move(dropped));
  }
  const DatabaseTask openTask = library_.openTask();
  if (!openTask.isValid()) return drop();
  lastJob_ = platform::SharedTask<>::start(
      runJob(self, std::move(job), lastJob_, library_.loadTask(), openTask, library_.generation()));
}

QCoro::Task<void> NotePersistence::runJob(QPointer<NotePersistence> self, Job job, platform::SharedTask<> previous,
                                          platform::SharedTask<> load, DatabaseTask openTask,
                                          std::uint64_t generation) {
  // Never inside the call that queued the job: a job's success may queue the next one.
  co_await platform::NextTurn{};
  if (previous.isValid()) co_await previous;
  if (load.isValid()) co_await load;
  const auto isCurrent = [&] { return self && self->library_.generation() == generation; };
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
  if (self) self->library_.savedLibraryChanged();
}

}  // namespace pallimer
