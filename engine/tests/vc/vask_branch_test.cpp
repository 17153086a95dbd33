// vask_branch, active_branch and vask_branches through SQL, and vask_tag with vask_tags: each form
// and its refusals with their exact texts, merged and dirty branches on delete, renames of the
// current and the default branch (also while another connection writes to it), the dirty column,
// the name plans of the tables, and what an enclosing transaction keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/release_on_first_wait.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Two commits on top of the seed: HEAD has the rows 1 and 2, HEAD~1 just row 1. Tests tell the two
// apart by hash, or by whether row 2 is present.
constexpr const char* kHistoryOfTwoCommits =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
    "INSERT INTO t VALUES(1, 'one'); SELECT vask_commit('-Am', 'c1');"
    "INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-Am', 'c2');";

// Runs each form through SQL on a new database. A call that succeeds gives "0" and a refused one
// "error: " with the message, so successes and refusals can share one table of cases.
class BranchTest : public ::testing::Test {
 protected:
  std::string call(const std::string& sql) { return db.value("SELECT " + sql); }
  Rows branches() { return db.rows("SELECT name, dirty FROM vask_branches ORDER BY name"); }
  // The revision is pasted between quotes, so it must not contain one itself.
  std::string hashOf(const std::string& revision) { return db.value("SELECT vask_hashof('" + revision + "')"); }

  // Declared before db so that it outlives the connection. Several tests open further connections
  // on the same file, with "@name" after the path to land on a given branch.
  TempFolder folder;
  SqlDb db{folder.file("branch.db")};
};

TEST_F(BranchTest, CreateFormsAndTheirRefusals) {
  EXPECT_EQ(call("vask_branch('x')"), "0");  // the seed commit is a head already
  // Removes the trial branch again, since the listing at the end of the test expects exactly three
  // names and one case below creates x anew.
  db.exec("SELECT vask_branch('-D', 'x')");
  db.exec(kHistoryOfTwoCommits);
  // The cases run in order and build on each other: 'feature' succeeds once and then already
  // exists. An empty string is a missing name, not a missing argument, and so has its own text.
  // The name HEAD is refused because it already means a revision.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_branch()", "error: vask_branch requires arguments"},
      {"vask_branch('-d', '-c', 'x')", "error: conflicting flags"},
      {"vask_branch('-d', '-D', 'x')", "error: conflicting flags"},
      {"vask_branch('-m', '-c', 'a', 'b')", "error: conflicting flags"},
      {"vask_branch('')", "error: branch name required"},
      {"vask_branch('a', 'HEAD', 'c')", "error: too many arguments"},
      {"vask_branch('HEAD')", "error: invalid branch name"},
      {"vask_branch('x', 'nosuch')", "error: start point not found"},
      {"vask_branch('-f', 'main')", "error: cannot force-update the current branch"},
      {"vask_branch('--wat', 'x')", "error: unknown option `--wat`"},
      {"vask_branch('feature')", "0"},
      {"vask_branch('feature')", "error: branch already exists"},
      {"vask_branch('old', 'HEAD~1')", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.call), c.expected) << c.call;
  // Checks the stored result too: besides main there are just the two branches whose cases
  // expected "0", so no refused call left one behind. Without a start point a branch begins at
  // HEAD.
  EXPECT_EQ(db.rows("SELECT name, hash FROM vask_branches ORDER BY name"),
            (Rows{"feature|" + hashOf("HEAD"), "main|" + hashOf("HEAD"), "old|" + hashOf("HEAD~1")}));
  EXPECT_EQ(call("active_branch()"), "main");
}

