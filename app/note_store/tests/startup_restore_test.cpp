// The start-up restore on real folders under an Application Support folder ($XDG_DATA_HOME) of the
// test's own, with the real account registry and restore storage; the library on the real note
// database worker unless a case needs the fake one.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "app/account_state/account_registry.h"
#include "app/note_database/tests/library_fixture.h"
#include "app/note_store/error_description.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "platform/testing/await_blocking.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::Harness;
using testing::settle;
using testing::waitUntil;

// The text that a failed start-up puts before its cause; tests check that it is there and what
// follows it.
constexpr auto kPrefix = "Could not restore the notes database: ";

// An Application Support folder of the test's own (reached through a symbolic link when asked),
// and stores that start up in it.
struct StartupFolder {
  explicit StartupFolder(bool throughLink = false) {
    // The temporary folder may itself be reached through a link. Resolving it first lets tests
    // compare paths literally with the resolved ones the store reports.
    const QString real = QFileInfo(home.path()).canonicalFilePath() + "/data";
    QDir().mkpath(real);
    dataHome = real;
    if (throughLink) {
      dataHome = QFileInfo(home.path()).canonicalFilePath() + "/link";
      QFile::link(real, dataHome);
    }
    // Built on the real folder even when the store starts through the link, so the linked case
    // also checks that the store resolves its paths.
    library = real + "/GlimmerfoldNotes";
    libraryFile = library + "/notes.vaskmere";
  }

  NoteStoreEnvironment environment(QStringList arguments = {"app"}, NoteStoreDatabaseOpener opener = noteDatabaseWorkerOpener()) {
    auto environment = harness.environment(std::move(opener));
    environment.arguments = std::move(arguments);
    QProcessEnvironment variables;
    // The variable goes into an environment object of its own; the test process's environment is
    // not changed, so one test cannot redirect another.
    variables.insert("XDG_DATA_HOME", dataHome);
    environment.folders = platform::ApplicationFolders::fromEnvironment(variables);
    return environment;
  }
  std::unique_ptr<NoteStore> store(QStringList arguments = {"app"}, NoteStoreDatabaseOpener opener = noteDatabaseWorkerOpener(),
                                   LibraryValidator validate = {}) {
    auto made = environment(std::move(arguments), std::move(opener));
    made.validateLibrary = std::move(validate);
    // Made without a library URL, so which file to open is left to the start-up restore.
    return std::make_unique<NoteStore>(std::move(made), std::nullopt, false);
  }
  QUrl libraryURL() const { return QUrl::fromLocalFile(libraryFile); }
  // A new object on the default library's folder at each call. Tests use it to prepare the
  // registry before a start and to read the result back from disk.
  AccountRegistry registry() const { return AccountRegistry(QUrl::fromLocalFile(library)); }

  Harness harness;
  // Removes the folder when the fixture goes. Stores have to be gone by then, which holds in the
  // tests because they are declared after the fixture.
  QTemporaryDir home;
  QString dataHome;
  QString library;      // the default library's folder, links resolved
  QString libraryFile;  // the default library
};

// Runs the start-up restore as the notes window does, to its end.
void restore(NoteStore& store, std::optional<QUrl> databaseURL = std::nullopt) {
  bool finished = false;
  // The lambda captures nothing on purpose: its object dies at the end of this statement, while
  // parameters live in the coroutine's frame until it finishes. The store and the flag are
  // references to objects that outlast the wait below.
  [](NoteStore& store, std::optional<QUrl> databaseURL, bool& finished) -> QCoro::Task<void> {
    const std::optional<QUrl> root;
    co_await store.restoreCurrentLocalDatabase(databaseURL, true, root);
    finished = true;
  }(store, std::move(databaseURL), finished);
  // Waits for the coroutine, which can finish long after the call returned. A failed ASSERT leaves
  // only this helper, so callers still check the store's state themselves.
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  settle();
}

