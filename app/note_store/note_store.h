// The open library's notes on the main thread, for views, recovery and account coordination. It
// opens the library through the note database worker, loads its notes (importing a legacy library or
// seeding a welcome note the first time), takes every edit, has it saved and committed, commits at
// quit, and publishes every failure in an error slot.
//
// Views bind to the models it keeps: the list (notes, selection, query, notes on their way out), whose
// writes come back to the store as the list's observer, the persistence (the chain of database jobs,
// saves, commits, which notes are written), the note-link router and the recovery model. The store
// is the persistence's Library: the open library and where the outcomes of its writes go.
//
// The account database coordination drains the store and reopens it on another file, or on the
// same one as a reload that keeps the notes on screen; while a reload is pending, saves, commits,
// flushes and jobs wait in a list and run, in order, after the reloaded library's load.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "app/analytics/analytics.h"
#include "app/library_backup/library_backup_scheduler.h"
#include "app/library_backup/library_recovery_issue.h"
#include "app/library_backup/library_restoration.h"
#include "app/library_backup/library_restore_consent.h"
#include "app/library_backup/library_validation_failure.h"
#include "app/account_database/values/account_database_lifecycle.h"
#include "app/note_store/error_slots.h"
#include "app/note_store/library_backup_hand_over.h"
#include "app/note_store/library_backup_hold.h"
#include "app/note_store/library_compaction.h"
#include "app/note_store/library_recovery_model.h"
#include "app/note_store/loaded_notes.h"
#include "app/note_store/note_binding.h"
#include "app/note_store/note_list_snapshot.h"
#include "app/note_store/note_link_router.h"
#include "app/note_store/note_persistence.h"
#include "app/note_store/note_store_database.h"
#include "app/note_store/notes_list_model.h"
#include "app/note_store/persistable_notes.h"
#include "platform/async/cancellation.h"
#include "platform/async/clock.h"
#include "platform/async/shared_task.h"
#include "platform/settings/application_folders.h"

Q_DECLARE_LOGGING_CATEGORY(noteStoreLog)

namespace pallimer {

struct APISession;
class LibraryRecoveryCoordinator;
class AccountRegistry;
class LibraryBackupStorage;
class LibraryRecoveryStorage;

// A list of notes to build or change; the store publishes its own as a NoteListSnapshot.
using NoteList = std::vector<document::Note>;
using CommitList = std::vector<NoteCommit>;
using OptionalMessage = std::optional<std::string>;
// Validates a library file; called off the main thread only.
using LibraryValidator = std::function<ValidatedLibrary(const QUrl&)>;

// What the store is given instead of reaching for globals.
struct NoteStoreEnvironment {
  platform::Clock* clock = nullptr;                  // monotonic: the save and autocommit timers
  std::function<document::NoteTime()> now;           // wall clock: note dates; the system clock when empty
  Analytics* analytics = nullptr;                    // Analytics::shared() when null
  NoteStoreDatabaseOpener openDatabase;              // noteDatabaseWorkerOpener() when empty
  std::shared_ptr<LibraryBackupHandOver> backups;    // backs nothing up when null
  QStringList arguments;                             // the process arguments, the program first
  platform::ApplicationFolders folders;              // where the default library lives
  LibraryValidator validateLibrary;                 // LibraryRecoveryValidator::validate when empty
  std::shared_ptr<LibraryCompactionRecords> compactionRecords;  // compactionRecordsIn(folders) when null
};

class NoteStore : public QObject,
                  public AccountDatabaseLifecycle,
                  private NotesListModel::Observer,
                  private NotePersistence::Library {
  Q_OBJECT
  Q_PROPERTY(pallimer::CommitList commits READ commits NOTIFY commitsChanged)
  Q_PROPERTY(pallimer::OptionalMessage lastError READ lastError NOTIFY lastErrorChanged)
  Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY engineLabelChanged)
  Q_PROPERTY(bool isDatabaseReady READ isDatabaseReady NOTIFY isDatabaseReadyChanged)
  Q_PROPERTY(quint64 archiveRevision READ archiveRevision NOTIFY archiveRevisionChanged)
  Q_PROPERTY(QUuid archiveContext READ archiveContext NOTIFY archiveContextChanged)
  Q_PROPERTY(bool showHistory READ showHistory WRITE setShowHistory NOTIFY showHistoryChanged)