// On a stock file the changing function fails, but reading stays harmless: the table is empty and
// active_branch still answers main.
TEST_F(BranchTest, StockFilesHaveNoBranches) {
  TempFolder other;
  SqlDb stock(other.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(stock.value("SELECT vask_branch('x')"),
            "error: vask version-control features are not available on stock SQLite databases");
  EXPECT_EQ(stock.rows("SELECT * FROM vask_branches"), Rows{});
  EXPECT_EQ(stock.value("SELECT active_branch()"), "main");
}

// A forced create resets the branch to the start and drops the work it kept.
TEST_F(BranchTest, ForceResetsABranchAndDropsItsWork) {
  db.exec(kHistoryOfTwoCommits);
  db.exec("SELECT vask_branch('x', 'HEAD~1')");
  {
    // Leaves work on x through a second connection, closed at the end of the block, so that what
    // is left is the branch's stored working set.
    SqlDb x(folder.file("branch.db@x"));
    x.exec("INSERT INTO t VALUES(7, 'uncommitted')");
  }
  EXPECT_EQ(db.value("SELECT dirty FROM vask_branches WHERE name = 'x'"), "1");
  // No start point is given, so x moves from HEAD~1 to the caller's HEAD.
  EXPECT_EQ(call("vask_branch('-f', 'x')"), "0");
  EXPECT_EQ(db.value("SELECT hash FROM vask_branches WHERE name = 'x'"), hashOf("HEAD"));
  EXPECT_EQ(db.value("SELECT dirty FROM vask_branches WHERE name = 'x'"), "0");
  SqlDb x(folder.file("branch.db@x"));
  // Row 2 shows that the branch has moved on to HEAD, and the absence of row 7 that its old
  // working set was not carried along.
  EXPECT_EQ(x.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2"}));
}

TEST_F(BranchTest, DeleteRefusesUnmergedDefaultAndCurrentBranches) {
  db.exec(kHistoryOfTwoCommits);
  // 'merged' points at an ancestor of main, so -d may remove it. 'ahead' starts level with main
  // and becomes unmerged through the commit below.
  db.exec("SELECT vask_branch('merged', 'HEAD~1'); SELECT vask_branch('ahead');");
  // A commit on 'ahead' that main does not contain: made by a second connection on that branch.
  {
    SqlDb ahead(folder.file("branch.db@ahead"));
    ahead.exec("INSERT INTO t VALUES(3, 'three'); SELECT vask_commit('-Am', 'c3');");
  }
  // The last case names a deletable branch before one that is not. The call must refuse as a
  // whole, and the listing below, taken before any successful delete, still shows 'merged'.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_branch('-d')", "error: branch name required"},
      {"vask_branch('-d', '')", "error: branch name required"},
      {"vask_branch('-d', 'main')", "error: cannot delete the current branch"},
      {"vask_branch('-d', 'nosuch')", "error: branch not found"},
      {"vask_branch('-d', 'ahead')", "error: branch is not fully merged"},
      {"vask_branch('-d', 'merged', 'ahead')", "error: branch is not fully merged"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.call), c.expected) << c.call;
  EXPECT_EQ(branches(), (Rows{"ahead|0", "main|0", "merged|0"}));
  EXPECT_EQ(call("vask_branch('-d', 'merged')"), "0");
  // -D skips the merge check and so drops the branch along with c3, which -d had refused to lose.
  EXPECT_EQ(call("vask_branch('-D', 'ahead')"), "0");
  EXPECT_EQ(branches(), Rows{"main|0"});
  // The default branch, seen from another branch.
  db.exec("SELECT vask_branch('side')");
  // 'side' starts at the same commit as main, so main is neither current nor unmerged on this
  // connection; the refusal can come from its being the default branch and from nothing else.
  SqlDb side(folder.file("branch.db@side"));
  EXPECT_EQ(side.value("SELECT vask_branch('-d', 'main')"),
            "error: cannot delete the default branch; call vask_default_branch(<other>) first");
}

// A branch whose stored working set holds uncommitted work is not fully merged: -d keeps it, -D
// deletes it.
TEST_F(BranchTest, DeleteRefusesABranchWithUncommittedWork) {
  db.exec(kHistoryOfTwoCommits);
  // 'work' starts at main's own commit, so its history is fully contained in main. Only the
  // uncommitted row can make -d refuse it.
  db.exec("SELECT vask_branch('work')");
  {
    SqlDb work(folder.file("branch.db@work"));
    work.exec("INSERT INTO t VALUES(5, 'uncommitted')");
  }
  EXPECT_EQ(branches(), (Rows{"main|0", "work|1"}));
  EXPECT_EQ(call("vask_branch('-d', 'work')"), "error: branch is not fully merged");
  EXPECT_EQ(call("vask_branch('-D', 'work')"), "0");
  EXPECT_EQ(branches(), Rows{"main|0"});
}

TEST_F(BranchTest, CopyAndMoveForms) {
  db.exec(kHistoryOfTwoCommits);
  // Starts a at HEAD~1 so that the final listing can tell a's commit from main's.
  db.exec("SELECT vask_branch('a', 'HEAD~1')");
  // Order matters here as well: the copy creates b, which then stands in the way of moving a to b.
  // Moving a branch onto its own name counts as an existing destination, and -f does not allow
  // overwriting the current branch. The last case moves a away to c.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_branch('-c', 'a')", "error: copy requires source and destination"},
      {"vask_branch('-c', 'a', 'b', 'c')", "error: too many arguments"},
      {"vask_branch('-c', '', 'b')", "error: branch name required"},
      {"vask_branch('-c', 'a', 'HEAD')", "error: invalid branch name"},
      {"vask_branch('-c', 'nosuch', 'x')", "error: source branch not found"},
      {"vask_branch('-c', 'a', 'main')", "error: branch already exists"},
      {"vask_branch('-c', '-f', 'a', 'main')", "error: cannot force-update the current branch"},
      {"vask_branch('-c', 'a', 'b')", "0"},
      {"vask_branch('-m', 'a')", "error: move requires source and destination"},
      {"vask_branch('-m', 'a', 'a')", "error: destination already exists"},
      {"vask_branch('-m', 'a', 'b')", "error: destination already exists"},
      {"vask_branch('-m', 'nosuch', 'z')", "error: source branch not found"},
      {"vask_branch('-m', '-f', 'a', 'main')", "error: cannot force-update the current branch"},
      {"vask_branch('-m', 'a', 'c')", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.call), c.expected) << c.call;
  // The copy and the moved branch both keep a's commit HEAD~1, and a itself is gone.
  EXPECT_EQ(db.rows("SELECT name, hash FROM vask_branches ORDER BY name"),
            (Rows{"b|" + hashOf("HEAD~1"), "c|" + hashOf("HEAD~1"), "main|" + hashOf("HEAD")}));
}

