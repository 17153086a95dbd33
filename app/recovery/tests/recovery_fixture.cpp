/*
 * Runs note stores on real library files in a temporary folder, with a fake clock and with
 * failures injected in front of the database. Each store that openStore makes wraps the real
 * worker in a database that consults one shared injection, so a test can arm a failure while the
 * store is open. Notes are saved, backups awaited and the file damaged in that order, and a store
 * must be closed and settled before its file is changed from outside. The readers at the end look
 * at the accepted backup on disk, not at the store's own state.
 */
#include "recovery_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/tests/library_fixture.h"
#include "app/library_backup/note_database_failure.h"
#include "app/note_store/fresh_note_id.h"
#include "platform/testing/await_blocking.h"
#include "platform/async/next_turn.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {
namespace {

// SQLite's result code SQLITE_FULL, which goes with the message used in diskFull.
constexpr int kSqliteFull = 13;

// Waits for one turn before it throws, so the error reaches the caller later, as a result from a
// worker would, and is not already in the task when the call returns.
template <typename T>
QCoro::Task<T> failing(std::exception_ptr error) {
  co_await platform::NextTurn{};
  std::rethrow_exception(error);
}

// The real worker, with the injection's failures in front of its operations: a failed call never
// reaches the file.
class InjectingDatabase final : public NoteStoreDatabase {
 public:
  // The injection is shared with the fixture, not copied, so what a test arms later still takes
  // effect here.
  InjectingDatabase(std::shared_ptr<NoteStoreDatabase> inner, std::shared_ptr<Injection> injection)
      : inner_(std::move(inner)), injection_(std::move(injection)) {}

// The failure is checked before the call expression is evaluated, so a failed operation neither
// starts the inner one nor moves its arguments. A type passed here must not have a comma outside
// parentheses, which the preprocessor would take as the end of the argument.
#define PALLIMER_INJECTED(type, name, call)      \
  if (const std::exception_ptr error = due(name)) \
    return failing<type>(error);                 \
  return call;

  QCoro::Task<State> loadState() override { PALLIMER_INJECTED(State, "load", inner_->loadState()) }
  QCoro::Task<State> commitInitialContents(std::vector<document::Note> notes, std::string message) override {
    PALLIMER_INJECTED(State, "commitInitial", inner_->commitInitialContents(std::move(notes), std::move(message)))
  }
  QCoro::Task<bool> save(std::vector<document::Note> notes, bool preservingExisting) override {
    PALLIMER_INJECTED(bool, "save", inner_->save(std::move(notes), preservingExisting))
  }
  QCoro::Task<State> commit(std::vector<document::Note> notes, std::string message, bool preservingExisting) override {
    PALLIMER_INJECTED(State, "commit", inner_->commit(std::move(notes), std::move(message), preservingExisting))
  }
  QCoro::Task<std::vector<NoteCommit>> commits() override {
    PALLIMER_INJECTED(std::vector<NoteCommit>, "commits", inner_->commits())
  }
  QCoro::Task<std::optional<std::string>> checkpoint(std::string message) override {
    PALLIMER_INJECTED(std::optional<std::string>, "checkpoint", inner_->checkpoint(std::move(message)))
  }
  QCoro::Task<bool> hasCompletedLegacyImport() override {
    PALLIMER_INJECTED(bool, "legacy", inner_->hasCompletedLegacyImport())
  }
  QCoro::Task<bool> hasUncommittedChanges() override {
    PALLIMER_INJECTED(bool, "uncommitted", inner_->hasUncommittedChanges())
  }
  QCoro::Task<bool> archive(std::vector<document::Uuid> ids, std::string message,
                            std::vector<document::Note> content) override {
    PALLIMER_INJECTED(bool, "archive", inner_->archive(std::move(ids), std::move(message), std::move(content)))
  }
  QCoro::Task<bool> restore(std::vector<document::Uuid> ids, std::string message) override {
    PALLIMER_INJECTED(bool, "restore", inner_->restore(std::move(ids), std::move(message)))
  }
  QCoro::Task<std::optional<document::Note>> activeNote(document::Uuid id) override {
    PALLIMER_INJECTED(std::optional<document::Note>, "activeNote", inner_->activeNote(id))
  }
  QCoro::Task<std::vector<document::ArchivedNote>> archivedNotes(std::unordered_set<document::Uuid> excluding) override {
    PALLIMER_INJECTED(std::vector<document::ArchivedNote>, "archivedNotes", inner_->archivedNotes(std::move(excluding)))
  }
  QCoro::Task<NoteDatabaseWorker::FallbackDocuments> fallbackDocuments(std::vector<document::Uuid> ids,
                                                                       platform::CancellationToken token) override {
    PALLIMER_INJECTED(NoteDatabaseWorker::FallbackDocuments, "fallback",
                      inner_->fallbackDocuments(std::move(ids), std::move(token)))
  }
  QCoro::Task<NoteRetirement> retire(std::vector<document::Uuid> ids, std::string message,
                                     std::vector<document::Note> content) override {
    PALLIMER_INJECTED(NoteRetirement, "retire", inner_->retire(std::move(ids), std::move(message), std::move(content)))
  }
  QCoro::Task<std::string> recoveryFingerprint() override {
    PALLIMER_INJECTED(std::string, "fingerprint", inner_->recoveryFingerprint())
  }
  QCoro::Task<LibrarySnapshot> recoverySnapshot(QUrl destination) override {
    PALLIMER_INJECTED(LibrarySnapshot, "snapshot", inner_->recoverySnapshot(std::move(destination)))
  }
  // Passed straight on: no injection applies to this operation.
  QCoro::Task<void> awaitRecoveryReads() override { return inner_->awaitRecoveryReads(); }
  QCoro::Task<void> closeForLibraryRecovery() override {
    PALLIMER_INJECTED(void, "close", inner_->closeForLibraryRecovery())
  }
#undef PALLIMER_INJECTED