// Every entry below a folder with what tells a rewrite: inode, size and modification time.
std::map<std::string, std::tuple<ino_t, off_t, long, long>> treeState(const QString& folder) {
  std::map<std::string, std::tuple<ino_t, off_t, long, long>> state;
  // Hidden entries are included because folders such as .recovery start with a dot.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat status;
    // lstat describes a link itself and not its target. An entry that vanished since it was listed
    // is left out.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) continue;
    state[path.toStdString()] = {status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
  }
  return state;
}

// Counts the files renamed onto the registry file: each registry write is one.
class RegistryWrites {
 public:
  // Counting begins here, so create the object after preparing the registry and when its folder
  // already exists. The descriptor does not block; otherwise the read in count() would hang once
  // no event is left.
  explicit RegistryWrites(const QString& metadataFolder) : fd_(::inotify_init1(IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, QFile::encodeName(metadataFolder).constData(), IN_MOVED_TO);
  }
  ~RegistryWrites() { ::close(fd_); }
  // The total runs on between calls, since each call reads the events that have arrived and adds
  // them to the count.
  int count() {
    // Aligned for the event struct that the bytes are read as.
    alignas(inotify_event) char buffer[4096];
    // One read can return several events. The loop ends when the queue is empty, because the read
    // then fails with -1.
    for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Other files moved into the folder raise events too, so the name decides. It ends in a
        // null byte, which lets it be read as a C string.
        if (event->len > 0 && std::string(event->name) == AccountRegistryStore::kRegistryFileName) ++count_;
        // Events vary in length: the fixed part is followed by len bytes of name, padding
        // included.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

AccountKey accountKey(const char* user) { return AccountKey{"production", user}; }

// Makes the account active through a finished switch; its library file is then removed again.
QUrl activateAccountWithoutLibrary(AccountRegistry& registry) {
  const AccountKey account = accountKey("active");
  const std::optional<AccountRoute> noRoute;
  const AccountRecord record = awaitBlocking(registry.ensureAccount(account, noRoute));
  const QUrl url = awaitBlocking(registry.containedURL(record.databasePath));
  QDir().mkpath(QFileInfo(url.toLocalFile()).absolutePath());
  // Opening for writing creates an empty file, and the temporary QFile closes it at once. It
  // stands for the account's library while the switch is made.
  QFile(url.toLocalFile()).open(QIODevice::WriteOnly);
  const std::optional<AccountKey> target = account;
  const std::optional<QUrl> candidate;
  const std::optional<std::string> commit;
  // beginSwitch records the switch and finishSwitch completes it; only then is the account the
  // active one.
  const AccountSwitchJournal journal = awaitBlocking(registry.beginSwitch(target, candidate, commit, false, false));
  awaitBlocking(registry.finishSwitch(journal));
  // Removed last, so the registry goes on naming a library that is no longer there.
  QFile::remove(url.toLocalFile());
  return url;
}

// The default library's backup folder, as its first backup makes it; the library's URL.
QUrl makeBackupFolder(StartupFolder& folder) {
  AccountRegistry registry = folder.registry();
  const AccountRegistrySnapshot snapshot = awaitBlocking(registry.load());
  const QUrl url = folder.libraryURL();
  // The folder's name comes from the identity the registry gives this library, so it matches the
  // one a start-up looks for.
  const LibraryBackupSource source = awaitBlocking(registry.backupSource(url, snapshot));
  // Only the folder is made, with no backup in it and no library file beside it. Its existence is
  // the trace of an earlier library.
  QDir().mkpath(folder.library + "/.recovery/" + QString::fromStdString(source.identity.storageKey()));
  return url;
}

TEST(NoteStoreStartupRestore, AFreshFolderGetsANewLibraryThatTheNextStartOpensUnchanged) {
  struct Case {
    std::string name;
    bool legacySQLite;
    bool throughLink;  // the Application Support folder is a symbolic link
    std::string text;
    std::string seedCommit;
  };
  const Case cases[] = {
      {"welcome note", false, false, "Welcome to Pallimer", "Seed welcome note"},
      {"legacy notes", true, false, "from sqlite", "Import notes from SQLite prototype"},
      {"welcome note through a linked folder", false, true, "Welcome to Pallimer", "Seed welcome note"},
  };
  for (const Case& c : cases) {
    StartupFolder folder(c.throughLink);
    if (c.legacySQLite) {
      // No store has run yet, so the folder for the old database does not exist.
      QDir().mkpath(folder.library);
      testing::executeStockSQL(
          (folder.library + "/notes.sqlite3").toStdString(),
          "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at, updated_at);"
          "INSERT INTO notes VALUES ('00000000-0000-0000-0000-000000000001', 'from sqlite', 1700000000, 1700000001);");
    }
    // The old database has to be in place by now, because it decides whether the first start
    // imports notes or seeds the welcome note.
    auto store = folder.store();
    restore(*store);
    ASSERT_TRUE(store->isDatabaseReady()) << c.name << ": " << store->lastError().value_or("");
    EXPECT_TRUE(QFileInfo(folder.library + "/AccountSync").isDir()) << c.name;
    const auto migration = store->anonymousMigration();
    ASSERT_TRUE(migration) << c.name;
    EXPECT_EQ(migration->target, folder.libraryURL()) << c.name;
    EXPECT_EQ(migration->legacyDirectory, folder.library) << c.name;
    EXPECT_EQ(store->databaseURL(), folder.libraryURL()) << c.name;
    ASSERT_EQ(store->list().notes().size(), 1u) << c.name;
    EXPECT_EQ(store->list().notes().front().document.plainText(), c.text) << c.name;
    EXPECT_EQ(store->commits().front().message, c.seedCommit) << c.name;
    ASSERT_EQ(folder.harness.backups->registries.size(), 1u) << c.name;
    EXPECT_EQ(folder.harness.backups->registries.front()->layout().root(), folder.library) << c.name;
    EXPECT_FALSE(store->recovery().libraryRecoveryIssue()) << c.name;
    EXPECT_FALSE(store->recovery().lastLibraryRecovery()) << c.name;

    std::optional<bool> quit;
    // Finishes the pending writes, so the state recorded next is what the second start finds on
    // disk.
    store->flushForTermination("Edits on quit", true, [&](bool ok) { quit = ok; });
    ASSERT_TRUE(waitUntil([&] { return quit.has_value(); })) << c.name;
    // Read after the flush, which may itself add a commit.
    const NoteList shown = store->list().notes();
    const CommitList commits = store->commits();
    // Releases the library before a second store opens the same file, and before the registry
    // folder is recorded.
    store.reset();
    const auto registryFolder = treeState(folder.library + "/AccountSync");

    auto again = folder.store();
    restore(*again);
    ASSERT_TRUE(again->isDatabaseReady()) << c.name;
    EXPECT_EQ(again->databaseURL(), folder.libraryURL()) << c.name;
    EXPECT_EQ(again->list().notes(), shown) << c.name;
    EXPECT_EQ(again->commits(), commits) << c.name;  // nothing seeded or imported again
    // An ordinary later start only reads the registry; writing the same contents again would show
    // as a new inode or time.
    EXPECT_EQ(treeState(folder.library + "/AccountSync"), registryFolder) << c.name;
  }
}

TEST(NoteStoreStartupRestore, ADatabaseOptionPutsTheRegistryBesideThatFileWithoutMigration) {
  StartupFolder folder;
  // The folder "elsewhere" does not exist yet, so the start has to create it.
  const QString file = folder.dataHome + "/elsewhere/custom.vaskmere";
  auto store = folder.store({"app", "--database", file});
  restore(*store);
  ASSERT_TRUE(store->isDatabaseReady()) << store->lastError().value_or("");
  EXPECT_EQ(store->databaseURL(), QUrl::fromLocalFile(file));
  EXPECT_FALSE(store->anonymousMigration());
  EXPECT_TRUE(store->list().notes().empty());  // no welcome note: an explicit file is not the default library
  ASSERT_EQ(folder.harness.backups->registries.size(), 1u);
  const AccountRegistry& registry = *folder.harness.backups->registries.front();
  EXPECT_EQ(registry.layout().root(), folder.dataHome + "/elsewhere");
  // The registry stores the path relative to its root, and the root is the file's own folder, so
  // only the file name remains.
  EXPECT_EQ(registry.layout().originalAnonymousDatabasePath(), "custom.vaskmere");
  EXPECT_TRUE(QFileInfo(registry.layout().metadataDirectory()).isDir());
  // With a file named on the command line, not even the default library's folder is created.
  EXPECT_FALSE(QFileInfo::exists(folder.library));
}

TEST(NoteStoreStartupRestore, AReadyStoreOrAMalformedOptionOpensNothingNew) {
  StartupFolder folder;
  // The fake opener counts its opens, which the check after the second start relies on.
  auto environment = folder.environment({"app"}, folder.harness.fake.opener());
  NoteStore ready(std::move(environment), QUrl::fromLocalFile(folder.dataHome + "/ready.vaskmere"), false);
  settle();
  ASSERT_TRUE(ready.isDatabaseReady());
  restore(ready);
  EXPECT_EQ(ready.databaseURL(), QUrl::fromLocalFile(folder.dataHome + "/ready.vaskmere"));
  // The one open is the constructor's; the restore found the store ready and left it alone.
  EXPECT_EQ(folder.harness.fake.opens, 1);

  // The option is there but its value is empty, which counts as malformed and does not fall back
  // to the default library.
  auto malformed = folder.store({"app", "--database", ""});
  restore(*malformed);
  EXPECT_EQ(malformed->lastError(),
            "Could not restore the notes database: Invalid --database option: provide one database file path.");
  // The mistake is in the command line and no library has failed, so the user gets a message but
  // is not sent to recovery.
  EXPECT_FALSE(malformed->recovery().libraryRecoveryIssue());
  EXPECT_FALSE(malformed->databaseURL());
  EXPECT_FALSE(malformed->isDatabaseReady());
  EXPECT_EQ(folder.harness.errorEvents(AnalyticsError::storeStartupFailed), 1);

  // Neither loaded a registry.
  EXPECT_TRUE(folder.harness.backups->registries.empty());
  EXPECT_FALSE(QFileInfo::exists(folder.library));
}

TEST(NoteStoreStartupRestore, AnUnfinishedAccountSwitchIsDroppedWithOneRegistryWrite) {
  StartupFolder folder;
  AccountRegistry registry = folder.registry();
  const AccountKey account = accountKey("target");
  const std::optional<AccountRoute> noRoute;
  awaitBlocking(registry.ensureAccount(account, noRoute));
  const std::optional<AccountKey> target = account;
  const std::optional<QUrl> candidate;
  const std::optional<std::string> commit;
  // Begun and never finished, so the registry on disk holds a pending switch, as if the program
  // had stopped in the middle.
  awaitBlocking(registry.beginSwitch(target, candidate, commit, false, false));
  // Starts watching after the preparation, whose own registry writes must not be counted.
  RegistryWrites writes(registry.layout().metadataDirectory());

  auto store = folder.store();
  restore(*store);
  ASSERT_TRUE(store->isDatabaseReady()) << store->lastError().value_or("");
  EXPECT_EQ(store->databaseURL(), folder.libraryURL());  // the switch's source, still the active library
  // Dropping the switch takes one write, and the rest of the start adds none.
  EXPECT_EQ(writes.count(), 1);
  const AccountRegistrySnapshot after = awaitBlocking(registry.load());
  EXPECT_FALSE(after.pendingSwitch);
  EXPECT_FALSE(after.activeAccount);
}

TEST(NoteStoreStartupRestore, AVanishedLibraryIsTakenToRecoveryUnlessTheStartIsFresh) {
  struct Case {
    std::string name;
    // Runs before the store is made and leaves a registry or a backup folder behind, but no
    // library file.
    std::function<QUrl(StartupFolder&)> prepare;  // the active library's URL
  };
  const Case cases[] = {
      {"its backup folder exists", makeBackupFolder},
      {"an account is active",
       [](StartupFolder& folder) {
         AccountRegistry registry = folder.registry();
         return activateAccountWithoutLibrary(registry);
       }},
  };
  for (const Case& c : cases) {
    StartupFolder folder;
    const QUrl active = c.prepare(folder);
    auto store = folder.store();
    restore(*store);
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue()) << c.name;
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->databaseURL, active) << c.name;
    // A missing file is classed as an input/output failure and not as corruption.
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::operational(LibraryOperationalFailure::io))
        << c.name;
    ASSERT_TRUE(store->lastError()) << c.name;
    EXPECT_TRUE(store->lastError()->starts_with(kPrefix)) << c.name << ": " << *store->lastError();
    EXPECT_FALSE(store->isDatabaseReady()) << c.name;
    EXPECT_FALSE(store->databaseURL()) << c.name;
    // The start must not put an empty library where the old one was, as that would hide the loss.
    // The next check rules out falling back to the default library when an account was active.
    EXPECT_FALSE(QFileInfo::exists(active.toLocalFile())) << c.name;
    EXPECT_FALSE(QFileInfo::exists(folder.libraryFile)) << c.name;
  }
}

