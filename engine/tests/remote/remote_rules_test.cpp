// Push, fetch, pull and clone rules through SQL on library files: what each sends, refuses and
// leaves behind.
#include <unistd.h>

#include <string>
#include <vector>

#include "remote_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// The error code and text of one statement.
std::pair<int, std::string> failure(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  // One step is enough, because the procedure runs while the first row is computed. A statement
  // that fails to prepare skips the step and is reported in the same way.
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  const int code = rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : sqlite3_extended_errcode(db);
  // The text is copied before the finalize, as the string from sqlite3_errmsg belongs to the
  // connection and may change with the next call. Finalizing the null statement left by a failed
  // prepare does nothing.
  std::string text = code != 0 ? sqlite3_errmsg(db) : "";
  sqlite3_finalize(statement);
  return {code, text};
}

class RemoteRulesTest : public RemoteFiles {
 protected:
  // a.vaskmere with one commit, b.vaskmere its clone.
  void SetUp() override {
    library("a.vaskmere");
    auto b = open("b.vaskmere");
    ASSERT_EQ(b->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
  }

  // The id is pasted into the SQL unescaped, so it must not hold a single quote. A successful
  // commit returns its 40-character hash, which is what the length check relies on.
  static void commitRow(SqlDb& db, const std::string& id) {
    db.exec("INSERT INTO notes VALUES('" + id + "', 'body of " + id + "')");
    EXPECT_EQ(db.value("SELECT vask_commit('-A', '-m', '" + id + "')").size(), 40u);
  }
};

// The clone has no commit of its own, so there is nothing to send. The size of the remote file is
// the witness: it must not change by a byte.
TEST_F(RemoteRulesTest, PushOfAnUnchangedBranchSendsAndRewritesNothing) {
  const int64_t before = fileSize(path("a.vaskmere"));
  auto b = open("b.vaskmere");
  EXPECT_EQ(b->value("SELECT vask_push('origin', 'main')"), "0");
  EXPECT_EQ(fileSize(path("a.vaskmere")), before);
}

// The push itself creates fresh.vaskmere. It sends side alone although b also has main, so side is
// the sole branch there, and its tables show n1, the row of the commit that it shares with main.
TEST_F(RemoteRulesTest, PushToAMissingFileMakesTheBranchItsDefault) {
  auto b = open("b.vaskmere");
  b->exec("SELECT vask_branch('side')");
  b->exec("SELECT vask_remote('add', 'fresh', '" + url("fresh.vaskmere") + "')");
  EXPECT_EQ(b->value("SELECT vask_push('fresh', 'side')"), "0");
  auto fresh = open("fresh.vaskmere");
  EXPECT_EQ(fresh->rows("SELECT name, hash FROM vask_branches"), Rows({"side|" + head(*b, "side")}));
  EXPECT_EQ(fresh->value("SELECT vask_default_branch()"), "side");
  EXPECT_EQ(fresh->rows("SELECT id FROM notes"), Rows({"n1"}));
}

TEST_F(RemoteRulesTest, NonFastForwardPushIsRefusedUnlessForcedInAnyPosition) {
  {
    auto a = open("a.vaskmere");
    commitRow(*a, "only-on-a");
  }
  auto b = open("b.vaskmere");
  // Each side now has a commit that the other lacks, so neither head descends from the other and
  // the push cannot be a fast-forward.
  commitRow(*b, "only-on-b");
  const int64_t before = fileSize(path("a.vaskmere"));
  EXPECT_EQ(failure(b->get(), "SELECT vask_push('origin', 'main')"),
            std::make_pair(int(SQLITE_CONSTRAINT),
                           std::string("not a fast-forward of the remote branch (use force to overwrite)")));
  // The refusal must come before anything is written to the remote, so its file keeps its size.
  EXPECT_EQ(fileSize(path("a.vaskmere")), before);
  for (const char* sql : {"SELECT vask_push('--force', 'origin', 'main')",
                          "SELECT vask_push('origin', '--force', 'main')",
                          "SELECT vask_push('origin', 'main', '--force')"}) {
    {
      auto a = open("a.vaskmere");
      // The remote has to diverge again before each forced push. Without this commit the second
      // and third push would find both heads equal and would show nothing about the position of
      // the option.
      commitRow(*a, "again-" + std::to_string(fileSize(path("a.vaskmere"))));
    }
    EXPECT_EQ(b->value(sql), "0") << sql;
    auto a = open("a.vaskmere");
    EXPECT_EQ(head(*a), head(*b)) << sql;
  }
}

// The code is the general SQLITE_ERROR here, while a real non-fast-forward gives
// SQLITE_CONSTRAINT. A caller has to tell the two apart by the code, since both texts speak of a
// fast-forward.
TEST_F(RemoteRulesTest, PushOfAMissingLocalBranchFails) {
  auto b = open("b.vaskmere");
  EXPECT_EQ(failure(b->get(), "SELECT vask_push('origin', 'nothere')"),
            std::make_pair(int(SQLITE_ERROR), std::string("push failed (not a fast-forward?)")));
}

// AUTOINCREMENT keeps the highest id used in sqlite_sequence. The explicit id 50 must reach b with
// the pull and 70 must reach a with the push; a side left with a lower number could give out an id
// that the other had already used and deleted.
TEST_F(RemoteRulesTest, SequencesOnlyRiseOnBothSides) {
  {
    auto a = open("a.vaskmere");
    a->exec("CREATE TABLE counted(id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
            "INSERT INTO counted(id, v) VALUES(50, 'x')");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'counted')").size(), 40u);
  }
  auto b = open("b.vaskmere");
  EXPECT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(b->value("SELECT seq FROM sqlite_sequence WHERE name = 'counted'"), "50");
  b->exec("INSERT INTO counted(id, v) VALUES(70, 'y')");
  EXPECT_EQ(b->value("SELECT vask_commit('-A', '-m', 'seventy')").size(), 40u);
  EXPECT_EQ(b->value("SELECT vask_push('origin', 'main')"), "0");
  auto a = open("a.vaskmere");
  EXPECT_EQ(a->value("SELECT seq FROM sqlite_sequence WHERE name = 'counted'"), "70");
}

