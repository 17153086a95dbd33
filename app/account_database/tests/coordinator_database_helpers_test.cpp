// The coordinator's database helpers on small notes libraries: head, history snapshot and merge
// through temporary file remotes (quotes in paths, leftovers, failures), the account remote,
// commit hashes and the database copy.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_database/tests/coordinator_fixture.h"
#include "app/library_backup/library_backup_failure.h"

namespace pallimer::testing {
namespace coordinator_database_helpers_test {
namespace {

using Failure = AccountDatabaseCoordinatorFailure;

template <typename Work>
std::optional<Failure::Kind> coordinatorFailureOf(Work work) {
  try {
    work();
  } catch (const Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(CoordinatorDatabaseHelpers, CommitHashesAreFourToSixtyFourLowerCaseHexDigits) {
  struct Case {
    std::string text;
    bool hash;
  };
  const std::vector<Case> cases = {
      {"abc", false},
      {"abcd", true},
      {std::string(40, 'f'), true},
      {std::string(64, '0'), true},
      {std::string(65, 'a'), false},
      {"ABCD", false},
      {"abcg", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AccountDatabaseCoordinator::isCommitHash(c.text), c.hash) << c.text;
}

TEST(CoordinatorDatabaseHelpers, HeadIsTheLatestCommit) {
  TemporaryFolder folder;
  const QUrl library = folder.url("notes.vaskmere");
  makeLibrary(library, {"a"});
  const std::string expected = *query(library, "SELECT commit_hash FROM vask_log LIMIT 1").at(0).at(0);
  EXPECT_EQ(AccountDatabaseCoordinator::head(library), expected);
  EXPECT_TRUE(AccountDatabaseCoordinator::isCommitHash(expected));
}

// The source sits in a folder whose name holds a quote: the remote URL doubles it inside the SQL
// literal, and the target ends with the source's rows and no temporary remote.
TEST(CoordinatorDatabaseHelpers, SnapshotCopiesHistoryFromAFolderNameWithAQuote) {
  TemporaryFolder folder;
  const QUrl source = folder.url("it's mine/notes.vaskmere");
  const QUrl target = folder.url("staging/notes.vaskmere");
  makeLibrary(source, {"a", "b"});
  makeLibrary(target, {"z"});
  AccountDatabaseCoordinator::snapshotLocalHistory(source, target);
  EXPECT_EQ(noteRows(target), noteRows(source));
  EXPECT_EQ(AccountDatabaseCoordinator::head(target), AccountDatabaseCoordinator::head(source));
  EXPECT_TRUE(remoteNames(target).empty());
}

TEST(CoordinatorDatabaseHelpers, AFailingSnapshotFetchStillRemovesItsRemoteAndReportsTheFetch) {
  TemporaryFolder folder;
  const QUrl target = folder.url("notes.vaskmere");
  makeLibrary(target, {"a"});
  try {
    AccountDatabaseCoordinator::snapshotLocalHistory(folder.url("missing/notes.vaskmere"), target);
    FAIL() << "a fetch from a missing file succeeded";
  } catch (const Vaskmere::Error& error) {
    EXPECT_NE(std::string(error.what()).find("failed to open remote"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(remoteNames(target).empty());
  EXPECT_EQ(noteRows(target).size(), 1u);
}

// A snapshot remote left by an interrupted run makes the next snapshot's add fail; it is left for
// the caller to see.
TEST(CoordinatorDatabaseHelpers, ALeftoverSnapshotRemoteFailsTheAdd) {
  TemporaryFolder folder;
  const QUrl source = folder.url("source/notes.vaskmere");
  const QUrl target = folder.url("notes.vaskmere");
  makeLibrary(source, {"a"});
  makeLibrary(target, {"z"});
  addRemote(target, "pallimer-local-snapshot", "file:///elsewhere/notes.vaskmere");
  EXPECT_THROW(AccountDatabaseCoordinator::snapshotLocalHistory(source, target), Vaskmere::Error);
  EXPECT_EQ(remoteNames(target), std::vector<std::string>{"pallimer-local-snapshot"});
  EXPECT_EQ(noteRows(target).size(), 1u);
}

// The merge removes a leftover merge remote first, hands the note merge the engine's pull from
// its own remote, and removes that remote afterwards, also when the merge fails.
TEST(CoordinatorDatabaseHelpers, MergeReplacesALeftoverRemoteAndAlwaysRemovesItsOwn) {
  struct Case {
    std::string name;
    bool leftover;
    bool mergeFails;
  };
  for (const Case& c : {Case{"clean", false, false}, Case{"leftover", true, false}, Case{"failing merge", true, true}}) {
    TemporaryFolder folder;
    const QUrl source = folder.url("source/notes.vaskmere");
    const QUrl target = folder.url("notes.vaskmere");
    makeLibrary(target, {"a"});
    std::filesystem::create_directories(folder.path("source"));
    std::filesystem::copy_file(pathOf(target), pathOf(source));
    makeLibrary(source, {"b"});
    if (c.leftover) addRemote(target, "pallimer-local-merge", "file:///elsewhere/notes.vaskmere");
    std::vector<std::string> seenRemotes;
    const AccountDatabaseCoordinator::NoteMergePull merge = [&](Vaskmere& handle, const std::function<void()>& pull) {
      for (const Vaskmere::Row& row : handle.query("SELECT url FROM vask_remotes WHERE name = 'pallimer-local-merge'")) {
        seenRemotes.push_back(*row.at(0));
      }
      if (c.mergeFails) throw std::runtime_error("merge failed");
      pull();
    };
    if (c.mergeFails) {
      EXPECT_THROW(AccountDatabaseCoordinator::mergeLocalHistory(source, target, merge), std::runtime_error) << c.name;
    } else {
      AccountDatabaseCoordinator::mergeLocalHistory(source, target, merge);
      EXPECT_EQ(noteRows(target), noteRows(source)) << c.name;
    }
    EXPECT_EQ(seenRemotes, std::vector<std::string>{"file://" + pathOf(source)}) << c.name;
    EXPECT_TRUE(remoteNames(target).empty()) << c.name;
  }
}

TEST(CoordinatorDatabaseHelpers, ClearingTheAccountRemoteTouchesOnlyThatRemote) {
  TemporaryFolder folder;
  const QUrl library = folder.url("notes.vaskmere");
  makeLibrary(library, {"a"});
  addRemote(library, "backup", "file:///elsewhere/notes.vaskmere");
  const std::string head = AccountDatabaseCoordinator::head(library);
  AccountDatabaseCoordinator::clearSyncRemote(library);  // none there: nothing changes
  EXPECT_EQ(remoteNames(library), std::vector<std::string>{"backup"});
  addRemote(library, "pallimer-account-sync", "https://sync.example.com/v1/account-sync/remotes/r/notes");
  AccountDatabaseCoordinator::clearSyncRemote(library);
  EXPECT_EQ(remoteNames(library), std::vector<std::string>{"backup"});
  EXPECT_EQ(AccountDatabaseCoordinator::head(library), head);
  EXPECT_EQ(noteRows(library).size(), 1u);
}

TEST(CoordinatorDatabaseHelpers, ACopyIsPrivateAndByteEqualAndNeverOverwrites) {
  TemporaryFolder folder;
  const QUrl source = folder.url("notes.vaskmere");
  makeLibrary(source, {"a", "b"});
  const QUrl target = folder.url("anonymous/new/notes.vaskmere");
  AccountDatabaseCoordinator::copyDatabase(source, target);
  EXPECT_EQ(fileBytes(pathOf(target)), fileBytes(pathOf(source)));
  struct stat info{};
  ASSERT_EQ(::stat(pathOf(target).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.path("anonymous/new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Onto an existing file: refused, both files as they were.
  makeLibrary(folder.url("other.vaskmere"), {"z"});
  const std::string before = fileBytes(folder.path("other.vaskmere"));
  EXPECT_EQ(coordinatorFailureOf([&] { AccountDatabaseCoordinator::copyDatabase(source, folder.url("other.vaskmere")); }),
            Failure::Kind::incompatibleIncomingDatabase);
  EXPECT_EQ(fileBytes(folder.path("other.vaskmere")), before);
  EXPECT_EQ(fileBytes(pathOf(source)), fileBytes(pathOf(target)));
}

TEST(CoordinatorDatabaseHelpers, ACopyRefusesASymbolicLinkOrFolderAsSource) {
  TemporaryFolder folder;
  makeLibrary(folder.url("notes.vaskmere"), {"a"});
  std::filesystem::create_symlink(folder.path("notes.vaskmere"), folder.path("link.vaskmere"));
  std::filesystem::create_directories(folder.path("folder.vaskmere"));
  EXPECT_ANY_THROW(AccountDatabaseCoordinator::copyDatabase(folder.url("link.vaskmere"), folder.url("a/copy.vaskmere")));
  EXPECT_THROW(AccountDatabaseCoordinator::copyDatabase(folder.url("folder.vaskmere"), folder.url("b/copy.vaskmere")),
               LibraryBackupFailure);
}

// Run under strace by the next test: one copy into the folder the environment names.
TEST(CoordinatorDatabaseHelpers, CopyForTracing) {
  const char* into = std::getenv("PALLIMER_TRACED_COPY");
  if (!into) GTEST_SKIP() << "run by CopiesAreFlushedWithTheirFolder";
  const std::filesystem::path folder(into);
  makeLibrary(QUrl::fromLocalFile(QString::fromStdString((folder / "source.vaskmere").string())), {"a"});
  AccountDatabaseCoordinator::copyDatabase(QUrl::fromLocalFile(QString::fromStdString((folder / "source.vaskmere").string())),
                                           QUrl::fromLocalFile(QString::fromStdString((folder / "copy/notes.vaskmere").string())));
}

// The registry names the copy right after it is made: the copy and its folder reach the disk first.
TEST(CoordinatorDatabaseHelpers, CopiesAreFlushedWithTheirFolder) {
  // A container may forbid tracing even where strace is installed.
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  TemporaryFolder folder;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string log = folder.path("trace.log").string();
  // The leak checker cannot run under a tracer; the copy's own run is checked without it.
  const std::string command = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" PALLIMER_TRACED_COPY='" + folder.path().string() + "' strace -f -y -qq -e trace=fsync,fdatasync -o '" +
                              log + "' '" + self + "' --gtest_filter=CoordinatorDatabaseHelpers.CopyForTracing >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string trace = fileBytes(log);
  const std::string copy = folder.path("copy/notes.vaskmere").string();
  const std::string copyFolder = folder.path("copy").string();
  EXPECT_NE(trace.find("<" + copy + ">"), std::string::npos) << trace;
  EXPECT_NE(trace.find("<" + copyFolder + ">"), std::string::npos) << trace;
}

}  // namespace
}  // namespace coordinator_database_helpers_test
}  // namespace pallimer::testing
