// The typed face of the persistence chain's enqueue: binds the operation's result to its success
// handler so that the chain itself runs jobs of one erased type. Included by note_persistence.h.
#pragma once

namespace pallimer {

template <typename T>
void NotePersistence::enqueue(std::function<QCoro::Task<T>(NoteStoreDatabase&)> operation,
                              std::function<void(T)> success, std::function<void(std::exception_ptr)> failure,
                              std::function<void()> dropped) {
  Job job;
  job.operation = [operation = std::move(operation),
                   success = std::move(success)](NoteStoreDatabase& database) -> QCoro::Task<std::function<void()>> {
    T result = co_await operation(database);
    co_return [success, result = std::move(result)]() mutable { success(std::move(result)); };
  };
  job.failure = std::move(failure);
  job.dropped = std::move(dropped);
  enqueueJob(std::move(job));
}

}  // namespace pallimer