// Renaming the current (and default) branch keeps its uncommitted work, makes the new name current
// and default, and a new connection opens on it.
TEST_F(BranchTest, MovingTheCurrentBranchCarriesItsWork) {
  db.exec(kHistoryOfTwoCommits);
  // Makes the branch dirty before the rename. The flag 1 under the new name is then proof that the
  // working set moved along with the commit.
  db.exec("INSERT INTO t VALUES(3, 'uncommitted')");
  EXPECT_EQ(call("vask_branch('-m', 'main', 'trunk')"), "0");
  EXPECT_EQ(call("active_branch()"), "trunk");
  EXPECT_EQ(call("vask_default_branch()"), "trunk");
  EXPECT_EQ(branches(), Rows{"trunk|1"});
  // Opened without "@name", so it lands on the default branch, and it sees row 3 although that was
  // not committed to history.
  SqlDb reopened(folder.file("branch.db"));
  EXPECT_EQ(reopened.value("SELECT active_branch()"), "trunk");
  EXPECT_EQ(reopened.rows("SELECT id FROM t ORDER BY id"), (Rows{"1", "2", "3"}));
}

// Another connection writes to the branch after the renaming one last read it, and again as the
// rename runs: the renamed branch carries those rows, and the renaming connection's next write
// goes on from them.
TEST_F(BranchTest, MovingTheCurrentBranchKeepsAnotherConnectionsWrites) {
  db.exec(kHistoryOfTwoCommits);
  SqlDb other(folder.file("branch.db"));
  // Reading the table gives db a view of the branch with two rows. The row 3 written next by the
  // other connection is therefore unknown to db when the rename starts.
  EXPECT_EQ(call("count(*) FROM t"), "2");
  other.exec("INSERT INTO t VALUES(3, 'other, before')");
  // rc starts at -1, which is no SQLite result code, and so marks that the write has not been
  // tried yet.
  struct Writer {
    sqlite3* db;
    int rc = -1;
  } writer{other.get()};
  // The profile event fires when a statement on db finishes, which lets the test slip in a write
  // from the other connection during the rename call without threads. The callback is a plain C
  // function pointer, so the lambda captures nothing and gets the writer through the context
  // argument.
  sqlite3_trace_v2(
      db.get(), SQLITE_TRACE_PROFILE,
      [](unsigned, void* context, void*, void*) {
        auto* w = static_cast<Writer*>(context);
        // The guard makes the write happen once, even if more statements finish while the trace is
        // on.
        if (w->rc == -1) w->rc = sqlite3_exec(w->db, "INSERT INTO t VALUES(4, 'during')", nullptr, nullptr, nullptr);
        return 0;
      },
      &writer);
  EXPECT_EQ(call("vask_branch('-m', 'main', 'trunk')"), "0");
  // Turns the trace off before db runs further statements, which the callback has no business
  // with.
  sqlite3_trace_v2(db.get(), 0, nullptr, nullptr);
  // This write must build on the state stored under the new name. Had db gone on from its older
  // view of two rows, the rows written by the other connection would be lost here.
  db.exec("INSERT INTO t VALUES(5, 'renaming connection')");
  // The write during the rename may get in or be turned away by a lock, and the test accepts both.
  // What it does not accept is a write that reported success and is missing afterwards: with
  // SQLITE_OK row 4 must be there.
  const Rows expected = writer.rc == SQLITE_OK ? Rows{"1", "2", "3", "4", "5"} : Rows{"1", "2", "3", "5"};
  EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), expected);
  SqlDb reopened(folder.file("branch.db"));
  EXPECT_EQ(reopened.value("SELECT active_branch()"), "trunk");
  EXPECT_EQ(reopened.rows("SELECT id FROM t ORDER BY id"), expected);
}

