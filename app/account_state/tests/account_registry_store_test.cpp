/*
 * Exercises the account registry store and checks the outcome on disk as well as through return
 * values. A typical test opens a store on its own folder, changes accounts, then compares the
 * bytes, inode or mode of the files, because a change goes to a temporary file that then replaces
 * registry-v1.json. Damaged input is planted by writing that file behind the store's back. Write
 * hooks run before and after the replacement, to inject failures and to detect overlapping
 * writers. The last tests cover withLibraryRecoverySource, which compares a source with the
 * registry and runs an operation under its lock.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/account_state/account_registry_store.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "platform/crypto/sha256.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

// Uses lstat, so a symbolic link reports itself and not its target; the S_ISREG check on the lock
// file depends on that. The struct starts zeroed, so a missing path shows mode 0 and matches none
// of the expected permissions.
struct stat statusOf(const QString& path) {
  struct stat status {};
  ::lstat(QFile::encodeName(path).constData(), &status);
  return status;
}

// Lists temporary files of unfinished writes. The pattern matches neither registry-v1.json nor
// registry.lock, so an empty list means that a write, failed or not, cleaned up after itself.
QStringList leftovers(const QString& folder) {
  return QDir(folder).entryList({"registry-*.tmp"}, QDir::Files | QDir::Hidden);
}

class AccountRegistryStoreTest : public ::testing::Test {
 protected:
  LibraryFolder folder;
  QString registryFile() const { return folder.at("AccountSync/registry-v1.json"); }
};

// Loading from a folder without a registry yields the default snapshot. Opening and loading create
// the AccountSync folder and the lock file, but the registry file appears only with a change.
TEST_F(AccountRegistryStoreTest, AFreshFolderReadsAsTheInitialSnapshotAndWritesNoFile) {
  AccountRegistryStore store(folder.url());
  EXPECT_EQ(store.load(), AccountRegistrySnapshot());
  EXPECT_FALSE(QFileInfo::exists(registryFile()));
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
  // exactly 0600 and not merely include it.
  EXPECT_EQ(statusOf(folder.at("AccountSync/registry.lock")).st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(statusOf(folder.at("AccountSync/registry.lock")).st_mode));
  EXPECT_EQ(statusOf(folder.at("AccountSync")).st_mode & 07777, 0700u);
  EXPECT_EQ(statusOf(folder.path()).st_mode & 07777, 0700u);
}

TEST_F(AccountRegistryStoreTest, UnsafeDatabaseFileNamesAndNonFileRootsAreRefused) {
  // "AccountSync" would collide with the registry's own folder, and both kinds of slash would make
  // the name a path. The last name holds a NUL character: passed on as a C string it would end
  // there and become plain "a".
  const QString names[] = {"", ".", "..", "AccountSync", "a/b", "a\\b", QString("a") + QChar(0) + "b"};
  for (const QString& name : names) {
    EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { AccountRegistryStore store(folder.url(), name); })) << name.toStdString();
  }
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { AccountRegistryStore store(QUrl("https://example.com/library")); }));
  // The refusal comes before anything is created, so a bad name or root leaves no registry folder
  // behind.
  EXPECT_FALSE(QFileInfo::exists(folder.at("AccountSync")));
}

// A library file name other than the default gets its own registry below AccountSync/fixtures, in
// a folder named by the SHA-256 of that file name. Two names in one library folder therefore share
// no accounts.
TEST_F(AccountRegistryStoreTest, OtherLibraryFileNamesKeepSeparateRegistriesUnderFixtures) {
  AccountRegistryStore first(folder.url(), QString("first.vaskmere"));
  AccountRegistryStore second(folder.url(), QString("second.vaskmere"));
  const std::string digest = platform::sha256("first.vaskmere").toHex().toStdString();
  EXPECT_EQ(first.layout().storagePrefix(), "AccountSync/fixtures/" + digest);
  EXPECT_EQ(first.load().anonymousDatabasePath, "first.vaskmere");
  const AccountRecord record = first.ensureAccount(kAlice, std::nullopt);
  // rfind with position 0 can match only at the start of the string, so a result of 0 means that
  // the path begins with this prefix.
  EXPECT_EQ(record.databasePath.rfind("AccountSync/fixtures/" + digest + "/accounts/", 0), 0u) << record.databasePath;
  EXPECT_TRUE(second.load().accounts.empty());
  EXPECT_NE(first.registryPath(), second.registryPath());
}

// Pins the file format byte for byte: keys in alphabetical order, no spaces, slashes written as \/
// and no entry for values that are unset, such as the remote head. Another key order or escaping
// fails here even when the JSON means the same.
TEST_F(AccountRegistryStoreTest, TheFileHoldsExactlyTheExpectedBytesAndRewritesThemUnchanged) {
  AccountRegistryStore store(folder.url());
  const AccountRecord alice = store.ensureAccount(kAlice, std::nullopt);
  ASSERT_TRUE(document::Uuid::parse(alice.localID).has_value());
  EXPECT_EQ(alice.localID, QString::fromStdString(alice.localID).toLower().toStdString());
  // The local ID is generated, so it can't be a literal in the expected text. It occurs twice
  // there: as the account's folder in database_path and as local_id.
  const QByteArray id = QByteArray::fromStdString(alice.localID);
  const QByteArray expected = R"({"accounts":[{"database_path":"AccountSync\/accounts\/)" + id +
                              R"(\/notes.vaskmere","key":{"backend_environment_id":"prod","user_id":"alice"},"local_id":")" + id +
                              R"(","local_state":"ready","retained_database_paths":[]}],"anonymous_database_path":"notes.vaskmere",)"
                              R"("format_version":1,"generation":0,"pending_deletions":[],"retired_anonymous_database_paths":[]})";
  EXPECT_EQ(readBytes(registryFile()), expected);
  // Asking again for a known account returns the stored record with the same local ID, and the
  // file keeps its bytes.
  EXPECT_EQ(store.ensureAccount(kAlice, std::nullopt), alice);
  EXPECT_EQ(readBytes(registryFile()), expected);
}

// A registry that can't be read must not be replaced by a fresh one, since that would lose the
// accounts it lists. Reading and three kinds of change must therefore fail alike and leave the
// bytes as they were.
TEST_F(AccountRegistryStoreTest, DamagedFilesAreRefusedUnchangedAndKeepFailing) {
  // The text has 16 bytes; the truncated case keeps the first 13, which end right after the key
  // "generation" and before its colon.
  const QByteArray valid = R"({"generation":3})";
  // The content is "{}" followed by spaces, which is valid JSON. Only the size, one byte above the
  // limit, can cause the refusal.
  QByteArray oversized(AccountRegistryStore::kMaximumFileSize + 1, ' ');
  oversized.replace(0, 2, "{}");
  // The record is left without its closing brace so that the cases can append fields to it. The
  // first one just closes it and thus lacks retained_database_paths; the next adds a second
  // local_state, "Ready", whose capital letter is refused. In the version 2 case the same account
  // appears twice, yet unsupportedVersion is expected: the version is judged before the contents.
  const std::string record =
      R"({"key":{"backend_environment_id":"prod","user_id":"u"},"local_id":"11111111-1111-4111-8111-111111111111",)"
      R"("database_path":"AccountSync/accounts/11111111-1111-4111-8111-111111111111/notes.vaskmere","local_state":"ready")";
  const struct {
    const char* what;
    QByteArray bytes;
    AccountRegistryFailure expected;
  } cases[] = {
      {"not JSON", "registry", Kind::invalidRegistry},
      {"array", "[]", Kind::invalidRegistry},
      {"truncated", valid.left(valid.size() - 3), Kind::invalidRegistry},
      {"no retained paths", QByteArray::fromStdString(R"({"accounts":[)" + record + "}]}"), Kind::invalidRegistry},
      {"local state", QByteArray::fromStdString(R"({"accounts":[)" + record + R"(,"retained_database_paths":[],"local_state":"Ready"}]})"),
       Kind::invalidRegistry},
      {"negative generation", R"({"generation":-1})", Kind::invalidRegistry},
      {"version as text", R"({"format_version":"1"})", Kind::invalidRegistry},
      {"version 2 with duplicates",
       QByteArray::fromStdString(R"({"format_version":2,"accounts":[)" + record + R"(,"retained_database_paths":[]},)" + record +
                                 R"(,"retained_database_paths":[]}]})"),
       Kind::unsupportedVersion},
      {"oversized", oversized, Kind::invalidRegistry},
      {"escaping path", R"({"accounts":[{"key":{"backend_environment_id":"prod","user_id":"u"},"local_id":"11111111-1111-4111-8111-111111111111","database_path":"../x","local_state":"ready","retained_database_paths":[]}]})",
       Kind::unsafePath},
  };
  // One store serves the whole table, so it has to read the file anew on each call instead of
  // answering from an earlier load.
  AccountRegistryStore store(folder.url());
  writeBytes(folder.at("notes.vaskmere"), "the library");
  for (const auto& c : cases) {
    writeBytes(registryFile(), c.bytes);
    EXPECT_TRUE(failsWith(c.expected, [&] { store.load(); })) << c.what;
    EXPECT_TRUE(failsWith(c.expected, [&] { store.ensureAccount(kAlice, std::nullopt); })) << c.what;
    EXPECT_TRUE(failsWith(c.expected, [&] { store.markAccountDeleted(kAlice); })) << c.what;
    EXPECT_TRUE(failsWith(c.expected, [&] { store.dropInterruptedSwitch(); })) << c.what;
    EXPECT_EQ(readBytes(registryFile()), c.bytes) << c.what;
    EXPECT_TRUE(leftovers(folder.at("AccountSync")).isEmpty()) << c.what;
  }
  EXPECT_EQ(readBytes(folder.at("notes.vaskmere")), "the library");
}

// The number is 2^64 - 1. A double can't hold it and would round it to 18446744073709551616, so
// the test fails if the value passes through floating point while being read or written. The text
// is checked too, to show that the digits reach the file.
TEST_F(AccountRegistryStoreTest, TheLargestGenerationSurvivesAChange) {
  AccountRegistryStore store(folder.url());
  writeBytes(registryFile(), R"({"generation":18446744073709551615})");
  store.ensureAccount(kAlice, std::nullopt);
  EXPECT_EQ(store.load().generation, UINT64_MAX);
  EXPECT_TRUE(readBytes(registryFile()).contains(R"("generation":18446744073709551615)"));
}

TEST(AccountRegistryFailure, DescribesCaseFileAndErrnoForTheLogs) {
  const AccountRegistryFailure io = AccountRegistryFailure::io(ENOTDIR, "/library/AccountSync");
  EXPECT_STREQ(io.what(), "account registry: io (/library/AccountSync): errno 20 Not a directory");
  EXPECT_STREQ(AccountRegistryFailure(Kind::staleSwitch).what(), "account registry: staleSwitch");
  // Equality looks at the kind and the errno but not at the path, so tests can expect an io
  // failure without naming the file. The next check shows that a different errno does count.
  EXPECT_EQ(io, AccountRegistryFailure::io(ENOTDIR)) << "the file is not part of the case";
  EXPECT_NE(io, AccountRegistryFailure::io(ENOENT));
}

TEST_F(AccountRegistryStoreTest, AFileOfExactlyTheLimitIsRead) {
  AccountRegistryStore store(folder.url());
  QByteArray atLimit(AccountRegistryStore::kMaximumFileSize, ' ');
  // The JSON text is 16 bytes long and overwrites 16 spaces, so the size stays exactly at the
  // limit. With the oversized case above, this fixes the limit as inclusive.
  atLimit.replace(0, 16, R"({"generation":7})");
  writeBytes(registryFile(), atLimit);
  EXPECT_EQ(store.load().generation, 7u);
}

// A hook that throws stands in for a failure in the middle of a write. Unlike a kill it unwinds
// the stack, so the temporary file must be gone afterwards in both cases.
TEST_F(AccountRegistryStoreTest, AWriteHookBeforeTheReplaceKeepsTheOldFileAfterItTheNew) {
  std::optional<AccountRegistryStore::WritePoint> refuseAt;
  AccountRegistryStore store(folder.url(), std::nullopt, [&](AccountRegistryStore::WritePoint point) {
    // An empty refuseAt equals no point, so the first write below passes and the hook starts to
    // throw only once a point is set.
    if (point == refuseAt) throw std::runtime_error("hook");
  });
  store.ensureAccount(kAlice, std::nullopt);
  const QByteArray before = readBytes(registryFile());

  refuseAt = AccountRegistryStore::WritePoint::beforeReplace;
  EXPECT_THROW(store.ensureAccount(kBob, std::nullopt), std::runtime_error);
  EXPECT_EQ(readBytes(registryFile()), before);
  EXPECT_TRUE(leftovers(folder.at("AccountSync")).isEmpty());

  refuseAt = AccountRegistryStore::WritePoint::afterReplace;
  // Bob is still unknown because the first attempt was dropped, so this call has something to
  // write and reaches the second point. The new file is already in place by then: the caller sees
  // an exception, yet the change has taken effect.
  EXPECT_THROW(store.ensureAccount(kBob, std::nullopt), std::runtime_error);
  refuseAt.reset();
  EXPECT_TRUE(store.record(kBob).has_value());
  EXPECT_TRUE(leftovers(folder.at("AccountSync")).isEmpty());
}

// A replaced registry is a new file with a new inode, even when its bytes are equal. Inode and
// modification time therefore reveal a rewrite that a comparison of contents would miss; the
// pauses of 20 ms keep two writes from sharing a timestamp.
TEST_F(AccountRegistryStoreTest, AnUnchangedConditionalWriteLeavesTheFileAPlainWriteRewritesIt) {
  AccountRegistryStore store(folder.url());
  store.ensureAccount(kAlice, std::nullopt);
  store.setRemoteHead("abcd", kAlice);
  const struct stat before = statusOf(registryFile());
  ::usleep(20000);
  store.setRemoteHead("abcd", kAlice);
  // ensureAccount has already stored the state "ready", so this changes nothing. Bob has no
  // record, but a deletion can be marked for him all the same.
  store.setLocalState(AccountLocalState::ready, kAlice);
  store.markAccountDeleted(kBob);
  store.markAccountDeleted(kBob);  // the first one changed; the second must not
  const struct stat marked = statusOf(registryFile());
  EXPECT_NE(marked.st_ino, before.st_ino) << "the first mark wrote";
  ::usleep(20000);
  store.markAccountDeleted(kBob);
  store.setRemoteHead("abcd", kAlice);
  const struct stat unchanged = statusOf(registryFile());
  EXPECT_EQ(unchanged.st_ino, marked.st_ino);
  EXPECT_EQ(unchanged.st_mtim.tv_sec, marked.st_mtim.tv_sec);
  EXPECT_EQ(unchanged.st_mtim.tv_nsec, marked.st_mtim.tv_nsec);
  // Three marks for the same account leave a single entry in the list.
  EXPECT_EQ(store.load().pendingDeletions, std::vector<AccountKey>{kBob});
  store.setPendingPushCommit(std::nullopt, kAlice);  // changes nothing, still rewrites
  EXPECT_NE(statusOf(registryFile()).st_ino, unchanged.st_ino);
}

// Covers a linked lock file, a linked registry folder and a folder owned by another user. The
// store looks at the path again on each load, so a swap made after it was opened is noticed too.
TEST_F(AccountRegistryStoreTest, ALinkOrAForeignFolderInTheRegistryPlaceIsRefused) {
  {
    AccountRegistryStore store(folder.url());
    writeBytes(folder.at("elsewhere.lock"), "");
    // The link's target is an ordinary empty file, so it is the link itself that is refused, with
    // ELOOP.
    ASSERT_TRUE(QFile::link(folder.at("elsewhere.lock"), folder.at("AccountSync/registry.lock")));
    EXPECT_TRUE(failsWith(AccountRegistryFailure::io(ELOOP), [&] { store.load(); }));
    ASSERT_TRUE(QFile::remove(folder.at("AccountSync/registry.lock")));

    // The folder keeps its contents and is reached through a link of the old name, so nothing but
    // the link differs. Both the open store and a new one must refuse it.
    ASSERT_TRUE(QDir().rename(folder.at("AccountSync"), folder.at("moved")));
    ASSERT_TRUE(QFile::link(folder.at("moved"), folder.at("AccountSync")));
    EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { store.load(); }));
    EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { AccountRegistryStore again(folder.url()); }));
    ASSERT_TRUE(QFile::remove(folder.at("AccountSync")));
    ASSERT_TRUE(QDir().rename(folder.at("moved"), folder.at("AccountSync")));
    // With the real folder back in place the same store works again; the earlier refusals don't
    // stick to it.
    EXPECT_NO_THROW(store.load());
  }
  // The registry folder exists but is not the registry user's.
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { AccountRegistryStore foreign(folder.url(), std::nullopt, {}, ::geteuid() + 1); }));
  // Opening the folder as the current user still works, so the refusal above came from the
  // expected user ID and left the folder intact.
  AccountRegistryStore mine(folder.url());
  EXPECT_NO_THROW(mine.load());
}

TEST_F(AccountRegistryStoreTest, ThreeStoresInOneProcessNeverOverlapAndLoseNoChange) {
  constexpr int kChanges = 15;
  // inside counts the writers between the two hook points and most keeps the highest count seen.
  // With working exclusion the count goes 0, 1, 0; a second writer in that stretch would raise it
  // to 2.
  std::atomic<int> inside = 0, most = 0;
  auto hook = [&](AccountRegistryStore::WritePoint point) {
    if (point == AccountRegistryStore::WritePoint::beforeReplace) {
      most = std::max(most.load(), ++inside);
      // Gives the other threads a chance to run while this one is in the middle of its write, so
      // that a missing lock is more likely to show.
      std::this_thread::yield();
    } else {
      --inside;
    }
  };
  std::vector<std::thread> threads;
  for (int instance = 0; instance < 3; ++instance) {
    threads.emplace_back([&, instance] {
      // Each thread opens its own store, so the exclusion has to work between instances. POSIX
      // record locks belong to the process and would not keep these threads apart by themselves.
      AccountRegistryStore store(folder.url(), std::nullopt, hook);
      for (int i = 0; i < kChanges; ++i) store.ensureAccount(AccountKey{"prod", std::to_string(instance) + "-" + std::to_string(i)}, std::nullopt);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  // The keys run from "0-0" to "2-14" and are distinct, so 3 * 15 = 45 accounts must remain. A
  // store that wrote back a snapshot read before another's change would leave fewer.
  EXPECT_EQ(AccountRegistryStore(folder.url()).load().accounts.size(), std::size_t(3 * kChanges));
}

TEST_F(AccountRegistryStoreTest, TheRecoverySourceHoldsTheLockWhileItsOperationRuns) {
  AccountRegistryStore store(folder.url());
  const LibraryBackupSource source = store.backupSource(folder.urlOf("notes.vaskmere"), store.load());
  // The child starts before the locked section (a fork inside it would share this thread's state)
  // and tries its change once told that the operation runs.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char go;
    ::close(start[1]);
    // Blocks until the parent sends its byte. If the pipe closes without one, read returns 0 and
    // the child exits with 2 without touching the registry.
    if (::read(start[0], &go, 1) != 1) ::_exit(2);
    try {
      AccountRegistryStore(folder.url()).ensureAccount(kBob, std::nullopt);
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(start[0]);
  bool childWaited = false;
  store.withLibraryRecoverySource(source, std::nullopt, std::nullopt, [&] {
    ASSERT_EQ(::write(start[1], "g", 1), 1);
    ::usleep(300000);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. After 300 ms that means it
    // is waiting for the lock; had it finished, the call would return its pid.
    childWaited = ::waitpid(child, &status, WNOHANG) == 0;
  });
  ::close(start[1]);
  int status = 0;
  // The lock is free once the operation has returned, so the child can finish its change and Bob's
  // record must then exist.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(childWaited) << "another process changed the registry while the operation held it";
  EXPECT_TRUE(store.record(kBob).has_value());
}

TEST_F(AccountRegistryStoreTest, TheRecoverySourceRunsNothingOnAStaleSourceOrRemote) {
  AccountRegistryStore store(folder.url());
  const AccountRoute route{kAlice, "route", 1};
  const AccountRecord alice = store.ensureAccount(kAlice, route);
  const QUrl aliceDatabase = store.containedURL(alice.databasePath);
  writeBytes(aliceDatabase.toLocalFile(), "alice");
  // Completes a switch to Alice, which makes her library the active one. The source is built from
  // the snapshot taken after it, so the first two cases describe the current state.
  const AccountSwitchJournal journal = store.beginSwitch(kAlice, std::nullopt, std::nullopt, false, false);
  store.finishSwitch(journal);
  const AccountRegistrySnapshot snapshot = store.load();
  const LibraryBackupSource source = store.backupSource(aliceDatabase, snapshot);
  LibraryBackupSource renamed = source;
  renamed.identity.localID = "other";
  using Restore = LibraryRestoreFailure::Kind;
  // An empty expected value means that the operation must run. A different identity gives
  // staleConsent, a different generation or route staleRemote. The first and last cases both pass
  // no route although Alice has one: without a generation the route isn't compared, with one its
  // absence counts as a mismatch.
  const struct {
    const char* what;
    LibraryBackupSource source;
    std::optional<std::uint64_t> generation;
    std::optional<AccountRoute> route;
    std::optional<Restore> expected;
  } cases[] = {
      {"current, no generation", source, std::nullopt, std::nullopt, std::nullopt},
      {"current generation and route", source, snapshot.generation, route, std::nullopt},
      {"another identity", renamed, std::nullopt, std::nullopt, Restore::staleConsent},
      {"generation one below", source, snapshot.generation - 1, route, Restore::staleRemote},
      {"another route", source, snapshot.generation, AccountRoute{kAlice, "route", 2}, Restore::staleRemote},
      {"no route expected", source, snapshot.generation, std::nullopt, Restore::staleRemote},
  };
  for (const auto& c : cases) {
    bool ran = false;
    try {
      store.withLibraryRecoverySource(c.source, c.generation, c.route, [&] { ran = true; });
      // Reached only when nothing was thrown, so a case that expects a failure fails here. The ran
      // flag below also catches an operation that ran before the refusal.
      EXPECT_FALSE(c.expected.has_value()) << c.what;
    } catch (const LibraryRestoreFailure& failure) {
      EXPECT_EQ(std::optional(failure.kind()), c.expected) << c.what;
    }
    EXPECT_EQ(ran, !c.expected.has_value()) << c.what;
  }
  // Describes the anonymous library while Alice's is the active one. This is reported as a
  // LibraryBackupFailure, not as one of the restore failures above, and the callback must not run.
  const LibraryBackupSource anonymous{{"local:notes.vaskmere", "notes.vaskmere", std::nullopt}, folder.urlOf("notes.vaskmere")};
  EXPECT_THROW(store.withLibraryRecoverySource(anonymous, std::nullopt, std::nullopt, [] { FAIL(); }), LibraryBackupFailure);
}

#ifndef NDEBUG
// The inner store is a separate object, so the check goes by folder and thread and not by
// instance. Waiting for a lock that the same thread already holds could never end, which is why it
// aborts with a message; EXPECT_DEATH runs the statement in a child process.
TEST_F(AccountRegistryStoreTest, ASecondLockedSectionOfOneFolderOnOneThreadIsCaught) {
  AccountRegistryStore store(folder.url());
  const LibraryBackupSource source = store.backupSource(folder.urlOf("notes.vaskmere"), store.load());
  EXPECT_DEATH(store.withLibraryRecoverySource(source, std::nullopt, std::nullopt,
                                               [&] { AccountRegistryStore(folder.url()).load(); }),
               "second locked section");
}
#endif

}  // namespace
}  // namespace pallimer