 public:
  // Notes as a caller saw them, by id: a retirement guarded by them leaves changed notes alone.
  using ExpectedNotes = std::unordered_map<document::Uuid, document::Note>;

  // A malformed --database option.
  class DatabasePathError : public std::exception {
   public:
    const char* what() const noexcept override;
  };

  // Opens nothing until told to: with databaseURL that file, with opensDefaultDatabase the file
  // named by --database or the default library.
  NoteStore(NoteStoreEnvironment environment, std::optional<QUrl> databaseURL, bool opensDefaultDatabase,
            QObject* parent = nullptr);
  ~NoteStore() override;

  // The file named by "--database <path>" (two arguments); none without the option; throws
  // DatabasePathError for a repeated option or a malformed path.
  static std::optional<QUrl> explicitDatabaseURL(const QStringList& arguments);
  // The --database file when valid, else notes.vaskmere in GlimmerfoldNotes under the Application
  // Support folder (the temporary folder when there is none), which is created.
  static QUrl defaultDatabaseURL(const QStringList& arguments, const platform::ApplicationFolders& folders);
  // What a newly opened database holds when it has no notes at all.
  struct InitialContents {
    std::optional<QString> legacyDirectory;  // import from there or seed the welcome note; none: stay empty
  };
  // Opens url at once in place of the open library, without the drain reopen runs first: a new
  // generation, so that work still under way for the old library ends as stale. Without
  // initialContents, what url's folder holds decides them (its legacy import at start-up).
  void openDatabase(const QUrl& url, std::optional<InitialContents> initialContents = std::nullopt);
  // Opens the --database file of the process arguments, else the default library (importing a
  // legacy library or seeding the welcome note the first time); a malformed option becomes the
  // start-up error and opens nothing. What the constructor does with opensDefaultDatabase.
  void openDefaultDatabase();

  // The list of notes, its selection and search.
  NotesListModel& list() { return list_; }
  const NotesListModel& list() const { return list_; }
  // Links to notes from outside, followed once the library is loaded.
  NoteLinkRouter& links() { return links_; }
  const NoteLinkRouter& links() const { return links_; }
  // The library's failure, a running recovery and the last restore.
  LibraryRecoveryModel& recovery() { return recovery_; }
  const LibraryRecoveryModel& recovery() const { return recovery_; }
  // Saving, committing, the chain of database jobs and which notes are written.
  NotePersistence& persistence() { return persistence_; }
  const NotePersistence& persistence() const { return persistence_; }

  // Published state.
  const CommitList& commits() const { return commits_; }
  const OptionalMessage& lastError() const { return lastError_; }
  QString engineLabel() const { return engineLabel_; }
  bool isDatabaseReady() const { return isDatabaseReady_; }
  quint64 archiveRevision() const { return archiveRevision_; }
  QUuid archiveContext() const { return archiveContext_; }
  bool showHistory() const { return showHistory_; }
  void setShowHistory(bool show);

  // The error slots behind lastError, one per source of failure. setError puts message in owner's
  // slot (recording owner's analytics error) and clearError empties it; either publishes the newest
  // message still set.
  const ErrorSlots& errorSlots() const { return errors_; }
  void setError(std::string message, const ErrorOwner& owner, std::optional<AnalyticsError> analyticsError = {});
  void clearError(const ErrorOwner& owner) override;
  // A failure of one of the store's operations: logged, put in owner's slot as "prefix: description",
  // and recorded as a library failure when it is one of the open library's file, or of termination.
  void report(const std::exception_ptr& error, std::string_view prefix, const ErrorOwner& owner) override;