// Dirty belongs to each branch separately: the insert on main sets main's flag and leaves that of
// 'past' at 0.
TEST_F(BranchTest, DirtyFollowsUncommittedWork) {
  db.exec(kHistoryOfTwoCommits);
  db.exec("SELECT vask_branch('past', 'HEAD~1')");
  EXPECT_EQ(branches(), (Rows{"main|0", "past|0"}));
  db.exec("INSERT INTO t VALUES(3, 'x')");
  EXPECT_EQ(branches(), (Rows{"main|1", "past|0"}));
  // The commit shown is the branch's own latest, c1, not main's c2. The committer is the default
  // name, and the two empty fields at the end are remote and branch.
  EXPECT_EQ(db.rows("SELECT latest_committer, latest_commit_message, remote, branch FROM vask_branches WHERE name = "
                    "'past'"),
            Rows{"vaskmere|c1||"});
  // 19 is the length of a date written as YYYY-MM-DD HH:MM:SS; the value itself depends on the
  // clock and is not compared.
  EXPECT_EQ(db.value("SELECT latest_commit_date FROM vask_branches WHERE name = 'past'").size(), 19u);
}

TEST_F(BranchTest, NameEqualityReadsOneBranch) {
  db.exec(kHistoryOfTwoCommits);
  db.exec("SELECT vask_branch('other')");
  std::string plan;
  // SQLite prints a virtual table's chosen plan as "INDEX number:text". Number 1 is the lookup by
  // name, 0 the scan over all branches.
  for (const auto& row : db.rows("EXPLAIN QUERY PLAN SELECT * FROM vask_branches WHERE name = 'main'")) plan += row;
  EXPECT_NE(plan.find("INDEX 1:"), std::string::npos) << plan;
  plan.clear();
  // With NOCASE the comparison is looser than an exact lookup: searching for the key 'MAIN' would
  // find nothing, although the row main matches. The plan must fall back to the scan and let
  // SQLite compare.
  for (const auto& row : db.rows("EXPLAIN QUERY PLAN SELECT * FROM vask_branches WHERE name = 'MAIN' COLLATE NOCASE")) {
    plan += row;
  }
  EXPECT_NE(plan.find("INDEX 0:"), std::string::npos) << plan;
  EXPECT_EQ(db.rows("SELECT name FROM vask_branches WHERE name = 'main'"), Rows{"main"});
  EXPECT_EQ(db.rows("SELECT name FROM vask_branches WHERE name = 'MAIN' COLLATE NOCASE"), Rows{"main"});
  // Equality with NULL is true for no row, and the lookup by name has to give the same answer.
  EXPECT_EQ(db.rows("SELECT name FROM vask_branches WHERE name = NULL"), Rows{});
}