// A file without a byte opens as a new library where a missing one would, without a welcome note
// for a file named on the command line; where a library was, it is one that lost its contents.
TEST(NoteStoreStartupRestore, AnEmptyFileStartsANewLibraryOnlyWhereAMissingOneWould) {
  {
    StartupFolder folder;
    const QString file = folder.dataHome + "/touched.vaskmere";
    // Leaves a file of zero bytes at the named path.
    QFile(file).open(QIODevice::WriteOnly);
    auto store = folder.store({"app", "--database", file});
    restore(*store);
    ASSERT_TRUE(store->isDatabaseReady()) << store->lastError().value_or("");
    EXPECT_FALSE(store->recovery().libraryRecoveryIssue());
    EXPECT_TRUE(store->list().notes().empty());
    for (const auto& commit : store->commits()) EXPECT_NE(commit.message, "Seed welcome note");
    // The file now has contents, so the store really opened this file as its library.
    EXPECT_GT(QFileInfo(file).size(), 0);
  }
  {
    StartupFolder folder;
    // This is the only difference in kind from a fresh start: the backup folder shows that a
    // library existed here, so an empty file means lost contents.
    makeBackupFolder(folder);
    QFile(folder.libraryFile).open(QIODevice::WriteOnly);
    auto store = folder.store();
    restore(*store);
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue());
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->databaseURL, folder.libraryURL());
    EXPECT_FALSE(store->isDatabaseReady());
    // The empty file stays as it was found, for recovery to deal with.
    EXPECT_EQ(QFileInfo(folder.libraryFile).size(), 0);
  }
}

