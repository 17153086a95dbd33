// What happens to a fetch or clone when the local store changes before it installs its refs (before a
// fetch's transfer, whose writer lock lasts until its one commit; between a clone's transfer and its
// install): another connection's refs edits survive, a collection cannot drop what a fetch received,
// and a collection that dropped the chunks a clone received makes its install refuse with
// SQLITE_BUSY_SNAPSHOT, changing no ref.
#include <memory>
#include <string>
#include <vector>

#include "remote/remote_sql.h"
#include "remote/transfer.h"
#include "remote_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Rows = std::vector<std::string>;

// The statement a test runs on another connection in the install window.
std::string gWindowSql;
std::string gWindowPath;

void runInWindow(ChunkStore*) {
  SqlDb other(gWindowPath);
  other.exec(gWindowSql);
}

class RemoteInstallWindowTest : public RemoteFiles {
 protected:
  void SetUp() override {
    library("a.vaskmere");
    auto b = open("b.vaskmere");
    ASSERT_EQ(b->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
    auto a = open("a.vaskmere");
    a->exec("INSERT INTO notes VALUES('n2', 'two')");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
    aHead_ = head(*a);
  }

  void TearDown() override {
    remoteBeforeInstallHook = nullptr;
    remoteCloneBeforeWorkingTreeHook = nullptr;
    fault_vfs::reset();
  }

  void inWindow(const std::string& file, const std::string& sql) {
    gWindowPath = path(file);
    gWindowSql = sql;
    remoteBeforeInstallHook = runInWindow;
  }

  std::string aHead_;
};

TEST_F(RemoteInstallWindowTest, AnotherConnectionsRefsEditsSurviveTheInstall) {
  auto b = open("b.vaskmere");
  inWindow("b.vaskmere", "SELECT vask_branch('made-meanwhile'); SELECT vask_tag('t-meanwhile')");
  EXPECT_EQ(b->value("SELECT vask_fetch('origin', 'main')"), "0");
  remoteBeforeInstallHook = nullptr;
  auto again = open("b.vaskmere");
  EXPECT_EQ(again->rows("SELECT name, hash FROM vask_remote_branches"), Rows({"remotes/origin/main|" + aHead_}));
  EXPECT_EQ(again->rows("SELECT name FROM vask_branches ORDER BY name"), Rows({"made-meanwhile", "main"}));
  EXPECT_EQ(again->rows("SELECT tag_name FROM vask_tags"), Rows({"t-meanwhile"}));
}

TEST_F(RemoteInstallWindowTest, ACollectionBeforeAFetchLeavesWhatItReceivesInstalled) {
  auto b = open("b.vaskmere");
  inWindow("b.vaskmere", "SELECT vask_gc()");
  EXPECT_EQ(b->value("SELECT vask_fetch('origin', 'main')"), "0");
  remoteBeforeInstallHook = nullptr;
  auto again = open("b.vaskmere");
  EXPECT_EQ(again->rows("SELECT name, hash FROM vask_remote_branches"), Rows({"remotes/origin/main|" + aHead_}));
  EXPECT_EQ(again->value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(again->value("SELECT vask_merge('origin/main')"), aHead_);
  EXPECT_EQ(again->value("SELECT count(*) FROM notes"), "2");
}

// A fetch writes what it received and its tracking entry in one store commit: the library is synced
// once, and a failed sync leaves neither.
TEST_F(RemoteInstallWindowTest, AFetchReachesTheDiskInOneCommit) {
  auto b = std::make_unique<SqlDb>("file:" + path("b.vaskmere") + "?vfs=" + fault_vfs::get()->zName);
  const Rows tracking = b->rows("SELECT name, hash FROM vask_remote_branches");
  fault_vfs::reset();
  fault_vfs::failNth(fault_vfs::Operation::kSync, 1);
  EXPECT_EQ(b->error("SELECT vask_fetch('origin', 'main')"), sqlite3_errstr(SQLITE_IOERR));
  EXPECT_EQ(b->rows("SELECT name, hash FROM vask_remote_branches"), tracking);
  fault_vfs::reset();
  EXPECT_EQ(b->value("SELECT vask_fetch('origin', 'main')"), "0");
  EXPECT_EQ(fault_vfs::calls(fault_vfs::Operation::kSync), 1);
  EXPECT_EQ(open("b.vaskmere")->rows("SELECT name, hash FROM vask_remote_branches"),
            Rows({"remotes/origin/main|" + aHead_}));
  EXPECT_EQ(b->value("PRAGMA integrity_check"), "ok");
}

// A fetch whose install fails keeps nothing of what it received: the file keeps its size, and the
// connection drops the chunks instead of holding them for its next commit to write.
TEST_F(RemoteInstallWindowTest, AFetchWhoseInstallFailsKeepsNothingItReceived) {
  auto b = std::make_unique<SqlDb>("file:" + path("b.vaskmere") + "?vfs=" + fault_vfs::get()->zName);
  const int64_t size = fileSize(path("b.vaskmere"));
  fault_vfs::reset();
  fault_vfs::failNth(fault_vfs::Operation::kSync, 1);
  EXPECT_EQ(b->error("SELECT vask_fetch('origin', 'main')"), sqlite3_errstr(SQLITE_IOERR));
  fault_vfs::reset();
  EXPECT_EQ(fileSize(path("b.vaskmere")), size);
  EXPECT_FALSE(holds(b->store(), aHead_));
  b->exec("CREATE TABLE later(x)");
  EXPECT_EQ(b->value("SELECT vask_commit('-Am', 'later')").size(), 40u);
  EXPECT_FALSE(holds(open("b.vaskmere")->store(), aHead_));
}

TEST_F(RemoteInstallWindowTest, ACloneWhoseReceivedChunksWereDroppedRefusesToInstall) {
  auto c = open("c.vaskmere");
  const ProllyHash root = c->store()->rootHash;
  inWindow("c.vaskmere", "SELECT vask_gc()");
  int rc = SQLITE_OK;
  VaskmereRemote* remote = openRemoteByUrl(nullptr, url("a.vaskmere").c_str(), kRemoteClone, &rc, nullptr);
  ASSERT_NE(remote, nullptr);
  CloneFailure failure = CloneFailure::kNone;
  EXPECT_EQ(vaskmereClone(c->get(), c->store(), remote, url("a.vaskmere").c_str(), &failure), SQLITE_BUSY_SNAPSHOT);
  remote->close(remote);
  EXPECT_TRUE(c->store()->rootHash == root);
}

// The procedure also puts back the session it saved: the collection in the install window keeps
// the tables saved for that, so the clone answers busy (SQLITE_BUSY_SNAPSHOT) and leaves the
// connection as it was; the retry then succeeds.
TEST_F(RemoteInstallWindowTest, AFailedCloneLeavesTheRefsAsTheyWere) {
  auto c = open("c.vaskmere");
  const Rows branches = c->rows("SELECT name, hash FROM vask_branches");
  inWindow("c.vaskmere", "SELECT vask_gc()");
  EXPECT_EQ(c->error("SELECT vask_clone('" + url("a.vaskmere") + "')"),
            "clone failed (graph changed during install; retry)");
  EXPECT_EQ(sqlite3_extended_errcode(c->get()), SQLITE_BUSY_SNAPSHOT);
  EXPECT_EQ(c->rows("SELECT name, hash FROM vask_branches"), branches);
  EXPECT_EQ(c->rows("SELECT name FROM vask_remotes"), Rows{});
  EXPECT_EQ(c->value("PRAGMA integrity_check"), "ok");
  remoteBeforeInstallHook = nullptr;
  EXPECT_EQ(c->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
  EXPECT_EQ(head(*c), aHead_);
}

// A commit another connection makes while the clone transfers makes the library no longer empty:
// the clone refuses rather than replace that history with the remote's.
TEST_F(RemoteInstallWindowTest, ACommitMadeWhileACloneTransfersIsKept) {
  auto c = open("c.vaskmere");
  inWindow("c.vaskmere", "CREATE TABLE mine(x); INSERT INTO mine VALUES(1); SELECT vask_commit('-Am', 'mine')");
  EXPECT_EQ(c->error("SELECT vask_clone('" + url("a.vaskmere") + "')"),
            "database is not empty \xE2\x80\x94 clone into a fresh database");
  remoteBeforeInstallHook = nullptr;
  auto again = open("c.vaskmere");
  EXPECT_EQ(again->value("SELECT message FROM vask_log LIMIT 1"), "mine");
  EXPECT_EQ(again->value("SELECT count(*) FROM mine"), "1");
  EXPECT_EQ(again->rows("SELECT name FROM vask_remotes"), Rows{});
  EXPECT_EQ(c->value("SELECT count(*) FROM mine"), "1");
}

// The working tables are set up on the installed refs before they are committed: a set-up that fails
// (the read of the cloned head) or a commit that fails after it (its sync) leaves the library empty,
// refs, remotes, file and the connection's tables, and the retry clones it.
struct InstallFault {
  const char* name;
  fault_vfs::Operation operation;
  const char* error;
};

class CloneInstallFault : public RemoteInstallWindowTest, public ::testing::WithParamInterface<InstallFault> {};

fault_vfs::Operation gFailing;

TEST_P(CloneInstallFault, LeavesTheLibraryEmpty) {
  auto c = std::make_unique<SqlDb>("file:" + path("c.vaskmere") + "?vfs=" + fault_vfs::get()->zName);
  const Rows branches = c->rows("SELECT name, hash FROM vask_branches");
  gFailing = GetParam().operation;
  remoteCloneBeforeWorkingTreeHook = [](sqlite3*) { fault_vfs::failNth(gFailing, 1); };
  EXPECT_EQ(c->error("SELECT vask_clone('" + url("a.vaskmere") + "')"), GetParam().error);
  remoteCloneBeforeWorkingTreeHook = nullptr;
  EXPECT_EQ(c->rows("SELECT name, hash FROM vask_branches"), branches);
  EXPECT_EQ(c->rows("SELECT name FROM vask_remotes"), Rows{});
  EXPECT_EQ(c->rows("SELECT name FROM sqlite_master"), Rows{});
  EXPECT_EQ(open("c.vaskmere")->rows("SELECT name, hash FROM vask_branches"), branches);
  EXPECT_EQ(c->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
  EXPECT_EQ(head(*c), aHead_);
  EXPECT_EQ(c->value("SELECT count(*) FROM notes"), "2");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CloneInstallFault,
    ::testing::Values(InstallFault{"WorkingTables", fault_vfs::Operation::kRead,
                                   "failed to initialize working tree from default branch"},
                      InstallFault{"Commit", fault_vfs::Operation::kSync, "clone failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