// Opening at a tag puts the connection on a commit without a current branch. active_branch is then
// SQL NULL, which the helper prints as the text NULL, and each function that would change a
// branch, tag or working set refuses with one common message.
TEST_F(BranchTest, DatabaseOpenedAtARevisionIsDetached) {
  db.exec(kHistoryOfTwoCommits);
  db.exec("SELECT vask_tag('v1')");
  SqlDb atTag(folder.file("branch.db@v1"));
  EXPECT_EQ(atTag.value("SELECT active_branch()"), "NULL");
  const char* const calls[] = {"vask_branch('x')", "vask_tag('y')", "vask_reset()", "vask_clean()"};
  for (const char* c : calls) {
    EXPECT_EQ(atTag.value(std::string("SELECT ") + c),
              "error: this operation is not supported while in a detached head state")
        << c;
  }
}

// A branch change inside BEGIN commits the caller's transaction and opens a new one; a tag keeps
// the transaction open but is made durable at once, so it survives a ROLLBACK.
TEST_F(BranchTest, EnclosingTransactions) {
  db.exec(kHistoryOfTwoCommits);
  db.exec("BEGIN; INSERT INTO t VALUES(3, 'kept'); SELECT vask_branch('b');");
  // The branch call committed the caller's transaction and opened another, so autocommit is still
  // 0. The ROLLBACK below undoes only the new one, and row 3 stays.
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);
  db.exec("ROLLBACK");
  EXPECT_EQ(db.value("SELECT count(*) FROM t WHERE id = 3"), "1");
  db.exec("BEGIN; SELECT vask_tag('v1'); ROLLBACK;");
  EXPECT_EQ(db.rows("SELECT tag_name FROM vask_tags"), Rows{"v1"});
  // A second connection shows that the tag has reached the file and is not just remembered by the
  // connection that made it.
  SqlDb other(folder.file("branch.db"));
  EXPECT_EQ(other.rows("SELECT tag_name FROM vask_tags"), Rows{"v1"});
}

// Another connection holds the writer lock until the caller waits for it: every change of branches
// and tags, and a checkout, waits for it through the busy handler; without one it fails at once with SQLITE_BUSY,
// changing nothing.
TEST_F(BranchTest, RefsChangesWaitForAnotherWriter) {
  db.exec(kHistoryOfTwoCommits);
  SqlDb other(folder.file("branch.db"));
  // The list is a chain: x is created, copied to y, moved to z and deleted as z; the tag is made
  // and removed; the checkouts go to x and back to main. It ends with main and x and no tags, as
  // checked after the loop.
  const char* const calls[] = {"vask_branch('x')",       "vask_branch('-c', 'x', 'y')", "vask_branch('-m', 'y', 'z')",
                               "vask_branch('-D', 'z')", "vask_tag('v1')",              "vask_tag('-d', 'v1')",
                               "vask_checkout('x')",     "vask_checkout('main')"};
  for (const char* c : calls) {
    const Rows before = db.rows("SELECT name FROM vask_branches UNION ALL SELECT tag_name FROM vask_tags");
    // Takes the write lock and leaves an unfinished change behind it, one '+' in each round, which
    // later tells how many of these transactions survived.
    other.exec("BEGIN IMMEDIATE; UPDATE t SET v = v || '+' WHERE id = 1");
    // A timeout of 0 clears the connection's busy handler, including the one installed in the
    // round before, so the next call cannot wait.
    sqlite3_busy_timeout(db.get(), 0);
    EXPECT_EQ(sqlite3_exec(db.get(), (std::string("SELECT ") + c).c_str(), nullptr, nullptr, nullptr), SQLITE_BUSY)
        << c;
    // Checks just the start of the message, as more text may follow it.
    EXPECT_EQ(std::string(sqlite3_errmsg(db.get())).rfind("database is locked", 0), 0u) << sqlite3_errmsg(db.get());
    EXPECT_EQ(db.rows("SELECT name FROM vask_branches UNION ALL SELECT tag_name FROM vask_tags"), before) << c;
    // The other writer commits as soon as db waits for the first time, so the same call that has
    // just failed can now go through. One wait in total shows that it did wait and then went on
    // without a second try.
    ReleaseOnFirstWait commitOther(db.get(), [&other] { other.exec("COMMIT"); });
    EXPECT_EQ(call(c), "0") << c;
    EXPECT_EQ(commitOther.waits(), 1) << c;
  }
  EXPECT_EQ(branches(), (Rows{"main|1", "x|0"}));
  EXPECT_EQ(db.value("SELECT count(*) FROM vask_tags"), "0");
  // Every transaction of the other writer is kept, the checkouts' included.
  SqlDb fresh(folder.file("branch.db"));
  // The eight calls leave eight '+' signs, "one++++++++". A missing one would mean that a change
  // of branches or tags, or a checkout, had overwritten the other connection's committed row.
  EXPECT_EQ(fresh.value("SELECT v FROM t WHERE id = 1"), "one" + std::string(std::size(calls), '+'));
}