TEST(NoteStoreStartupRestore, AnUnreadableRegistryStopsTheStartWithoutWritingAnything) {
  struct Case {
    std::string name;
    QByteArray registryFile;
  };
  // The second case is well-formed JSON with a path that climbs out of the root, so parsing alone
  // does not catch it and the path itself has to be checked.
  const Case cases[] = {
      {"not JSON", "these are not the registry's bytes"},
      {"active path leaving the root",
       R"({"accounts":[],"anonymous_database_path":"../elsewhere/notes.vaskmere","format_version":1,"generation":0,)"
       R"("pending_deletions":[],"retired_anonymous_database_paths":[]})"},
  };
  for (const Case& c : cases) {
    StartupFolder folder;
    QDir().mkpath(folder.library + "/AccountSync");
    QFile file(folder.library + "/AccountSync/registry-v1.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.registryFile);
    file.close();
    // Written as the registry writes it: under its lock file, which stays.
    QFile lock(folder.library + "/AccountSync/registry.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    lock.close();
    // Covers the whole data folder, so a library, a backup folder or a replaced registry created
    // by the start would all be noticed.
    const auto before = treeState(folder.dataHome);

    auto store = folder.store();
    restore(*store);
    ASSERT_TRUE(store->lastError()) << c.name;
    EXPECT_TRUE(store->lastError()->starts_with(kPrefix)) << c.name << ": " << *store->lastError();
    // The prefix alone would not be enough; a cause has to follow it.
    EXPECT_GT(store->lastError()->size(), std::string(kPrefix).size()) << c.name;
    EXPECT_EQ(folder.harness.errorEvents(AnalyticsError::storeStartupFailed), 1) << c.name;
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue()) << c.name;
    // The registry cannot say which library is active, so the issue names the default one.
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->databaseURL, folder.libraryURL()) << c.name;
    EXPECT_FALSE(store->isDatabaseReady()) << c.name;
    EXPECT_FALSE(store->databaseURL()) << c.name;
    EXPECT_EQ(treeState(folder.dataHome), before) << c.name;
  }
}

