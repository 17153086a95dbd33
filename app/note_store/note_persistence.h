// Writing the open library: the chain of database jobs, the save half a second after the last
// change, the commit eighteen seconds after it, which notes are written, and whether the library
// holds edits not committed yet.
//
// Every database write, and every read that must follow the writes before it, is one job of the
// chain: jobs run one after another, wait for the library's initial load, and are dropped when the
// library changed, its open failed, or it was handed to recovery. The store that opens libraries
// is the chain's Library.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include "app/note_store/error_slots.h"
#include "app/note_store/library_recovery_model.h"
#include "app/note_store/note_store_database.h"
#include "app/note_store/notes_list_model.h"
#include "app/note_store/written_notes.h"
#include "platform/async/cancellation.h"
#include "platform/async/clock.h"
#include "platform/async/shared_task.h"

namespace pallimer {

class NotePersistence : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasUncommittedChanges READ hasUncommittedChanges NOTIFY hasUncommittedChangesChanged)

 public:
  using State = NoteStoreDatabase::State;
  using DatabaseTask = platform::SharedTask<std::shared_ptr<NoteStoreDatabase>>;

  // The open library as the chain sees it, and where the outcomes of its writes go.
  class Library {
   public:
    virtual ~Library() = default;
    // Raised whenever another library, or none, takes the open one's place.
    virtual std::uint64_t generation() const = 0;
    // The open library's worker; invalid while none is open or opening.
    virtual DatabaseTask openTask() const = 0;
    virtual platform::SharedTask<> loadTask() const = 0;
    virtual bool isLoaded() const = 0;
    // While a reload of the open library is pending, writes wait for its load: defer keeps run for
    // then, or unanswered for when it never runs.
    virtual bool isReloading() const = 0;
    virtual void defer(std::function<void()> run, std::function<void()> unanswered) = 0;
    // After every job that succeeded.
    virtual void savedLibraryChanged() = 0;
    virtual void report(const std::exception_ptr& error, std::string_view prefix, const ErrorOwner& owner) = 0;
    virtual void clearError(const ErrorOwner& owner) = 0;
    // The newest commit's hash, none before the first.
    virtual std::optional<std::string> headCommit() const = 0;
    // A commit of the edits landed: its commit list and engine label are the library's now.
    virtual void committed(const State& state, const std::optional<std::string>& previousHead) = 0;
    // A commit of the chain landed while the user is idle or has left the application.
    virtual void idleAfterCommit() = 0;
  };

  // A job with its result type erased: the operation yields the success handler bound to its result.
  struct Job {
    std::function<QCoro::Task<std::function<void()>>(NoteStoreDatabase&)> operation;
    std::function<void(std::exception_ptr)> failure;
    std::function<void()> dropped;
  };

  NotePersistence(Library& library, const NotesListModel& list, const LibraryRecoveryModel& recovery,
                  Analytics& analytics, platform::Clock& clock, QObject* parent = nullptr);

  bool hasUncommittedChanges() const { return hasUncommittedChanges_; }
  // What the database last said about it.
  void setHasUncommittedChanges(bool value);
  // How long after the last change the edits are committed.
  static constexpr std::chrono::milliseconds autocommitDelay() { return std::chrono::seconds(18); }

  WrittenNotes& written() { return written_; }
  const WrittenNotes& written() const { return written_; }

  // The chain. A job queued while it refuses is dropped at once: a library failure is published or
  // a recovery runs.
  bool refusesPersistence() const;
  // Queues operation; success gets its result, failure its exception; dropped is called instead
  // when the job does not run to its end for the library it was queued for.
  template <typename T>
  void enqueue(std::function<QCoro::Task<T>(NoteStoreDatabase&)> operation, std::function<void(T)> success,
               std::function<void(std::exception_ptr)> failure, std::function<void()> dropped = {});
  void enqueueJob(Job job);
  // Ends once every job queued so far ended; invalid when none was.
  const platform::SharedTask<>& lastJob() const { return lastJob_; }
  // The library was let go: jobs still queued end against their old generation and drop, new ones
  // no longer wait for them.
  void detachQueue() { lastJob_ = {}; }

  // Saving and committing the list's notes.
  void save();
  void commit(std::string message);
  // A commit outside the chain wrote written and produced state.
  void applyCommitted(const State& state, const PersistableNotes& written,
                      const std::optional<std::string>& previousHead);

  // The notes changed: a save half a second after the last change, an autocommit after the delay.
  void scheduleSave();
  void scheduleAutocommit();
  void cancelTimers();

 signals:
  void hasUncommittedChangesChanged();

 private:
  static QCoro::Task<void> runJob(QPointer<NotePersistence> self, Job job, platform::SharedTask<> previous,
                                  platform::SharedTask<> load, DatabaseTask openTask, std::uint64_t generation);
  static QCoro::Task<void> sleepThen(QPointer<NotePersistence> self, platform::CancellationToken token,
                                     std::chrono::milliseconds delay, void (NotePersistence::*then)());
  void autocommitFired();

  Library& library_;
  const NotesListModel& list_;
  const LibraryRecoveryModel& recovery_;
  platform::Clock& clock_;
  WrittenNotes written_;
  bool hasUncommittedChanges_ = false;
  platform::SharedTask<> lastJob_;
  std::shared_ptr<platform::CancellationSource> saveTask_;
  std::shared_ptr<platform::CancellationSource> autocommitTask_;
};

}  // namespace pallimer

#include "app/note_store/persistence_job.h"
