/*
 * Builds the store, opens libraries in it and publishes its state. A given URL and the default
 * library both end in openDatabase, which raises the generation and starts two tasks: openWorker
 * yields the database or null, and loadInitialState is handed that task to load from. The
 * generation tells work for the current library from work for one since replaced. Changes of the
 * list come back through notesWritten and selectionWritten, which do nothing while suppressSave_
 * is set.
 */
#include "app/note_store/note_store.h"

#include <QDir>
#include <QFileInfo>

#include "app/library_backup/library_recovery_validator.h"
#include "document/fresh_uuid.h"
#include "platform/async/next_turn.h"

Q_LOGGING_CATEGORY(noteStoreLog, "pallimer.notestore")

namespace pallimer {
namespace {

constexpr double kBackupIntervalSeconds = 120;

document::NoteTime systemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Backups wait on the store's monotonic clock and date their runs by its wall clock, the clock of
// the backups' capture dates.
std::unique_ptr<LibraryBackupScheduler> makeBackupScheduler(platform::Clock& clock,
                                                            std::function<document::NoteTime()> wallClock) {
  LibraryBackupScheduler::Now now = [wallClock] { return LibraryDate(wallClock()); };
  // The clock is captured by reference, so it must outlive the scheduler; in NoteStore, ownClock_
  // is declared before backupScheduler_ and is therefore destroyed after it.
  LibraryBackupScheduler::Sleep sleep = [&clock](double seconds, platform::CancellationToken token) {
    // Rounds up to the clock's tick so that no wait is cut short: with millisecond ticks, 0.0004 s
    // would become 1 ms rather than 0.
    const auto delay = std::chrono::ceil<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
    return platform::sleep(clock, delay, std::move(token));
  };
  return std::make_unique<LibraryBackupScheduler>(kBackupIntervalSeconds, std::move(now), std::move(sleep));
}

}  // namespace

// Members are initialized in the order the class declares them, so ownClock_ must be declared
// before clock_, which may point to it, and list_ and recovery_ before persistence_. compaction_
// reads environment.folders here, so the folders may be moved out only in the body.
NoteStore::NoteStore(NoteStoreEnvironment environment, std::optional<QUrl> databaseURL, bool opensDefaultDatabase,
                     QObject* parent)
    : QObject(parent),
      analytics_(environment.analytics ? *environment.analytics : Analytics::shared()),
      ownClock_(environment.clock ? nullptr : std::make_unique<platform::SteadyClock>()),
      clock_(environment.clock ? environment.clock : ownClock_.get()),
      wallClock_(environment.now ? std::move(environment.now) : systemNow),
      opener_(environment.openDatabase ? std::move(environment.openDatabase) : noteDatabaseWorkerOpener()),
      backups_(environment.backups ? std::move(environment.backups) : std::make_shared<NoLibraryBackupHandOver>()),
      list_(*this, analytics_),
      links_(list_, analytics_, [this] { return isDatabaseReady_ && initialLoadComplete_; }),
      persistence_(*this, list_, recovery_, analytics_, *clock_),
      compaction_(environment.compactionRecords ? std::move(environment.compactionRecords)
                                                : compactionRecordsIn(environment.folders)),
      editingContext_(freshUuid()) {
  // The scheduler, arguments and folders must be set before either open below: openDatabase stops
  // the scheduler without a null check, and openDefaultDatabase reads the other two.
  backupScheduler_ = makeBackupScheduler(*clock_, wallClock_);
  arguments_ = std::move(environment.arguments);
  folders_ = std::move(environment.folders);
  validateLibrary_ = environment.validateLibrary
                         ? std::move(environment.validateLibrary)
                         : LibraryValidator([](const QUrl& url) { return LibraryRecoveryValidator::validate(url); });
  if (databaseURL) {
    // Empty InitialContents name no legacy folder, so a new file stays empty. Leaving the argument
    // out would instead let initialContentsOf decide.
    openDatabase(*databaseURL, InitialContents{});
    return;
  }
  if (opensDefaultDatabase) openDefaultDatabase();
}

void NoteStore::openDefaultDatabase() {
  std::optional<QUrl> explicitURL;
  try {
    explicitURL = explicitDatabaseURL(arguments_);
  } catch (const DatabasePathError& error) {
    // A malformed option does not fall back to the default library: no URL is kept, no task
    // starts, and the message goes to the start-up slot.
    databaseURL_.reset();
    setEngineLabel(QStringLiteral("Invalid database path"));
    setError(error.what(), ErrorOwner::startup());
    return;
  }
  if (explicitURL) {
    openDatabase(*explicitURL, InitialContents{});
    return;
  }
  const QUrl url = defaultDatabaseURL(arguments_, folders_);
  // Only the default library gets a legacy folder, the one its own file lies in; a file named on
  // the command line is opened without an import.
  openDatabase(url, InitialContents{QFileInfo(url.toLocalFile()).absolutePath()});
}

// Tasks hold the store weakly and end on their own; the timers are cut short so none outlives it,
// and a flush still held back for a reload is answered.
NoteStore::~NoteStore() {
  persistence_.cancelTimers();
  abandonLibraryBackupLookups();
  backupScheduler_->stop();
  discardDeferredPersistence();
}

void NoteStore::abandonLibraryBackupLookups() { backupLookups_.cancel(); }

document::NoteTime NoteStore::now() const { return wallClock_(); }

void NoteStore::openDatabase(const QUrl& url, std::optional<InitialContents> initialContents) {
  // Cleared first, so that a failure found here later belongs to this open and not to the previous
  // library.
  libraryOpenFailure_ = nullptr;
  backupScheduler_->stop();
  backupSource_.reset();
  backupFingerprint_.reset();
  backupHold_.releaseUnlessDraining();

  // Normalized so that two spellings of one path compare equal: /a/../b/x becomes /b/x.
  const QUrl target = url.adjusted(QUrl::NormalizePathSegments);
  // The archive stays the same across a reload of the file it belongs to.
  const bool reloading = syncReload_ && syncReload_->url == target;
  // Must run before databaseURL_ is overwritten below, as it compares the new target with the old
  // one. Opening the same file again keeps the archive context too.
  if (databaseURL_ != target && !reloading) renewArchiveContext();
  discardedDraftCreationDates_.clear();
  // Raised before the tasks start, so both carry the new number while tasks of the earlier library
  // hold a smaller one.
  const std::uint64_t generation = ++databaseGeneration_;
  cancelFallbackLookup();
  databaseURL_ = target;

  const QString path = target.toLocalFile();
  QDir().mkpath(QFileInfo(path).absolutePath());

  QPointer<NoteStore> self(this);
  // Assigned before the load starts, because loadInitialState receives a copy of this task and
  // waits for the same open.
  databaseOpenTask_ = DatabaseTask::start(openWorker(self, opener_, path.toStdString(), generation));
  initializationTask_ = platform::SharedTask<>::start(
      loadInitialState(self, generation, databaseOpenTask_, initialContents ? *initialContents : initialContentsOf(target)));
}

// Static, with its arguments taken by value, since the store may be gone when the coroutine
// resumes. A failed open ends in a null database rather than an exception, so whoever awaits the
// task must check for null.
QCoro::Task<std::shared_ptr<NoteStoreDatabase>> NoteStore::openWorker(QPointer<NoteStore> self,
                                                                      NoteStoreDatabaseOpener opener,
                                                                      std::string path, std::uint64_t generation) {
  std::exception_ptr failure;
  co_await platform::NextTurn{};
  try {
    co_return co_await opener(std::move(path));
  } catch (...) {
    failure = std::current_exception();
  }
  // A late failure is dropped: an open begun under generation 4 that fails after another open
  // raised it to 5 records nothing, and its waiters still get null.
  if (self && self->databaseGeneration_ == generation) self->libraryOpenFailure_ = failure;
  co_return std::shared_ptr<NoteStoreDatabase>();
}

// Published properties.

void NoteStore::notesEntering(const NoteListSnapshot& incoming) { persistence_.written().trackEntering(incoming); }

// An assignment that leaves the notes equal schedules no save. The revision is raised before
// onLocalEdit runs, so the callback already finds the new count.
void NoteStore::notesWritten(const NoteListSnapshot& old) {
  if (suppressSave_ || old == list_.notes()) return;
  ++notesRevision_;
  if (onLocalEdit) onLocalEdit();
  persistence_.scheduleSave();
}

// Both steps look at the note just left: the first drops an empty draft that was never written,
// the second retires an empty one that was. Passing false spares the note if it is selected again
// by then.
void NoteStore::selectionWritten(const OptionalNoteID& old) {
  if (suppressSave_) return;
  discardEmptyNote(old);
  if (old) retireEmptyNotes({*old}, std::nullopt, false);
}

void NoteStore::setShowHistory(bool show) {
  if (showHistory_ == show) return;
  showHistory_ = show;
  emit showHistoryChanged();
}

void NoteStore::renewArchiveContext() {
  archiveContext_ = QUuid::createUuid();
  emit archiveContextChanged();
}

// Emits even when the new list equals the old one, unlike the setters that compare first.
void NoteStore::setCommits(CommitList commits) {
  commits_ = std::move(commits);
  emit commitsChanged();
}

void NoteStore::setEngineLabel(QString label) {
  if (engineLabel_ == label) return;
  engineLabel_ = std::move(label);
  emit engineLabelChanged();
}

void NoteStore::setDatabaseReady(bool ready) {
  if (isDatabaseReady_ == ready) return;
  isDatabaseReady_ = ready;
  emit isDatabaseReadyChanged();
}

void NoteStore::raiseArchiveRevision() {
  ++archiveRevision_;
  emit archiveRevisionChanged();
}

}  // namespace pallimer

#include "moc_note_store.cpp"
