/*
 * Keeps one note database behind a serial executor: apart from part of a fallback read, the
 * database work here is packed into a job, run on the executor and awaited by the caller. An open
 * validates an existing file first and hands the notes decoded on the way to the first
 * loadState(), which fills savedNotes_. Saves then write just the notes that differ from
 * savedNotes_, with lastSaved_ as a shortcut by address and retiredIDs_ as a filter. Those members
 * are used inside executor jobs and need no lock. fallbackRead_ is used in the coroutine bodies
 * instead, also without a lock, so those calls and their resumptions must share one thread.
 */
#include "app/note_database/note_database_worker.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_file_stamp.h"
#include "app/library_backup/library_recovery_validator.h"
#include "platform/async/utility_pool.h"

namespace pallimer {
namespace {

// Passed to log() wherever a list of commits goes back to the caller; checkpoint() passes 1, since
// it needs just the newest hash.
constexpr std::int64_t kCommitListLength = 200;

// The read job of one fallback read, on a utility-pool thread: the copy is removed and the control
// finished on every path, and a failure of a cancelled read is its cancellation.
NoteDatabaseWorker::FallbackDocuments readFallbackDocuments(const std::vector<document::Uuid>& ids,
                                                            const std::string& snapshot,
                                                            const std::shared_ptr<HistoryReadControl>& control) {
  // Holds references, which is enough because the function's parameters outlive this local. The
  // copy is removed before finish(), so the removal has been attempted by the time the control is
  // finished.
  struct Cleanup {
    const std::string& snapshot;
    HistoryReadControl& control;
    ~Cleanup() {
      NoteDatabase::removeScratchCopy(snapshot);
      control.finish();
    }
  } cleanup{snapshot, *control};
  // Comes after cleanup is built, so a read cancelled while its copy was being made still removes
  // that copy.
  if (control->isCancelled()) throw platform::CancelledError();
  try {
    return NoteDatabase::fallbackDocuments(ids, snapshot, control.get());
  } catch (...) {
    // An interrupted read can fail with some other error; once the control is cancelled the caller
    // sees CancelledError whatever was thrown.
    if (control->isCancelled()) throw platform::CancelledError();
    throw;
  }
}

// One fallback read: the scratch copy on the worker, then the read on the utility pool.
QCoro::Task<NoteDatabaseWorker::FallbackDocuments> runFallbackRead(platform::SerialExecutor& executor,
                                                                   NoteDatabase& database,
                                                                   std::vector<document::Uuid> ids,
                                                                   std::shared_ptr<HistoryReadControl> control) {
  auto snapshotJob = [&database] { return database.historySnapshot(); };
  std::string snapshot = co_await executor.run(std::move(snapshotJob));
  // Sent before the read job is started, so the snapshot event comes ahead of anything the read
  // itself sends, and before snapshot is moved into that job.
  control->send({HistoryReadControl::EventKind::snapshotCreated, snapshot});
  // The job owns the ids and the path and shares the control, because it runs on another thread
  // and readFallbackDocuments() takes them by reference.
  auto readJob = [ids = std::move(ids), snapshot = std::move(snapshot), control] {
    return readFallbackDocuments(ids, snapshot, control);
  };
  co_return co_await platform::runOnUtilityPool(std::move(readJob));
}

}  // namespace

// The notes the validation's row check decoded, each as the load would read its row, with the
// working catalog of the read they came from. Kept only once the validation has passed.
class NoteDatabaseWorker::CheckedNotes final : public CheckedNotesReceiver {
 public:
  // A null column 4 marks the note as live, which is what later puts it in State::notes. Column 3
  // must hold a value, as it is dereferenced without a test.
  void checked(const std::vector<LibraryFileReader::Column>& row, CheckedNote note) override {
    NoteDatabase::StoredNote stored{document::Note{note.id, std::move(note.document), note.createdAt, note.updatedAt},
                                    !row[4]};
    order_.add(std::move(stored), std::string(*row[3]), row[5] == "1");
  }