 private:
  // The armed name is matched as a prefix: "commit" also catches "commitInitial" and "commits", so
  // with times at 1 whichever comes first fails. An empty name has to be ruled out first, since it
  // is a prefix of every name.
  std::exception_ptr due(std::string_view name) {
    if (injection_->call.empty() || !name.starts_with(injection_->call)) return nullptr;
    // The hook runs before the count is read, so it also works with times at 0, where the
    // operation then goes ahead, and it runs on each matching call.
    if (injection_->before) injection_->before();
    if (injection_->times == 0) return nullptr;
    --injection_->times;
    return injection_->error;
  }

  std::shared_ptr<NoteStoreDatabase> inner_;
  std::shared_ptr<Injection> injection_;
};

// The parameters are taken by value because the coroutine may outlive the call that started it.
// Unlike the operations, "open" must match exactly and does not run the hook; when it fails, the
// real opener is not called.
QCoro::Task<std::shared_ptr<NoteStoreDatabase>> openInjecting(NoteStoreDatabaseOpener opener,
                                                              std::shared_ptr<Injection> injection, std::string path) {
  if (injection->call == "open" && injection->times > 0) {
    --injection->times;
    std::rethrow_exception(injection->error);
  }
  std::shared_ptr<NoteStoreDatabase> inner = co_await opener(std::move(path));
  co_return std::make_shared<InjectingDatabase>(std::move(inner), std::move(injection));
}

}  // namespace

std::exception_ptr diskFull() {
  return std::make_exception_ptr(NoteDatabaseFailure(NoteDatabaseFailure::Sqlite{kSqliteFull, "database or disk is full"}));
}

std::exception_ptr noteIdentityDamage() {
  return std::make_exception_ptr(
      LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity)));
}

// Gives one note the id 'bad', which is not a UUID, so the next open finds a noteIdentity
// corruption. A second call finds that row and changes nothing, so it damages no further note.
void damageBySQL(const QString& path) {
  LibraryConnection connection(path);
  if (connection.value("SELECT count(*) FROM notes WHERE id = 'bad'") != "0") return;
  const std::string id = connection.value("SELECT id FROM notes LIMIT 1");
  connection.exec("UPDATE notes SET id = 'bad' WHERE id = '" + id + "'");
}