  // The open library as the persistence reads it: its generation (raised whenever the store lets go
  // of a library or a recovery quiesces it), the task of its load, whether the load completed and
  // whether a reload of it is pending.
  std::uint64_t generation() const override { return databaseGeneration_; }
  platform::SharedTask<> loadTask() const override { return initializationTask_; }
  bool isLoaded() const override { return initialLoadComplete_; }
  bool isReloading() const override { return syncReload_.has_value(); }
  // The pending reload's load failed: its notes stay on screen and only its own file may reopen.
  bool reloadFailed() const { return syncReload_ && syncReload_->failed; }

  // Unpublished state the shell and the editor read or set.
  const std::optional<QUrl>& databaseURL() const { return databaseURL_; }
  const document::Uuid& editingContext() const { return editingContext_; }
  // A new editing context: writes through the bindings handed out so far are dropped. The first step
  // of discarding the working set.
  void renewEditingContext();
  // A new archive context: archive rows read under the old one no longer answer for the library.
  void renewArchiveContext();
  std::function<void()> onLocalEdit;
  std::function<void()> onSyncCommit;

  // Editing.
  bool canArchive(const document::Uuid& id) const;
  bool canEditLibrary() const;
  bool updateDocument(const document::Uuid& id, const document::SemanticDocument& document,
                      const std::optional<document::Uuid>& context);
  std::optional<NoteBinding> binding(const document::Uuid& id);
  document::Uuid newNote(document::Note note, bool selecting);
  bool recoverDiscardedDraft(const document::Uuid& id, const document::SemanticDocument& document);
  // Replaces the list as the store's own bulk changes do: nothing is saved, retired or reported as
  // a local edit, as for notes the library already holds.
  void setNotesQuietly(NoteList notes);
  // Retires the written notes of ids that are empty, not on their way out and, unless
  // includingSelection, not selected; with expected, only those still as expected says. What the
  // store runs when the selection leaves a note and after a load.
  void retireEmptyNotes(std::vector<document::Uuid> ids, std::optional<ExpectedNotes> expected, bool includingSelection);

  // Archive and restore. Archives those of ids that are live, in order, once each; via names the
  // command for analytics (none records nothing).
  void deleteNotes(const std::vector<document::Uuid>& ids, std::optional<AnalyticsArchiveVia> via);
  // Brings an archived note back; completion(true) once it is live again. expectedContext, when
  // given, must still be the archive context the caller read the row under.
  void restore(const document::ArchivedNote& archived, std::optional<QUuid> expectedContext,
               std::function<void(bool)> completion);

  // The archive pane's reads. The archived rows, newest archive first, live notes left out; throws
  // platform::CancelledError when the library changed, is unusable or token was cancelled.
  QCoro::Task<std::vector<document::ArchivedNote>> readArchivedNotes(platform::CancellationToken token = {});
  // The last document with text of each of ids that has one; empty on every failure. One lookup
  // runs at a time; cancelling token cancels the worker's read.
  using FallbackDocuments = NoteDatabaseWorker::FallbackDocuments;
  QCoro::Task<FallbackDocuments> fallbackDocuments(std::vector<document::Uuid> ids,
                                                   platform::CancellationToken token = {});

  // Committing outside the persistence's own saves and commits.
  void refreshCommits();
  // Commits the edits at quit; completion(true) lets the application terminate.
  void flushForTermination(std::string message, bool retiringSelection, std::function<void(bool)> completion);
  // Commits outside the chain after everything queued before it; the head's hash, none when no
  // library is usable. A reload that failed is reopened first.
  QCoro::Task<std::optional<std::string>> checkpoint(std::string message) override;

  // Database switching. drain checkpoints and lets go of the open library; with
  // preservingPresentation a ready store records a reload that keeps its notes on screen, without
  // it the list, selection, commits and errors are cleared. reopen opens databaseURL and returns
  // once its load completed; it throws AccountDatabaseCoordinatorFailure::incompatibleIncomingDatabase
  // when the load did not complete, or when a failed reload of another file is pending.
  QCoro::Task<void> drain(bool preservingPresentation) override;
  QCoro::Task<void> reopen(QUrl databaseURL) override;