  void readFrom(std::optional<std::string> catalog) override { catalog_ = std::move(catalog); }

  // Callable on an rvalue only, because it gives the contents away. Without a catalog the decoded
  // notes are dropped: storedNotes() would have nothing to compare with the opened database.
  std::optional<PreloadedNotes> notes() && {
    if (!catalog_) return std::nullopt;
    return PreloadedNotes{std::move(order_).newestFirst(), std::move(*catalog_)};
  }

 private:
  NoteDatabase::StoredNoteOrder order_;
  // Stays empty until readFrom() delivers a catalog, and may be empty after it too.
  std::optional<std::string> catalog_;
};

// Carries the results of the open's job from the executor thread back to open(), which moves them
// into the worker.
struct NoteDatabaseWorker::OpenedLibrary {
  std::unique_ptr<NoteDatabase> database;
  std::string engineLabel;
  // Empty when the file was missing or empty, or when the validation got no catalog; the first
  // load then reads the database.
  std::optional<PreloadedNotes> preloaded;
};

// What the validation of an open found: its failure, or the notes it decoded.
struct NoteDatabaseWorker::ValidatedOpen {
  // Null when the validation passed. A cancelled validation shows up here as well, as the
  // exception it ended with.
  std::exception_ptr failure;
  std::optional<PreloadedNotes> preloaded;
};

// Catches whatever the validation throws and returns it as data, so a run ahead of time can be
// judged against the file's stamps before openLibrary() decides to rethrow. The notes are taken
// out only after validate() has returned, so rows decoded before a failure are never passed on.
NoteDatabaseWorker::ValidatedOpen NoteDatabaseWorker::validateForOpen(const std::string& path,
                                                                      const platform::CancellationToken& cancel) {
  ValidatedOpen validated;
  try {
    CheckedNotes checked;
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(QString::fromStdString(path)), cancel, &checked);
    validated.preloaded = std::move(checked).notes();
  } catch (...) {
    validated.failure = std::current_exception();
  }
  return validated;
}

// The open takes what the validation ahead of it found only for the same path and file: equal stamps
// (device, inode, size, modification time) when it began, when it ended and at the open. A file
// replaced (a restore swaps files) or written since, or another path, is validated at the open as
// before; the outcome, a failure too, counts at the open's own step, so the start-up's steps and their
// order stay as they were.
class NoteDatabaseWorker::ValidationAhead {
 public:
  // The thread works through this, so the object must stay where it was built; validateAhead()
  // builds it in place with make_shared. The starting stamp is a parameter because it has to be
  // read before the validation begins.
  ValidationAhead(std::string path, LibraryFileStamp began) : path_(std::move(path)), began_(began) {
    validated_ = std::async(std::launch::async, [this] {
      ValidatedOpen validated = validateForOpen(path_, cancel_.token());
      // Written on the validation's thread and read in take() after validated_.get(), which makes
      // the write visible there without a lock.
      ended_ = stampOf(path_);
      return validated;
    });
  }

  // The thread uses path_, cancel_ and ended_, so they must not go away under it. Cancelling first
  // lets the wait end early; after a take() the future is no longer valid and there is nothing to
  // wait for.
  ~ValidationAhead() {
    cancel_.cancel();
    if (validated_.valid()) validated_.wait();
  }

  // What the validation found, for the open of path: nothing when it does not hold for the file there
  // now (a validation of another path is ended first). Once only, whichever open asks first.
  std::optional<ValidatedOpen> take(const std::string& path) {
    // valid() and get() on one future must not race. A second caller waits here, then finds the
    // future used up and gets nothing.
    const std::lock_guard lock(taking_);
    if (path != path_) cancel_.cancel();
    if (!validated_.valid()) return std::nullopt;
    // Blocks until the validation has ended, so ended_ has its final value for the comparison
    // below.
    ValidatedOpen validated = validated_.get();
    // An ended_ without a value is unequal to any stamp, so an unreadable file counts as changed.
    // Example: the file has stamp A at the start and is written midway, so ended_ is B; the result
    // is dropped and openLibrary() validates again.
    if (path != path_ || ended_ != began_ || stampOf(path) != began_) return std::nullopt;
    return validated;
  }