TEST(NoteStoreStartupRestore, AFailedFinalOpenRecordsAndReportsTheOpenErrorAtTheActiveLibrary) {
  StartupFolder folder;
  // Only the opener is faked to fail. The registry on disk is real and loads, so the start gets as
  // far as its last step.
  folder.harness.fake.failure = "the disk is on fire";
  auto store = folder.store({"app"}, folder.harness.fake.opener());
  restore(*store);
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue());
  EXPECT_EQ(store->recovery().libraryRecoveryIssue()->databaseURL, folder.libraryURL());
  // The cause is kept as it was thrown, while lastError puts the start-up prefix before the same
  // text.
  EXPECT_EQ(describeError(store->libraryFailureCause()), "the disk is on fire");
  EXPECT_EQ(store->lastError(), kPrefix + std::string("the disk is on fire"));
  EXPECT_FALSE(store->isDatabaseReady());
}

// With account deletions pending the active library is validated first, on the shared pool; a
// sound library lets the deletion of an account that is not active finish without a copy, a
// damaged one leaves it pending.
TEST(NoteStoreStartupRestore, PendingDeletionsValidateTheActiveLibraryOffTheMainThread) {
  struct Case {
    std::string name;
    bool valid;
  };
  for (const Case& c : {Case{"valid library", true}, Case{"damaged library", false}}) {
    StartupFolder folder;
    {
      // The first start creates the library that is validated later. The block ends its store, so
      // the file is released before the second start.
      auto first = folder.store();
      restore(*first);
      ASSERT_TRUE(first->isDatabaseReady()) << c.name;
    }
    AccountRegistry registry = folder.registry();
    const AccountKey deleted = accountKey("deleted");
    const std::optional<AccountRoute> noRoute;
    awaitBlocking(registry.ensureAccount(deleted, noRoute));
    // The account keeps its record and is listed as a pending deletion until a start can finish
    // the job.
    awaitBlocking(registry.markAccountDeleted(deleted));

    // Atomic because the main thread sets it while the validating thread polls it. The two
    // variables after it are written by the validator and read only once the restore has ended.
    std::atomic<bool> mainThreadRan = false;
    std::thread::id validatorThread;
    std::optional<QUrl> validated;
    // The lambda refers to the locals above; they are declared before the store and so outlive it.
    auto store = folder.store({"app"}, noteDatabaseWorkerOpener(), [&](const QUrl& url) {
      validatorThread = std::this_thread::get_id();
      validated = url;
      // On the main thread the queued call could never run while this waits.
      QMetaObject::invokeMethod(qApp, [&] { mainThreadRan = true; }, Qt::QueuedConnection);
      // Polls for at most 1000 times 10 ms, about 10 seconds, and stops as soon as the queued call
      // has run. If validation blocked the main thread, the test would fail with a message and not
      // hang.
      for (int i = 0; i < 1000 && !mainThreadRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!mainThreadRan) throw std::runtime_error("the main thread was blocked");
      // Carries the diagnosis that the recovery issue must repeat unchanged further down.
      if (!c.valid) throw LibraryValidationFailure(LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity));
      return ValidatedLibrary{};
    });
    restore(*store);
    EXPECT_TRUE(mainThreadRan) << c.name;
    EXPECT_NE(validatorThread, std::this_thread::get_id()) << c.name;
    EXPECT_EQ(validated, folder.libraryURL()) << c.name;
    EXPECT_EQ(store->isDatabaseReady(), c.valid) << c.name << ": " << store->lastError().value_or("");
    if (!c.valid) {
      ASSERT_TRUE(store->recovery().libraryRecoveryIssue()) << c.name;
      EXPECT_EQ(store->recovery().libraryRecoveryIssue()->databaseURL, folder.libraryURL()) << c.name;
      EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::corruption(LibraryCorruption::noteIdentity))
          << c.name;
      EXPECT_FALSE(store->databaseURL()) << c.name;
    }
    const AccountRegistrySnapshot after = awaitBlocking(registry.load());
    // A valid library empties the list of deletions; a damaged one leaves exactly the deleted
    // account in it, so a later start can try again.
    EXPECT_EQ(after.pendingDeletions, c.valid ? std::vector<AccountKey>{} : std::vector<AccountKey>{deleted}) << c.name;
    EXPECT_EQ(after.record(deleted) == nullptr, c.valid) << c.name;
    // Neither outcome moves the default library to another path.
    EXPECT_EQ(after.anonymousDatabasePath, "notes.vaskmere") << c.name;
  }
}