  // Library recovery and backups (library_backups.cpp and the recovery operations' files). Every
  // operation runs on the main thread; the restores and the retry need a failure recorded first and
  // refuse while another one runs.
  // Backs up the library of registry's folder from now on; a given scheduler replaces the store's.
  void configureLibraryBackups(std::shared_ptr<AccountRegistry> registry,
                               std::unique_ptr<LibraryBackupScheduler> scheduler = {});
  // What the application's backups do after every saved change: find the open library's source in
  // the registry and count one change of its schedule (nothing while backups are held back).
  void trackSavedLibraryChange();
  // Recomputes a due backup's wait (the application became active, the computer woke).
  void catchUpLibraryBackups();
  // The process is ending: the check of the published backup that a first saved change starts, which
  // reads the whole backup, ends where it stands instead of holding the exit back. For good.
  void abandonLibraryBackupLookups();
  QCoro::Task<void> refreshLibraryDiagnosis();
  QCoro::Task<LibraryRestoreProposal> prepareLocalLibraryRestore();
  QCoro::Task<LibraryBackupSource> currentLibraryRecoverySource();
  void cancelLibraryRestore(const LibraryRestoreProposal& proposal);
  QCoro::Task<LibraryRestoration> restoreLocalLibrary(LibraryRestoreConsent consent,
                                                      std::shared_ptr<LibraryRecoveryStorage> storage,
                                                      std::shared_ptr<LibraryRecoveryCoordinator> coordinator);
  // A cancelled token ends the preparation once the download is back, the copy discarded.
  QCoro::Task<LibraryRemoteRestoreProposal> prepareRemoteLibraryRestore(APISession session,
                                                                        std::shared_ptr<LibraryRecoveryCoordinator> coordinator,
                                                                        platform::CancellationToken cancel = {});
  QCoro::Task<void> cancelRemoteLibraryRestore(LibraryRemoteRestoreProposal proposal,
                                               std::shared_ptr<LibraryRecoveryCoordinator> coordinator);
  QCoro::Task<LibraryRestoration> restoreRemoteLibrary(LibraryRemoteRestoreConsent consent, APISession session,
                                                       std::shared_ptr<LibraryRecoveryCoordinator> coordinator,
                                                       std::shared_ptr<LibraryRecoveryStorage> storage);
  QCoro::Task<void> retryLibraryOpen(std::shared_ptr<LibraryRecoveryCoordinator> coordinator);
  // Publishes error, a failure of the library at url, as the recovery issue and holds backups back:
  // what the store does whenever its library fails, for a failure found outside it as well.
  void recordLibraryFailure(const std::exception_ptr& error, const QUrl& url);
  // The restore a consent may install now: the last proposal prepared, none once it ran, was
  // cancelled or went stale.
  const std::optional<document::Uuid>& preparedLibraryRestoreID() const { return preparedLibraryRestoreID_; }
  // A restore was installed but its activation did not finish; the next retry finishes it.
  bool hasPendingLibraryActivation() const { return pendingLibraryActivation_.has_value(); }
  // The open library's backup schedule (a capture it runs keeps the library from being collected),
  // and whether backups are held back.
  LibraryBackupScheduler& backupScheduler() { return *backupScheduler_; }
  const LibraryBackupScheduler& backupScheduler() const { return *backupScheduler_; }
  const LibraryBackupHold& backupHold() const { return backupHold_; }
  // Brings saving, backups, the open and the reads of the open library to rest; its database, if any.
  QCoro::Task<std::shared_ptr<NoteStoreDatabase>> quiesceForLibraryRecovery();
  // Start-up restore: chooses the requested library (databaseURL, else notes.vaskmere in root, else
  // the --database file, else the default library), sets up the account registry in its folder,
  // finishes library restores installed before a crash or quit, drops an account switch that never
  // finished and opens the registry's active library. With importsLegacy or a root, and no file
  // named by the caller or the command line, a new library imports its folder's legacy notes. A
  // vanished library file is replaced by a new one only on a fresh start. Never throws: failures
  // are recorded as a library failure and shown in the start-up error. Returns at once when the
  // library is ready; a call while one runs waits for that one.
  QCoro::Task<void> restoreCurrentLocalDatabase(std::optional<QUrl> databaseURL, bool importsLegacy,
                                                std::optional<QUrl> root);
  // The library file that, opened without initial contents, imports the legacy library of its folder;
  // none unless a start-up that asked for the import chose the file itself.
  struct AnonymousMigration {
    QUrl target;
    QString legacyDirectory;
  };
  const std::optional<AnonymousMigration>& anonymousMigration() const { return originalAnonymousMigration_; }
  // The error behind the published library failure; none once the library is usable again.
  const std::exception_ptr& libraryFailureCause() const { return libraryFailureCause_; }