  // Turns a LibraryBackupFailure into no value; other exceptions pass through.
  static std::optional<LibraryFileStamp> stampOf(const std::string& path) {
    try {
      return LibraryFileStamp::read(QUrl::fromLocalFile(QString::fromStdString(path)));
    } catch (const LibraryBackupFailure&) {
      return std::nullopt;
    }
  }

 private:
  const std::string path_;
  const LibraryFileStamp began_;
  std::optional<LibraryFileStamp> ended_;
  platform::CancellationSource cancel_;
  std::mutex taking_;
  std::future<ValidatedOpen> validated_;
};

// Returns null when the file gives no stamp, for there would be nothing to compare later.
// openLibrary() accepts null and does its own validation.
std::shared_ptr<NoteDatabaseWorker::ValidationAhead> NoteDatabaseWorker::validateAhead(const std::string& path) {
  const std::optional<LibraryFileStamp> stamp = ValidationAhead::stampOf(path);
  if (!stamp) return nullptr;
  return std::make_shared<ValidationAhead>(path, *stamp);
}

// A file whose size can't be read counts as not empty: file_size() then returns the largest value
// rather than 0, so openLibrary() still validates it.
bool NoteDatabaseWorker::isEmptyFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0;
}

NoteDatabaseWorker::OpenedLibrary NoteDatabaseWorker::openLibrary(const std::string& path, ValidationAhead* ahead) {
  // An existing file is checked read-only first, so a damaged library is refused untouched. Its
  // row check decodes every document; the first load takes them instead of reading them again.
  std::error_code error;
  // A missing or zero-length file has nothing to validate and goes straight to NoteDatabase. If
  // exists() itself fails it returns false, with the same effect.
  const bool checked = std::filesystem::exists(path, error) && !isEmptyFile(path);
  std::optional<ValidatedOpen> validated = ahead && checked ? ahead->take(path) : std::nullopt;
  if (!validated && checked) validated = validateForOpen(path, {});
  std::optional<PreloadedNotes> preloaded;
  if (validated) {
    // Thrown before NoteDatabase is constructed, so a refused file is never opened for use.
    if (validated->failure) std::rethrow_exception(validated->failure);
    preloaded = std::move(validated->preloaded);
  }
  auto database = std::make_unique<NoteDatabase>(path);
  std::string label = "VaskMere " + database->version() + " \u00B7 " + database->engine();
  return {std::move(database), std::move(label), std::move(preloaded)};
}

QCoro::Task<std::unique_ptr<NoteDatabaseWorker>> NoteDatabaseWorker::open(std::string path,
                                                                          std::shared_ptr<ValidationAhead> ahead) {
  auto executor = std::make_unique<platform::SerialExecutor>("NoteDatabase");
  // Jobs are named before they are awaited: GCC 12 destroys a lambda temporary inside co_await twice.
  auto job = [path = std::move(path), ahead = std::move(ahead)] { return openLibrary(path, ahead.get()); };
  // The database is constructed on the same executor that later runs its jobs. If the open fails,
  // the exception leaves here and no worker is created.
  OpenedLibrary opened = co_await executor->run(std::move(job));
  co_return std::unique_ptr<NoteDatabaseWorker>(new NoteDatabaseWorker(std::move(executor), std::move(opened.database),
                                                                        std::move(opened.engineLabel),
                                                                        std::move(opened.preloaded)));
}

NoteDatabaseWorker::NoteDatabaseWorker(std::unique_ptr<platform::SerialExecutor> executor,
                                       std::unique_ptr<NoteDatabase> database, std::string engineLabel,
                                       std::optional<PreloadedNotes> preloaded)
    : database_(std::move(database)),
      cachedEngineLabel_(std::move(engineLabel)),
      preloaded_(std::move(preloaded)),
      executor_(std::move(executor)) {}