// Zeroes the middle of the file and keeps its head and its last 169 bytes. With 20000 bytes it
// starts at 4096 and writes 15735 zeros; with 4265 bytes the half is smaller, so it starts at 2048
// and writes 2048.
void zeroBytes(const QString& path) {
  QFile file(path);
  // ReadWrite opens the file without truncating it, so the bytes outside the zeroed range survive.
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  constexpr qint64 kLastRecord = 169;  // a root record of the engine's log
  const qint64 size = file.size();
  const qint64 from = std::min<qint64>(4096, (size - kLastRecord) / 2);
  // Stops for a file of 169 bytes or fewer, which has no middle to overwrite.
  ASSERT_GT(size - kLastRecord, from);
  file.seek(from);
  file.write(QByteArray(size - from - kLastRecord, '\0'));
}

RecoveryFixture::RecoveryFixture() {
  platform::testing::coreApplication();
  // Symbolic links in the temporary path are resolved first, so that the live path, its URL and
  // the registry all start from one spelling.
  libraryFolder = QFileInfo(folder.path()).canonicalFilePath();
  live = libraryFolder + "/notes.vaskmere";
  liveURL = QUrl::fromLocalFile(live);
  registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
}

// Lets work left over from closed stores finish while the folder, the registry and the harness
// still exist, since members are destroyed after this body.
RecoveryFixture::~RecoveryFixture() { settle(); }

// Returns once the store is either ready or has a recovery issue; the caller has to check which.
// If neither comes, the test is marked as failed but the store is still returned. The clock
// function refers to the fixture, so a store must not outlive it.
std::unique_ptr<NoteStore> RecoveryFixture::openStore() {
  NoteStoreDatabaseOpener real = noteDatabaseWorkerOpener();
  NoteStoreEnvironment environment =
      harness.environment([real, injection = injection](std::string path) { return openInjecting(real, injection, path); });
  environment.now = [this] { return wall; };
  environment.backups = std::make_shared<NoteStoreLibraryBackups>();
  auto store = std::make_unique<NoteStore>(std::move(environment), liveURL, false);
  NoteStore* opened = store.get();
  waitFor([opened] { return opened->isDatabaseReady() || opened->recovery().libraryRecoveryIssue().has_value(); });
  return store;
}

void RecoveryFixture::addNote(NoteStore& store, std::string_view text) {
  document::Note note = textNote(text);
  note.id = freshNoteID();  // as the notes window makes them: the later note goes first
  // Kept aside because the note is moved into the store on the next line, and the wait below needs
  // its id.
  const document::Uuid id = note.id;
  store.newNote(std::move(note), false);
  harness.advance(600);
  // Saved once the store's save job has come back from the worker.
  waitFor([&store, id] { return store.persistence().written().persisted().contains(id); });
}

void RecoveryFixture::configureBackups(NoteStore& store, bool startsBackups) {
  store.configureLibraryBackups(registry);
  settle();
  // A damaged store is configured with false, so that this does not wait for a backup to become
  // due.
  if (startsBackups) waitForBackupDue(store);
}

// Leaves a damaged file whose backup is one note behind: "kept" is in both, "lost" only in the
// live file.
void RecoveryFixture::damageAfterBackup() {
  {
    auto first = openStore();
    addNote(*first, "kept");
    configureBackups(*first);
    // Without this wait the first capture could run after "lost" was saved and hold both notes.
    waitFor([this] { return acceptedBackup().has_value(); });
    addNote(*first, "lost");
  }
  // The store is gone at the end of the block, and its remaining work is let finish before SQL
  // touches the file.
  settle();
  damageBySQL(live);
}

// Switches the library to an account through the registry's own steps: a staged library is
// written, a switch to it is begun and then finished. Afterwards live and liveURL name the
// account's file, so only stores opened later use it.
void RecoveryFixture::moveToAccount(const AccountRoute& route) {
  const std::optional<AccountRoute> routed = route;
  platform::testing::awaitBlocking(registry->ensureAccount(route.account, routed));
  const QUrl staged = platform::testing::awaitBlocking(registry->createStagingURL());
  writeVersion2Library(staged.toLocalFile(), 3);
  const std::optional<AccountKey> target = route.account;
  const std::optional<QUrl> candidate = staged;
  const std::optional<std::string> noCommit;
  const AccountSwitchJournal journal =
      platform::testing::awaitBlocking(registry->beginSwitch(target, candidate, noCommit, false, false));
  platform::testing::awaitBlocking(registry->finishSwitch(journal));
  liveURL = platform::testing::awaitBlocking(registry->databaseURL(target));
  live = liveURL.toLocalFile();
}

