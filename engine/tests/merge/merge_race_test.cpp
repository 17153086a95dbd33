// Another connection commits to the branch (a version, or only a transaction of SQL) after a merge
// (fast-forward or not), cherry-pick, revert or rebase read its head and before the head is confirmed under
// the writer lock: the command fails with the peer-busy text, the peer's commit stands, nothing of
// the command is left behind, and the connection's next write goes on from the peer's commit. The
// peer commits from
// another process, started from inside the command's call by a hook on the first statement the
// command runs on its connection (reading the schema while it looks for uncommitted changes); or,
// in a transaction, between the command's first read and its call.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "merge_end_to_end.h"

extern char** environ;

namespace {

constexpr const char* kPeerPathVariable = "VASKMERE_MERGE_RACE_PEER";

// The peers: run as their own processes by the hook, so that they share nothing with the command's.
// One commits a version, the other only a transaction of SQL, which moves the branch's working
// tables and leaves its head.
TEST(MergeRacePeer, DISABLED_CommitsToMain) {
  const char* path = std::getenv(kPeerPathVariable);
  ASSERT_NE(path, nullptr);
  SqlDb peer(path);
  ASSERT_EQ(peer.error("INSERT INTO t VALUES(9, 'peer', 'p')"), "");
  ASSERT_EQ(peer.value("SELECT length(vask_commit('-am', 'peer'))"), "40");
}

TEST(MergeRacePeer, DISABLED_WritesToMain) {
  const char* path = std::getenv(kPeerPathVariable);
  ASSERT_NE(path, nullptr);
  SqlDb peer(path);
  ASSERT_EQ(peer.error("INSERT INTO t VALUES(9, 'peer', 'p')"), "");
}

constexpr const char* kCommittingPeer = "--gtest_filter=MergeRacePeer.DISABLED_CommitsToMain";
constexpr const char* kWritingPeer = "--gtest_filter=MergeRacePeer.DISABLED_WritesToMain";

// Runs the peer process to its end; its exit status (0 when it committed).
int runPeer(const std::string& path, const char* peerFilter) {
  setenv(kPeerPathVariable, path.c_str(), 1);
  char self[] = "/proc/self/exe";
  std::string filter = peerFilter;
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter.data(), disabled, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Hook {
  std::string path;
  const char* peerFilter;
  int peerStatus = -1;
  bool ran = false;
};

// At the end of the first statement the command runs itself, the peer commits.
int commitFromPeerOnce(unsigned, void* context, void*, void*) {
  auto* hook = static_cast<Hook*>(context);
  if (!hook->ran) {
    hook->ran = true;
    hook->peerStatus = runPeer(hook->path, hook->peerFilter);
  }
  return 0;
}

struct Racer {
  const char* name;
  const char* call;
  const char* busy;
  bool fastForward = false;  // main keeps the base commit, so the merge only moves the branch
};

class MergeRace : public MergeEndToEnd, public ::testing::WithParamInterface<Racer> {
 protected:
  void SetUp() override {
    MergeEndToEnd::SetUp();
    if (!GetParam().fastForward) onMain("UPDATE t SET a = 'A1' WHERE id = 1", "edit");
    onFeature("INSERT INTO t VALUES(3, 'a3', 'z')");
  }

  // A write on the connection that lost the race, in autocommit, keeps the peer's row.
  void writeAfterTheLostRace() {
    ASSERT_EQ(error("INSERT INTO t VALUES(10, 'own', 'o')"), "");
    EXPECT_EQ(rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2", "9", "10"}));
    ASSERT_EQ(error("DELETE FROM t WHERE id = 10"), "");
  }

  // The peer's row is in the tables and nothing of the command stayed.
  void expectPeerRowAlone() {
    const char* first = GetParam().fastForward ? "1|a1|b1" : "1|A1|b1";
    EXPECT_EQ(rows("SELECT * FROM t ORDER BY id"), (Rows{first, "2|a2|b2", "9|peer|p"}));
    EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
    EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
  }

  // The peer's commit is the branch's head and nothing of the command stayed.
  void expectPeerStands(const std::string& peerHead) {
    reopen();
    EXPECT_EQ(headOf(), peerHead);
    EXPECT_EQ(value("SELECT message FROM vask_log LIMIT 1"), "peer");
    expectPeerRowAlone();
    EXPECT_EQ(rows("SELECT * FROM vask_status"), Rows{});
  }

  // Runs the command with the peer started from inside it; the command fails with the busy text.
  void callWhilePeerRuns(const char* peerFilter) {
    // Statements the command runs on its connection: the hook stays off while the query starts.
    sqlite3_stmt* call = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->get(), (std::string("SELECT ") + GetParam().call).c_str(), -1, &call, nullptr),
              SQLITE_OK);
    Hook hook{path, peerFilter};
    sqlite3_trace_v2(db->get(), SQLITE_TRACE_PROFILE, commitFromPeerOnce, &hook);
    const int rc = sqlite3_step(call);
    const std::string message = sqlite3_errmsg(db->get());
    sqlite3_finalize(call);
    sqlite3_trace_v2(db->get(), 0, nullptr, nullptr);
    ASSERT_TRUE(hook.ran);
    ASSERT_EQ(hook.peerStatus, 0);
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_EQ(message, GetParam().busy);
  }
};

TEST_P(MergeRace, PeerCommitsInsideTheCallBeforeTheHeadConfirmation) {
  callWhilePeerRuns(kCommittingPeer);
  SqlDb reader(path);
  const std::string peerHead = reader.value("SELECT hash FROM vask_branches WHERE name = 'main'");
  writeAfterTheLostRace();
  expectPeerStands(peerHead);
}

TEST_P(MergeRace, PeerCommitsBetweenTheTransactionsReadAndTheCall) {
  SqlDb peer(path);
  db->exec("BEGIN");
  ASSERT_EQ(value("SELECT count(*) FROM t"), "2");
  peer.exec("INSERT INTO t VALUES(9, 'peer', 'p'); SELECT vask_commit('-am', 'peer')");
  const std::string peerHead = peer.value("SELECT hash FROM vask_branches WHERE name = 'main'");
  EXPECT_EQ(error(std::string("SELECT ") + GetParam().call), GetParam().busy);
  (void)error("ROLLBACK");
  writeAfterTheLostRace();
  expectPeerStands(peerHead);
}

// The peer's transaction leaves the head where the command read it, but not the working tables the
// command replaces.
TEST_P(MergeRace, PeerWritesInsideTheCallBeforeTheHeadConfirmation) {
  const std::string head = headOf();
  callWhilePeerRuns(kWritingPeer);
  writeAfterTheLostRace();
  reopen();
  EXPECT_EQ(headOf(), head);
  expectPeerRowAlone();
}

INSTANTIATE_TEST_SUITE_P(
    MergePickRevert, MergeRace,
    ::testing::Values(
        Racer{"merge", "vask_merge('feature')",
              "merge conflict: another connection committed to this branch. Please retry your transaction."},
        Racer{"fastForward", "vask_merge('feature')",
              "merge conflict: another connection committed to this branch. Please retry your transaction.", true},
        Racer{"pick", "vask_cherry_pick('feature')",
              "cherry-pick conflict: another connection committed to this branch. Please retry your transaction."},
        Racer{"revert", "vask_revert('HEAD')",
              "revert conflict: another connection committed to this branch. Please retry your transaction."},
        Racer{"rebase", "vask_rebase('feature')", "rebase aborted, branch restored to pre-rebase state"}),
    [](const ::testing::TestParamInfo<Racer>& info) { return std::string(info.param.name); });

}  // namespace