 signals:
  void commitsChanged();
  void lastErrorChanged();
  void engineLabelChanged();
  void isDatabaseReadyChanged();
  void archiveRevisionChanged();
  void archiveContextChanged();
  void showHistoryChanged();

 private:
  using DatabaseTask = NotePersistence::DatabaseTask;
  using State = NoteStoreDatabase::State;

  // The checkpoint that commits the open library's edits before another library takes its place.
  static constexpr const char* kActivationCheckpointMessage = "Checkpoint before account activation";

  // A reload of the open library that keeps the presented notes: the notes as they were shown,
  // and whether its load failed.
  struct SyncReload {
    QUrl url;
    NoteListSnapshot baseline;
    bool failed = false;
  };
  // Work held back while a reload is pending: run after the reload's load, or, when the list is
  // emptied without running, unanswered tells whoever waits for it.
  struct DeferredPersistence {
    std::function<void()> run;
    std::function<void()> unanswered;
  };

  // Start-up (note_store.cpp).
  static QCoro::Task<std::shared_ptr<NoteStoreDatabase>> openWorker(QPointer<NoteStore> self, NoteStoreDatabaseOpener opener,
                                                                    std::string path, std::uint64_t generation);
  document::NoteTime now() const;
  void setCommits(CommitList commits);
  void setEngineLabel(QString label);
  void setDatabaseReady(bool ready);
  void raiseArchiveRevision();
  // The list's observer. A real change of notes (not while the store replaces its notes itself)
  // raises the revision, tells onLocalEdit and has the persistence schedule a save; leaving a note
  // that is empty drops it when it was never written and retires it when it was.
  void notesEntering(const NoteListSnapshot& incoming) override;
  void notesWritten(const NoteListSnapshot& old) override;
  void selectionWritten(const OptionalNoteID& old) override;

  // Error slots and library failures (error_reporting.cpp).
  void clearErrors(const std::vector<document::Uuid>& ids);
  std::optional<QUrl> libraryFileURL() const;

  // The persistence's library (persistence_library.cpp).
  DatabaseTask openTask() const override { return databaseOpenTask_; }
  void savedLibraryChanged() override;
  std::optional<std::string> headCommit() const override;
  void committed(const State& state, const std::optional<std::string>& previousHead) override;
  void idleAfterCommit() override;