void RecoveryFixture::waitForBackupDue(NoteStore& store) {
  LibraryBackupScheduler& scheduler = store.backupScheduler();
  // A backup that has already started may no longer be pending, so running counts as well. This
  // says nothing about a backup being accepted; callers wait for that separately.
  ASSERT_TRUE(waitUntil([&] { return scheduler.hasPendingWork() || scheduler.isRunning(); }));
}

// Moves in steps of one second and settles after each, so that a timer set by the work of one step
// can still fire in a later one; advance(121) makes 121 such steps. The wall time goes first, so
// callbacks fired by the clock already read the new time.
void RecoveryFixture::advance(int seconds) {
  for (int second = 0; second < seconds; ++second) {
    wall += std::chrono::seconds(1);
    harness.clock.advance(std::chrono::seconds(1));
    settle();
  }
}

// Timers that are due now (a backup that starts at once) fire only when the fake clock moves.
void RecoveryFixture::waitFor(const std::function<bool()>& done) {
  ASSERT_TRUE(waitUntil([&] {
    harness.clock.advance(std::chrono::milliseconds(0));
    return done();
  }));
}

// The events gather in the harness for the whole test, so the count covers all stores opened so
// far and not just the last one.
int RecoveryFixture::recoveryEvents(LibraryCorruption kind, AnalyticsRecoveryOutcome outcome) const {
  const AnalyticsEvent expected = AnalyticsEvent::libraryRecovery(kind, outcome);
  return static_cast<int>(std::ranges::count(harness.sink->events, expected));
}

// Each text ends with a semicolon, in list order: a later note goes first, so "first" and then
// "second" give "second;first;". An empty list gives an empty string.
std::string RecoveryFixture::noteTexts(const NoteStore& store) const {
  std::string texts;
  for (const auto& note : store.list().notes()) texts += note.document.plainText() + ";";
  return texts;
}

QStringList RecoveryFixture::backupEntries() const {
  // Hidden entries are asked for so that names starting with a dot are not missed.
  QStringList entries = QDir(libraryFolder + "/.recovery").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  entries.removeAll("corrupted");
  return entries;
}

// Read while captures may be publishing: a capture swaps the backup's folder while this reads it, so
// a read that fails is tried again for a while; a backup that stays unreadable counts as none.
std::optional<LibraryBackupCopy> RecoveryFixture::acceptedBackup() const {
  LibraryBackupIdentity identity;
  // If the registry cannot name the backup's source, the answer is none at once; only the read of
  // the backup below is repeated.
  try {
    const AccountRegistrySnapshot snapshot = platform::testing::awaitBlocking(registry->load());
    identity = platform::testing::awaitBlocking(registry->backupSource(liveURL, snapshot)).identity;
  } catch (...) {
    return std::nullopt;
  }
  LibraryBackupStorage storage(libraryFolder + "/.recovery");
  // Measured in real time, since the fake clock does not move during this loop. Only an exception
  // leads to another try, after 5 milliseconds; a result is returned at once.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    try {
      return platform::testing::awaitBlocking(storage.accepted(identity));
    } catch (...) {
      if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// No backup gives nullopt, which differs from a backup without notes and never equals the ids of
// the live file.
std::optional<std::string> RecoveryFixture::backedUpNoteIDs() const {
  const std::optional<LibraryBackupCopy> backup = acceptedBackup();
  if (!backup) return std::nullopt;
  return testing::noteIDs(backup->databaseURL.toLocalFile());
}

// No accepted backup gives an empty string, so a test that waits for a change should first check
// that its starting value is not empty.
std::string RecoveryFixture::acceptedFingerprint() const {
  const std::optional<LibraryBackupCopy> backup = acceptedBackup();
  return backup ? backup->metadata.fingerprint : std::string();
}

}  // namespace pallimer::testing