// A notes window shown again while the first start-up runs joins it rather than opening the
// library a second time.
TEST(NoteStoreStartupRestore, ASecondCallWhileOneRunsWaitsForIt) {
  StartupFolder folder;
  auto store = folder.store({"app"}, folder.harness.fake.opener());
  int finished = 0;
  // Passes everything as parameters, like the helper above, so both coroutines can run on after
  // the calls return. The flag is a counter here because two of them have to finish.
  const auto start = [](NoteStore& store, int& finished) -> QCoro::Task<void> {
    const std::optional<QUrl> none;
    co_await store.restoreCurrentLocalDatabase(none, true, none);
    ++finished;
  };
  // A QCoro task starts at the call and runs to its first suspension, and dropping the returned
  // object does not stop it. The second call therefore meets a restore that is still under way.
  start(*store, finished);
  start(*store, finished);
  ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
  settle();
  EXPECT_TRUE(store->isDatabaseReady());
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue());
  // Both callers finished, yet the library was opened once and, as the next check shows, one
  // registry was handed to the backups.
  EXPECT_EQ(folder.harness.fake.opens, 1);
  EXPECT_EQ(folder.harness.backups->registries.size(), 1u);
}

TEST(NoteStoreStartupRestore, AStoreReleasedDuringTheRestoreIsLeftAlone) {
  StartupFolder folder;
  auto store = folder.store();
  bool finished = false;
  // The store is used only to make the call. It is destroyed while this coroutine waits, so
  // nothing after the co_await may touch it.
  [](NoteStore& store, bool& finished) -> QCoro::Task<void> {
    const std::optional<QUrl> none;
    co_await store.restoreCurrentLocalDatabase(none, true, none);
    finished = true;
  }(*store, finished);
  store.reset();
  // The waiting caller must still be resumed after the store has gone; a restore that simply
  // stopped would leave it suspended for good.
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  settle();
  // The restore gave up before the open, so no new library was left behind by a store that no
  // longer exists.
  EXPECT_FALSE(QFileInfo::exists(folder.libraryFile));
}

}  // namespace
}  // namespace pallimer