  // Library recovery and backups (library_backups.cpp and the recovery files).
  struct PendingLibraryActivation {
    LibraryRestoration restoration;
    LibraryBackupSource source;
    LibraryCorruption kind;
    AnalyticsRecoveryOutcome outcome;
  };
  // Installs a replacement: given the open database (none when it never opened), the damage, the
  // registry and the restore storage.
  using LibraryRestoreOperation = std::function<QCoro::Task<LibraryRestoration>(
      std::shared_ptr<NoteStoreDatabase>, LibraryCorruption, AccountRegistry&, LibraryRecoveryStorage&)>;
  // Finds the open library's source and starts or nudges its schedule.
  static QCoro::Task<void> followBackupSource(QPointer<NoteStore> self, std::shared_ptr<AccountRegistry> registry,
                                              std::shared_ptr<LibraryBackupStorage> storage, QUrl url,
                                              std::uint64_t generation, platform::CancellationToken cancel);
  // The scheduled operation: one backup of source while the store exists.
  static QCoro::Task<void> runScheduledBackup(QPointer<NoteStore> self, LibraryBackupSource source,
                                              std::shared_ptr<LibraryBackupStorage> storage,
                                              std::shared_ptr<AccountRegistry> registry,
                                              platform::CancellationToken cancel);
  // Whether a finished capture may still be published.
  static QCoro::Task<bool> backupStillCurrent(QPointer<NoteStore> self, LibraryBackupSource source,
                                              std::uint64_t generation, std::shared_ptr<AccountRegistry> registry);
  QCoro::Task<void> backUpLibrary(LibraryBackupSource source, std::shared_ptr<LibraryBackupStorage> storage,
                                  std::shared_ptr<AccountRegistry> registry, platform::CancellationToken cancel);
  bool backupIsCurrent(const LibraryBackupSource& source, std::uint64_t generation) const;
  QCoro::Task<LibraryRestoration> activateLibraryReplacement(document::Uuid id, document::Uuid incident,
                                                             std::uint64_t generation, LibraryBackupSource source,
                                                             AnalyticsRecoveryOutcome outcome,
                                                             std::shared_ptr<LibraryRecoveryStorage> storage,
                                                             LibraryRestoreOperation operation);
  QCoro::Task<void> closeLibrarySource(std::shared_ptr<NoteStoreDatabase> database);
  void resetLibraryWorkingSet();
  QCoro::Task<void> retryOpen();

  // Database switching (database_switching.cpp).
  void defer(std::function<void()> run, std::function<void()> unanswered) override;
  void runDeferredPersistence();
  void discardDeferredPersistence();
  void clearPresentation();

  // A bound note's write, made while the binding's library and editing context are still the store's.
  void writeBound(const document::Note& note);

  // Empty-note retirement (retirement.cpp).
  void discardEmptyNote(const OptionalNoteID& id);
  bool isRetirable(const document::Note& note, bool includingSelection) const;
  void applyRetirement(const NoteRetirement& retirement, const std::vector<document::Uuid>& taken, CommitList commits);

  // Archive and restore (archiving.cpp).
  void applyArchive(const std::vector<document::Uuid>& targets, const SharedNotes& content,
                    std::optional<AnalyticsArchiveVia> via, bool archived, bool uncommitted);
  void applyRestore(document::Note note, bool restored, bool uncommitted);

  // Start-up restore (startup_restore.cpp).
  QCoro::Task<void> runStartupRestore(std::optional<QUrl> databaseURL, bool importsLegacy, std::optional<QUrl> root);
  InitialContents initialContentsOf(const QUrl& target) const;
  void recordStartupFailure(const std::exception_ptr& error, const std::optional<QUrl>& url);
  std::exception_ptr startupFailureCause(const std::exception_ptr& error, const QUrl& url) const;
  std::optional<AnonymousMigration> originalAnonymousMigration_;
  platform::SharedTask<> startupRestore_;
  LibraryValidator validateLibrary_;

  // Archive reads (archive_reads.cpp).
  struct FallbackLookup {
    std::uint64_t id = 0;
    platform::SharedTask<FallbackDocuments> task;
    std::shared_ptr<platform::CancellationSource> cancellation;
  };
  // Waits for the initial load and the last queued job.
  static QCoro::Task<void> awaitQueuedWrites(QPointer<NoteStore> self);
  // The open library after every queued write, or none when it changed, is unusable or token fired.
  static QCoro::Task<std::shared_ptr<NoteStoreDatabase>> currentDatabase(QPointer<NoteStore> self,
                                                                         std::uint64_t generation,
                                                                         platform::CancellationToken token);
  void cancelFallbackLookup();