TEST_F(RemoteRulesTest, FetchOfAMissingBranchChangesNothing) {
  auto b = open("b.vaskmere");
  // The tracking rows are read before the failing fetch and compared afterwards, so an entry for
  // the missing branch or a moved one would show.
  const Rows tracking = b->rows("SELECT name, hash FROM vask_remote_branches");
  EXPECT_EQ(failure(b->get(), "SELECT vask_fetch('origin', 'nothere')"),
            std::make_pair(int(SQLITE_NOTFOUND), std::string("fetch failed: branch not found on remote")));
  EXPECT_EQ(b->rows("SELECT name, hash FROM vask_remote_branches"), tracking);
}

TEST_F(RemoteRulesTest, FetchOfEveryBranchAndAnUpToDateFetchThatWritesNothing) {
  {
    auto a = open("a.vaskmere");
    a->exec("SELECT vask_branch('two'); SELECT vask_branch('three')");
  }
  auto b = open("b.vaskmere");
  // Without a branch name the fetch takes all three branches of the remote, including the two made
  // after the clone.
  EXPECT_EQ(b->value("SELECT vask_fetch('origin')"), "0");
  EXPECT_EQ(b->rows("SELECT name FROM vask_remote_branches ORDER BY name"),
            Rows({"remotes/origin/main", "remotes/origin/three", "remotes/origin/two"}));
  // The tracking branches now match the remote, so both the full fetch and the fetch of one branch
  // must succeed and leave the file at its size.
  const int64_t before = fileSize(path("b.vaskmere"));
  EXPECT_EQ(b->value("SELECT vask_fetch('origin')"), "0");
  EXPECT_EQ(b->value("SELECT vask_fetch('origin', 'two')"), "0");
  EXPECT_EQ(fileSize(path("b.vaskmere")), before);
}

TEST_F(RemoteRulesTest, PullFastForwardsTheCurrentBranchAndItsTables) {
  {
    auto a = open("a.vaskmere");
    commitRow(*a, "n2");
  }
  auto b = open("b.vaskmere");
  // The pull runs inside an open transaction. Its rows must be visible there at once, and after
  // the COMMIT a second connection must find them in the file.
  b->exec("BEGIN");
  EXPECT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(b->rows("SELECT id FROM notes ORDER BY id"), Rows({"n1", "n2"}));
  b->exec("COMMIT");
  auto again = open("b.vaskmere");
  EXPECT_EQ(again->rows("SELECT id FROM notes ORDER BY id"), Rows({"n1", "n2"}));
  // The number of rows in vask_status must be 0: the fast-forward has to bring the tables along
  // with the head, or the difference would appear as uncommitted changes.
  EXPECT_EQ(again->value("SELECT vask_status_count FROM (SELECT count(*) AS vask_status_count FROM vask_status)"), "0");
}