std::vector<NoteDatabase::StoredNote> NoteDatabaseWorker::storedNotes() {
  // Emptied before the comparison, so the preloaded notes are used at most once: a second load
  // reads the database even if the catalog still matches.
  std::optional<PreloadedNotes> preloaded = std::exchange(preloaded_, std::nullopt);
  // The open may have written (a schema upgrade): then the rows read before it are not the library's.
  if (preloaded && preloaded->catalog == database_->workingCatalog()) return std::move(preloaded->notes);
  return database_->loadStoredNotes();
}

NoteDatabaseWorker::~NoteDatabaseWorker() = default;

// Returns either notes itself, with no copying when nothing is retired, or remaining. The caller
// must pass an empty remaining and keep it alive as long as the result. Filtering here stops a
// list that still holds a retired note from writing it back.
const SharedNotes& NoteDatabaseWorker::withoutRetired(const SharedNotes& notes, SharedNotes& remaining) const {
  if (retiredIDs_.empty()) return notes;
  std::ranges::copy_if(notes, std::back_inserter(remaining),
                       [&](const SharedNote& note) { return !retiredIDs_.contains(note->id); });
  return remaining;
}

// Copies the notes in the map's unspecified order, including stored rows that are not live.
std::vector<document::Note> NoteDatabaseWorker::savedNoteList() const {
  std::vector<document::Note> list;
  list.reserve(savedNotes_.size());
  for (const auto& [id, note] : savedNotes_) list.push_back(*note);
  return list;
}

// Sorts each note into unchanged by address, unchanged by content or changed, and writes only the
// last group. Must run inside an executor job.
void NoteDatabaseWorker::saveSnapshot(const SharedNotes& list) {
  SharedNotes remaining;
  const SharedNotes& notes = withoutRetired(list, remaining);
  // Taken out first, so a failed write leaves no list of a last save behind.
  SharedNotes saved = std::exchange(lastSaved_, {});
  const std::size_t known = saved.size();
  saved.resize(notes.size());
  std::vector<const SharedNote*> changed;
  std::vector<const document::Note*> written;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const SharedNote& note = notes[i];
    // Compares addresses, position by position. With [A, B, C] saved and [A, B2, C, D] given,
    // known is 3: positions 0 and 2 are skipped, while B2 and D go on to the lookup. A note
    // inserted at the front shifts the rest, which costs lookups but doesn't change the result.
    if (i < known && saved[i] == note) continue;
    saved[i] = note;
    const auto stored = savedNotes_.find(note->id);
    if (stored != savedNotes_.end() && equalNotes(stored->second, note)) {
      // The caller's equal note is kept in place of ours, so its next save finds it by address.
      stored->second = note;
      continue;
    }
    // Both vectors point into notes, which stays unmodified until the function ends.
    changed.push_back(&note);
    written.push_back(note.get());
  }
  // If this throws, lastSaved_ stays empty and savedNotes_ keeps the old versions, so the next
  // save finds the same notes changed and writes them again.
  database_->inWriteTransaction([&] { database_->writeChangedNotes(written); });
  // Only a write that held is remembered; the notes missing from the list keep their entries.
  for (const SharedNote* note : changed) savedNotes_.insert_or_assign((*note)->id, *note);
  lastSaved_ = std::move(saved);
}