  // Initial load (initial_load.cpp).
  static QCoro::Task<void> loadInitialState(QPointer<NoteStore> self, std::uint64_t generation, DatabaseTask openTask,
                                            InitialContents initialContents);
  // Publishes loaded's list and the rest of state; the notes published blank.
  ExpectedNotes applyInitial(const State& state, LoadedNotes loaded);
  // applyInitial, the store ready, then finishLoad.
  void completeLoad(const State& state, LoadedNotes loaded, std::uint64_t generation);
  // After a load: retires the notes published blank unless they changed since.
  void finishLoad(std::uint64_t generation, ExpectedNotes blank);
  void recordLoadFailure(const std::exception_ptr& error);
  // The reload's load: writes the edits made since the drain, reloads until no edit came in
  // meanwhile, then applies the reloaded state and runs the held work.
  static QCoro::Task<void> finishSyncReload(QPointer<NoteStore> self, std::uint64_t generation,
                                            std::shared_ptr<NoteStoreDatabase> database);
  // The persistable notes; while a reload is pending only those that differ from the notes shown
  // when it began.
  SharedNotes persistableChanges() const;
  void applySyncReload(const State& state);
  // first, each note of second in place of first's note of its id or after them.
  static NoteListSnapshot merge(const SharedNotes& first, const NoteListSnapshot& second);

  // Commits (commits.cpp).
  static QCoro::Task<void> flush(QPointer<NoteStore> self, std::string message, bool retiringSelection,
                                 std::function<void(bool)> completion);

  // Library compaction (library_compaction_moments.cpp).
  LibraryCompaction::Conditions compactionConditions() const;
  // Collects the open library on its worker when the moment allows and the rule finds it grown.
  static QCoro::Task<void> compactLibrary(QPointer<NoteStore> self, LibraryCompaction::Moment moment);

  Analytics& analytics_;
  std::unique_ptr<platform::Clock> ownClock_;  // when none is injected
  platform::Clock* clock_;
  std::function<document::NoteTime()> wallClock_;
  NoteStoreDatabaseOpener opener_;
  std::shared_ptr<LibraryBackupHandOver> backups_;
  QStringList arguments_;
  platform::ApplicationFolders folders_;

  NotesListModel list_;
  NoteLinkRouter links_;
  LibraryRecoveryModel recovery_;
  NotePersistence persistence_;
  CommitList commits_;
  OptionalMessage lastError_;
  QString engineLabel_ = QStringLiteral("Opening database…");
  bool isDatabaseReady_ = false;
  quint64 archiveRevision_ = 0;
  QUuid archiveContext_ = QUuid::createUuid();
  bool showHistory_ = false;

  LibraryCompaction compaction_;
  LibraryBackupHold backupHold_;
  std::optional<document::Uuid> preparedLibraryRestoreID_;
  std::exception_ptr libraryOpenFailure_;
  std::exception_ptr libraryFailureCause_;
  document::Uuid editingContext_;
  std::unique_ptr<LibraryBackupScheduler> backupScheduler_;
  std::optional<QUrl> databaseURL_;
  DatabaseTask databaseOpenTask_;
  platform::SharedTask<> initializationTask_;
  bool suppressSave_ = false;
  std::uint64_t notesRevision_ = 0;
  bool initialLoadComplete_ = false;
  std::uint64_t databaseGeneration_ = 0;
  std::unordered_map<document::Uuid, document::NoteTime> discardedDraftCreationDates_;
  ErrorSlots errors_;
  std::optional<FallbackLookup> fallbackLookup_;
  std::optional<SyncReload> syncReload_;
  std::vector<DeferredPersistence> deferredPersistence_;
  std::uint64_t fallbackLookupCount_ = 0;

  // Library recovery and backups.
  std::shared_ptr<AccountRegistry> backupRegistry_;
  std::shared_ptr<LibraryBackupStorage> backupStorage_;
  std::optional<LibraryBackupSource> backupSource_;
  std::optional<std::string> backupFingerprint_;
  platform::CancellationSource backupLookups_;
  std::optional<PendingLibraryActivation> pendingLibraryActivation_;
};

}  // namespace pallimer