// Reuses the branch fixture and its helpers; the separate class gives the tag tests a suite name
// of their own.
class TagTest : public BranchTest {};

TEST_F(TagTest, FormsAndRefusals) {
  TempFolder fresh;
  SqlDb empty(fresh.file("empty.db"));
  // A new database has no tags yet, and a failed lookup of the commit must still be reported as
  // such there.
  EXPECT_EQ(empty.value("SELECT vask_tag('rel1', 'nosuch')"), "error: commit not found");
  db.exec(kHistoryOfTwoCommits);
  // In the second case 'x' is taken as the message of -m, which leaves no name. The last one pairs
  // an existing tag with a missing one: the call refuses, and rel1 is still in the listing below.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_tag()", "error: tag name required"},
      {"vask_tag('-m', 'x')", "error: tag name required"},
      {"vask_tag('bad name')", "error: invalid tag name"},
      {"vask_tag('a', 'HEAD', 'extra')", "error: too many positional arguments to vask_tag"},
      {"vask_tag('-d', 'rel1', '-m', 'x')", "error: too many positional arguments to vask_tag"},
      {"vask_tag('rel0', 'nosuch')", "error: commit not found"},
      {"vask_tag('rel1')", "0"},
      {"vask_tag('rel1')", "error: tag already exists"},
      {"vask_tag('rel0', 'HEAD~1')", "0"},
      {"vask_tag('-d', 'rel1', 'missing')", "error: tag not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.call), c.expected) << c.call;
  // Read without ORDER BY, the tags come in the order of creation, rel1 before rel0, and not by
  // name. Tagger falls back to the default name and the e-mail stays empty.
  EXPECT_EQ(db.rows("SELECT tag_name, tag_hash, tagger, email, message FROM vask_tags"),
            (Rows{"rel1|" + hashOf("HEAD") + "|vaskmere||", "rel0|" + hashOf("HEAD~1") + "|vaskmere||"}));
  // A tag name works as a revision like any other, here giving the commit it was placed on.
  EXPECT_EQ(hashOf("rel0"), hashOf("HEAD~1"));
  EXPECT_EQ(call("vask_tag('-d', 'rel1', 'rel0')"), "0");
  EXPECT_EQ(db.rows("SELECT tag_name FROM vask_tags"), Rows{});
}

TEST_F(TagTest, MessageAuthorAndDate) {
  db.exec(kHistoryOfTwoCommits);
  // The name may follow the options. The author text is split at the angle brackets into the
  // tagger and email columns.
  EXPECT_EQ(call("vask_tag('-m', 'first release', '--author', 'Ada Lovelace <ada@example.org>', 'v1')"), "0");
  // The configured name replaces the default tagger for later tags; no e-mail is configured, so
  // that column stays empty for v2, and v1 keeps its own author.
  db.exec("SELECT vask_config('user.name', 'Grace')");
  EXPECT_EQ(call("vask_tag('v2')"), "0");
  EXPECT_EQ(db.rows("SELECT tag_name, tagger, email, message FROM vask_tags"),
            (Rows{"v1|Ada Lovelace|ada@example.org|first release", "v2|Grace||"}));
  const std::string date = db.value("SELECT date FROM vask_tags WHERE tag_name = 'v1'");
  EXPECT_EQ(date.size(), 19u) << date;
  // Allows a minute between the tag and this check instead of comparing an exact time. Both sides
  // go through strftime, so the test also fails if the date is not in a form SQLite can parse.
  EXPECT_EQ(db.value("SELECT abs(strftime('%s', '" + date + "') - strftime('%s', 'now')) < 60"), "1");
  EXPECT_EQ(db.rows("SELECT tag_name FROM vask_tags WHERE tag_name = 'v2'"), Rows{"v2"});
}

}  // namespace