// The refusal must come before the branch moves or the tables are rewritten: the head is
// unchanged, the row local is still there and n2 has not arrived.
TEST_F(RemoteRulesTest, PullWithUncommittedChangesLeavesEverythingAsItWas) {
  {
    auto a = open("a.vaskmere");
    commitRow(*a, "n2");
  }
  auto b = open("b.vaskmere");
  const std::string before = head(*b);
  b->exec("INSERT INTO notes VALUES('local', 'not committed')");
  EXPECT_EQ(b->error("SELECT vask_pull('origin', 'main')"), "cannot pull with uncommitted changes");
  EXPECT_EQ(head(*b), before);
  EXPECT_EQ(b->rows("SELECT id FROM notes ORDER BY id"), Rows({"local", "n1"}));
}

TEST_F(RemoteRulesTest, PullOfADivergedBranchThatIsNotCurrentIsRefused) {
  {
    auto a = open("a.vaskmere");
    a->exec("SELECT vask_checkout('-b', 'side')");
    commitRow(*a, "a-side");
  }
  auto b = open("b.vaskmere");
  EXPECT_EQ(b->value("SELECT vask_pull('origin', 'side')"), "0");  // creates the local branch
  EXPECT_EQ(b->value("SELECT hash FROM vask_branches WHERE name = 'side'"),
            b->value("SELECT hash FROM vask_remote_branches WHERE name = 'remotes/origin/side'"));
  b->exec("SELECT vask_checkout('side')");
  // Both sides start from a-side; b-side here and a-side-2 on the remote then make them diverge.
  // Afterwards main is checked out again, because the refusal under test concerns a branch that is
  // not current.
  commitRow(*b, "b-side");
  b->exec("SELECT vask_checkout('main')");
  {
    auto a = open("a.vaskmere");
    a->exec("SELECT vask_checkout('side')");
    commitRow(*a, "a-side-2");
  }
  const std::string local = head(*b, "side");
  EXPECT_EQ(b->error("SELECT vask_pull('origin', 'side')"), "cannot pull non-current branch without fast-forward");
  EXPECT_EQ(head(*b, "side"), local);
}

// The local main is one commit ahead of the remote and other stays at the cloned commit. Pulling
// main must succeed without taking it back to the remote's older head, first with main checked out
// and then with other.
TEST_F(RemoteRulesTest, PullWithNothingNewIsDoneForAnyBranch) {
  auto b = open("b.vaskmere");
  b->exec("SELECT vask_branch('other')");
  commitRow(*b, "ahead");
  const std::string ahead = head(*b);
  EXPECT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(head(*b), ahead);
  b->exec("SELECT vask_checkout('other')");
  EXPECT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(head(*b, "main"), ahead);
}

// Two refusals follow each other on the same file: the new table first counts as uncommitted work,
// and once it is committed the database has history instead.
TEST_F(RemoteRulesTest, CloneRefusesADatabaseWithWorkOrHistory) {
  auto fresh = open("dirty.vaskmere");
  fresh->exec("CREATE TABLE t(x)");
  EXPECT_EQ(fresh->error("SELECT vask_clone('" + url("a.vaskmere") + "')"),
            "database has uncommitted changes — clone into a fresh database");
  EXPECT_EQ(fresh->value("SELECT vask_commit('-A', '-m', 'mine')").size(), 40u);
  EXPECT_EQ(fresh->error("SELECT vask_clone('" + url("a.vaskmere") + "')"),
            "database is not empty — clone into a fresh database");
}

TEST_F(RemoteRulesTest, CloneCopiesBranchesTagsAndDefaultButNotTheSourcesRemotes) {
  {
    auto a = open("a.vaskmere");
    // If a clone copied the remotes table, this URL would turn up in c; instead c must have the
    // one origin that leads to its own source.
    a->exec("SELECT vask_remote('add', 'origin', 'file:///somewhere/else')");
    a->exec("SELECT vask_tag('v1'); SELECT vask_checkout('-b', 'dev')");
    commitRow(*a, "on-dev");
    a->exec("SELECT vask_default_branch('dev')");
  }
  auto a = open("a.vaskmere");
  auto c = open("c.vaskmere");
  EXPECT_EQ(c->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
  EXPECT_EQ(c->rows("SELECT name, hash FROM vask_branches ORDER BY name"),
            a->rows("SELECT name, hash FROM vask_branches ORDER BY name"));
  EXPECT_EQ(c->rows("SELECT tag_name, tag_hash FROM vask_tags"), a->rows("SELECT tag_name, tag_hash FROM vask_tags"));
  EXPECT_EQ(c->rows("SELECT name, url FROM vask_remotes"), Rows({"origin|" + url("a.vaskmere")}));
  // The clone checks out the source's default branch, here dev, so its tables hold on-dev as well
  // as n1. On main they would hold n1 alone.
  EXPECT_EQ(c->value("SELECT active_branch()"), "dev");
  EXPECT_EQ(c->rows("SELECT id FROM notes ORDER BY id"), Rows({"n1", "on-dev"}));
}

}  // namespace