// For use inside a job. It leaves State::notes empty; loadState() is what fills that list.
NoteDatabaseWorker::State NoteDatabaseWorker::committedState() {
  State state;
  state.commits = database_->log(kCommitListLength);
  state.hasUncommittedChanges = database_->hasUncommittedChanges();
  state.engineLabel = cachedEngineLabel_;
  state.hasStoredNotes = !savedNotes_.empty();
  return state;
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::loadState() {
  auto job = [this] {
    // One read gives both the live notes and every stored row.
    State state;
    std::unordered_map<document::Uuid, SharedNote> all;
    for (auto& stored : storedNotes()) {
      // The returned list and savedNotes_ share one object per note, so a note the caller hands
      // back untouched is the very one held here.
      auto note = std::make_shared<const document::Note>(std::move(stored.note));
      if (stored.live) state.notes.push_back(note);
      const document::Uuid id = note->id;
      all.insert_or_assign(id, std::move(note));
    }
    // Replaced only after the whole loop has succeeded; a load that throws leaves the former map
    // in place.
    savedNotes_ = std::move(all);
    lastSaved_.clear();
    state.commits = database_->log(kCommitListLength);
    state.hasUncommittedChanges = database_->hasUncommittedChanges();
    state.engineLabel = cachedEngineLabel_;
    // Counts rows that are not live too, so it can be true while State::notes is empty.
    state.hasStoredNotes = !savedNotes_.empty();
    return state;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commitInitialContents(std::vector<document::Note> notes,
                                                                                 std::string message) {
  auto job = [this, notes = std::move(notes), message = std::move(message)]() mutable {
    std::erase_if(notes, [&](const document::Note& note) { return retiredIDs_.contains(note.id); });
    // Runs before the maps are touched, so a failure leaves savedNotes_ and lastSaved_ as they
    // were.
    database_->commitInitialContents(notes, savedNoteList(), message);
    savedNotes_.clear();
    lastSaved_.clear();
    for (SharedNote& note : sharedNotes(std::move(notes))) savedNotes_.insert_or_assign(note->id, std::move(note));
    return committedState();
  };
  co_return co_await executor_->run(std::move(job));
}

// The other save() overloads end here. The flag has no effect: notes absent from the list are left
// alone either way. The result tells whether uncommitted changes exist after the save.
QCoro::Task<bool> NoteDatabaseWorker::save(SharedNoteList notes, bool /*preservingExisting*/) {
  auto job = [this, notes = std::move(notes)] {
    saveSnapshot(*notes);
    return database_->hasUncommittedChanges();
  };
  co_return co_await executor_->run(std::move(job));
}

// Wrapped in a shared pointer, so the job carries one pointer instead of the list.
QCoro::Task<bool> NoteDatabaseWorker::save(SharedNotes notes, bool preservingExisting) {
  return save(std::make_shared<const SharedNotes>(std::move(notes)), preservingExisting);
}

QCoro::Task<bool> NoteDatabaseWorker::save(std::vector<document::Note> notes, bool preservingExisting) {
  return save(sharedNotes(std::move(notes)), preservingExisting);
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commit(SharedNoteList notes, std::string message,
                                                                  bool /*preservingExisting*/) {
  // Save and commit share one job, so no other job of this executor can write between them and end
  // up in the commit.
  auto job = [this, notes = std::move(notes), message = std::move(message)] {
    saveSnapshot(*notes);
    database_->commitIfChanged(message);
    return committedState();
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commit(SharedNotes notes, std::string message,
                                                                  bool preservingExisting) {
  return commit(std::make_shared<const SharedNotes>(std::move(notes)), std::move(message), preservingExisting);
}

QCoro::Task<NoteDatabaseWorker::State> NoteDatabaseWorker::commit(std::vector<document::Note> notes,
                                                                  std::string message, bool preservingExisting) {
  return commit(sharedNotes(std::move(notes)), std::move(message), preservingExisting);
}

QCoro::Task<std::vector<NoteCommit>> NoteDatabaseWorker::commits() {
  auto job = [this] { return database_->log(kCommitListLength); };
  co_return co_await executor_->run(std::move(job));
}

// Commits what earlier jobs have written and returns that hash. With nothing to commit it returns
// the newest existing hash, and no value when the log is empty.
QCoro::Task<std::optional<std::string>> NoteDatabaseWorker::checkpoint(std::string message) {
  auto job = [this, message = std::move(message)]() -> std::optional<std::string> {
    if (auto hash = database_->commitIfChanged(message)) return hash;
    const auto head = database_->log(1);
    if (head.empty()) return std::nullopt;
    return head.front().hash;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<std::optional<document::Note>> NoteDatabaseWorker::activeNote(document::Uuid id) {
  auto job = [this, id]() -> std::optional<document::Note> {
    for (auto& note : database_->loadNotes({id})) {
      if (note.id == id) return std::move(note);
    }
    return std::nullopt;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<bool> NoteDatabaseWorker::hasCompletedLegacyImport() {
  auto job = [this] { return database_->hasCompletedLegacyImport(); };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<bool> NoteDatabaseWorker::hasUncommittedChanges() {
  auto job = [this] { return database_->hasUncommittedChanges(); };
  co_return co_await executor_->run(std::move(job));
}

// Call after the database has retired the notes. From then on saveSnapshot() drops these ids,
// until restore() takes them out of retiredIDs_ again.
void NoteDatabaseWorker::recordRetirement(const NoteRetirement& retirement) {
  for (const auto* retired : {&retirement.deleted, &retirement.archived}) {
    for (const auto& id : *retired) {
      retiredIDs_.insert(id);
      savedNotes_.erase(id);
    }
  }
  // The remembered list may still hold retired notes, so the next save compares by content
  // instead.
  lastSaved_.clear();
}

QCoro::Task<bool> NoteDatabaseWorker::archive(std::vector<document::Uuid> ids, std::string message,
                                              SharedNotes content) {
  auto job = [this, ids = std::move(ids), message = std::move(message), content = std::move(content)]() mutable {
    // The content is saved first, so the archived rows hold its text; an empty list means there is
    // nothing to save. Unlike retire(), this records nothing in retiredIDs_.
    if (!content.empty()) saveSnapshot(content);
    return database_->archive(ids, message);
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteRetirement> NoteDatabaseWorker::retire(std::vector<document::Uuid> ids, std::string message,
                                                       SharedNotes content) {
  auto job = [this, ids = std::move(ids), message = std::move(message), content = std::move(content)]() mutable {
    if (!content.empty()) saveSnapshot(content);
    auto retirement = database_->retire(ids, message);
    // Uses the database's answer, not the requested ids. If A, B and C are asked for and the
    // answer has A as deleted and B as archived, C can still be saved.
    recordRetirement(retirement);
    return retirement;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<bool> NoteDatabaseWorker::restore(std::vector<document::Uuid> ids, std::string message) {
  auto job = [this, ids = std::move(ids), message = std::move(message)] {
    const bool restored = database_->restore(ids, message);
    // Done whether or not restore() returned true, so later saves accept these ids again; an
    // exception from restore() leaves them retired.
    for (const auto& id : ids) retiredIDs_.erase(id);
    lastSaved_.clear();
    // Retirement erased these entries, so they are read back for the next save to compare with
    // what is really stored. An id without a row loses its entry and would be written as new.
    const auto rows = database_->loadAllNotes(ids);
    for (const auto& id : ids) {
      const auto row = std::ranges::find_if(rows, [&](const document::Note& note) { return note.id == id; });
      if (row != rows.end()) {
        savedNotes_.insert_or_assign(id, std::make_shared<const document::Note>(*row));
      } else {
        savedNotes_.erase(id);
      }
    }
    return restored;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<std::vector<document::ArchivedNote>> NoteDatabaseWorker::archivedNotes(
    std::unordered_set<document::Uuid> excluding) {
  auto job = [this, excluding = std::move(excluding)] { return database_->archivedNotes(excluding); };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<NoteDatabaseWorker::FallbackDocuments> NoteDatabaseWorker::fallbackDocuments(
    std::vector<document::Uuid> ids, platform::CancellationToken token) {
  if (ids.empty()) co_return FallbackDocuments{};
  // Lets one read run at a time. It is a loop because another waiter may resume first and register
  // its own read.
  while (fallbackRead_) {
    // A copy, since fallbackRead_ can be cleared or replaced during the wait.
    const FallbackRead running = *fallbackRead_;
    try {
      co_await running.task;
    } catch (...) {
      // Another caller's outcome is not this caller's.
    }
    // The id guards a newer read. Say B and C wait for read 1: B resumes, clears it and starts
    // read 2; C then sees id 2 instead of 1, leaves it in place and waits again.
    if (fallbackRead_ && fallbackRead_->id == running.id) fallbackRead_.reset();
    token.throwIfCancelled();
  }
  token.throwIfCancelled();

  // Registered before anything is awaited, so a second caller always finds this read.
  auto control = std::make_shared<HistoryReadControl>();
  const std::uint64_t readID = ++fallbackReadCount_;
  fallbackRead_ = FallbackRead{readID, platform::SharedTask<FallbackDocuments>::start(
                                           runFallbackRead(*executor_, *database_, std::move(ids), control))};
  // A copy again: a waiter that resumes earlier may already have cleared fallbackRead_.
  const platform::SharedTask<FallbackDocuments> task = fallbackRead_->task;
  std::optional<FallbackDocuments> documents;
  std::exception_ptr error;
  {
    // Cancelling signals the control, and the task is still awaited to its end, so the read is
    // over before it is unregistered. The registration lives just for this block.
    const auto onCancel = token.onCancel([control] { control->cancel(); });
    try {
      documents.emplace(co_await task);
    } catch (...) {
      // Held back so that the read is unregistered after a failure too.
      error = std::current_exception();
    }
  }
  if (fallbackRead_ && fallbackRead_->id == readID) fallbackRead_.reset();
  if (error) std::rethrow_exception(error);
  // A cancellation that arrives after the read succeeded still wins, and the documents are
  // dropped.
  token.throwIfCancelled();
  co_return std::move(*documents);
}

// Waits for the read registered at the time of the call, not for one started later, and leaves
// clearing it to the callers of fallbackDocuments().
QCoro::Task<void> NoteDatabaseWorker::awaitRecoveryReads() {
  if (!fallbackRead_) co_return;
  const platform::SharedTask<FallbackDocuments> running = fallbackRead_->task;
  try {
    co_await running;
  } catch (...) {
    // The read's outcome belongs to its caller.
  }
}

QCoro::Task<void> NoteDatabaseWorker::closeForLibraryRecovery() {
  co_await awaitRecoveryReads();
  // Closing as a job keeps it from overlapping another job on the executor. Database jobs must not
  // follow until the library is opened anew.
  auto job = [this] { database_->db().close(); };
  co_await executor_->run(std::move(job));
}

QCoro::Task<LibrarySnapshot> NoteDatabaseWorker::recoverySnapshot(QUrl destination) {
  auto job = [this, destination = std::move(destination)] { return database_->recoverySnapshot(destination); };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<LibraryCompactionOutcome> NoteDatabaseWorker::compact(LibraryCompactionRule rule) {
  auto job = [this, rule] {
    LibraryCompactionOutcome outcome{LibraryFileState::of(database_->path()), std::nullopt};
    // Returning with after empty is how the caller learns that no compaction ran.
    if (!rule.isDue(outcome.before)) return outcome;
    database_->collectGarbage();
    outcome.after = LibraryFileState::of(database_->path());
    return outcome;
  };
  co_return co_await executor_->run(std::move(job));
}

QCoro::Task<std::string> NoteDatabaseWorker::recoveryFingerprint() {
  // Reads the file by its path, but as a job, so no write from this worker runs at the same time.
  auto job = [this] {
    return LibraryRecoveryValidator::fingerprint(QUrl::fromLocalFile(QString::fromStdString(database_->path())));
  };
  co_return co_await executor_->run(std::move(job));
}

}  // namespace pallimer
