// A pull of the current branch after both sides committed: the remote-tracking branch is merged in,
// with a merge commit for disjoint changes, conflicts left inside BEGIN for the application's notes
// table and resolved there, the rollback in autocommit, and the fetch kept in every case.
#include <algorithm>
#include <string>
#include <vector>

#include "remote_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Compared whole with the engine's error text, so a change of wording there has to be repeated
// here.
constexpr const char* kAutocommitConflict =
    "cannot merge: conflicts detected, autocommit transaction rolled back. Run the merge inside BEGIN/COMMIT to "
    "inspect vask_conflicts and vask_schema_conflicts, resolve with vask_conflicts_resolve(), then commit with "
    "vask_commit(). Conflicts are never committed as conflicts";
// The count is of conflicting rows: conflictOnTheFirstNote touches just n1 on both sides, which
// gives 1.
constexpr const char* kOneConflict = "Merge has 1 conflict(s). Resolve and then commit with vask_commit.";

// Every test starts from the same pair: a.vaskmere plays the remote, b.vaskmere is its clone, and
// both stand at the commit 'one'. Commits made afterwards with commitOn let the two histories
// diverge.
class PullMergeTest : public RemoteFiles {
 protected:
  // A fatal assertion in makePair during SetUp keeps GoogleTest from running the test body on a
  // half-built pair.
  void SetUp() override { makePair("a.vaskmere", "b.vaskmere"); }

  // The remote holds the application's notes table with one note; the local file is its clone.
  void makePair(const std::string& remote, const std::string& local) {
    {
      // The block drops this handle before the clone reads the file through its URL.
      auto a = open(remote);
      a->exec(
          "CREATE TABLE notes(id TEXT PRIMARY KEY, document, created_at, updated_at, archived_at);"
          "CREATE INDEX notes_updated ON notes(updated_at);"
          "INSERT INTO notes VALUES('n1', 'first', 1, 1, NULL)");
      // A successful commit returns its hash as 40 characters, so the length tells success from
      // any other answer.
      ASSERT_EQ(a->value("SELECT vask_commit('-A', '-m', 'one')").size(), 40u);
    }
    auto b = open(local);
    ASSERT_EQ(b->value("SELECT vask_clone('" + url(remote) + "')"), "0");
  }

  // Runs the SQL on the file's current branch and commits it.
  std::string commitOn(const std::string& file, const std::string& sql, const std::string& message) {
    // Each call opens its own connection, so a test that already holds one on the same file sees
    // this commit as another connection's work. The message goes into the SQL literal as it stands
    // and must hold no single quote.
    auto db = open(file);
    db->exec(sql);
    const std::string commit = db->value("SELECT vask_commit('-A', '-m', '" + message + "')");
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns a string.
    EXPECT_EQ(commit.size(), 40u) << commit;
    return commit;
  }

  static Rows parentsOf(const SqlDb& db, const std::string& commit) {
    // Sorting by parent_index makes the order meaningful: the branch's own commit comes first, the
    // merged one second.
    return db.rows("SELECT parent_hash FROM vask_commit_ancestors WHERE commit_hash = '" + commit +
                   "' ORDER BY parent_index");
  }

  // Reads what the file itself recorded at its last fetch or clone, not the remote's present head.
  // This is how the tests tell a kept fetch from a merge that did not happen.
  static std::string tracking(const SqlDb& db) {
    return db.value("SELECT hash FROM vask_remote_branches WHERE name = 'remotes/origin/main'");
  }

  // Both sides change the first note's document.
  void conflictOnTheFirstNote() {
    // The edits differ in document and in updated_at (3 here, 2 in the local file), while both
    // start from the shared 'first', so neither side can simply be taken.
    commitOn("a.vaskmere", "UPDATE notes SET document = 'theirs', updated_at = 3 WHERE id = 'n1'", "theirs");
    commitOn("b.vaskmere", "UPDATE notes SET document = 'ours', updated_at = 2 WHERE id = 'n1'", "ours");
  }
};

// Each mode gets its own pair of files, since the first pass leaves its local file merged; the
// pair built by SetUp is not used here.
TEST_F(PullMergeTest, DisjointChangesMergeIntoACommitWithBothParents) {
  // Inside BEGIN the merge commit commits the caller's transaction, as vask_merge's does.
  for (const bool inBegin : {false, true}) {
    const std::string name = inBegin ? "begin" : "autocommit";
    SCOPED_TRACE(name);
    const std::string remote = "remote-" + name + ".vaskmere";
    const std::string local = "local-" + name + ".vaskmere";
    makePair(remote, local);
    const std::string theirs = commitOn(remote, "INSERT INTO notes VALUES('from-a', 'a', 2, 2, NULL)", "a");
    const std::string ours = commitOn(local, "INSERT INTO notes VALUES('from-b', 'b', 5, 5, NULL)", "b");
    {
      auto b = open(local);
      if (inBegin) b->exec("BEGIN");
      ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
      // SQLite reports 1 when no transaction is open, so in the BEGIN pass this shows that the
      // pull itself ended the caller's transaction.
      EXPECT_EQ(sqlite3_get_autocommit(b->get()), 1);
    }
    // A new connection, so that the checks below read what reached the file and not what the
    // merging connection remembers.
    auto b = open(local);
    const std::string merge = head(*b);
    EXPECT_EQ(parentsOf(*b, merge), (Rows{ours, theirs}));
    EXPECT_EQ(tracking(*b), theirs);
    EXPECT_EQ(b->value("SELECT message FROM vask_log WHERE commit_hash = '" + merge + "'"),
              "Merge branch 'origin/main' into main");
    EXPECT_EQ(b->rows("SELECT id FROM notes ORDER BY id"), (Rows{"from-a", "from-b", "n1"}));
    // The index follows the rows taken from the remote.
    EXPECT_EQ(b->value("SELECT id FROM notes INDEXED BY notes_updated WHERE updated_at = 2"), "from-a");
    // No status rows means the working tables equal the merge commit; a merge that wrote rows
    // without committing them would show up here.
    EXPECT_EQ(b->value("SELECT count(*) FROM vask_status"), "0");
    EXPECT_EQ(b->value("SELECT is_merging FROM vask_merge_status"), "0");
    EXPECT_EQ(b->value("PRAGMA integrity_check"), "ok");
  }
}

TEST_F(PullMergeTest, TheMergeCommitPushesAndAnotherClonePullsItByFastForward) {
  // c clones before either side commits, so its head is an ancestor of the later merge and its
  // pull needs no merge commit of its own. That is why the heads can be compared for equality.
  auto c = open("c.vaskmere");
  ASSERT_EQ(c->value("SELECT vask_clone('" + url("a.vaskmere") + "')"), "0");
  commitOn("a.vaskmere", "INSERT INTO notes VALUES('from-a', 'a', 2, 2, NULL)", "a");
  commitOn("b.vaskmere", "INSERT INTO notes VALUES('from-b', 'b', 5, 5, NULL)", "b");
  auto b = open("b.vaskmere");
  ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  // The push is accepted without force because the merge commit has the remote's current head as
  // its second parent.
  ASSERT_EQ(b->value("SELECT vask_push('origin', 'main')"), "0");
  EXPECT_EQ(c->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(head(*c), head(*b));
  EXPECT_EQ(c->rows("SELECT id FROM notes ORDER BY id"), (Rows{"from-a", "from-b", "n1"}));
  EXPECT_EQ(c->value("SELECT count(*) FROM vask_status"), "0");
  // Pulled again, nothing is new on either side.
  EXPECT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  // A pull that made a needless merge commit would move b's head away from c's.
  EXPECT_EQ(head(*b), head(*c));
}

// "origin/main" names a local branch first: the pull still merges what it fetched.
TEST_F(PullMergeTest, ALocalBranchNamedLikeTheTrackingBranchIsNotMergedInItsPlace) {
  {
    // The local branch is made before the commits and so points at 'one', already an ancestor of
    // b's head. Merging it by mistake would bring in nothing, and the check for the parent
    // `theirs` would fail.
    auto b = open("b.vaskmere");
    ASSERT_EQ(b->error("SELECT vask_branch('origin/main')"), "");
  }
  const std::string theirs = commitOn("a.vaskmere", "INSERT INTO notes VALUES('from-a', 'a', 2, 2, NULL)", "a");
  const std::string ours = commitOn("b.vaskmere", "INSERT INTO notes VALUES('from-b', 'b', 5, 5, NULL)", "b");
  auto b = open("b.vaskmere");
  ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(parentsOf(*b, head(*b)), (Rows{ours, theirs}));
  EXPECT_EQ(b->rows("SELECT id FROM notes ORDER BY id"), (Rows{"from-a", "from-b", "n1"}));
}

// Walks the whole manual resolution: the pull fails but leaves the merge open in the transaction,
// the row is edited, its conflict entry deleted, and the commit then closes the merge.
TEST_F(PullMergeTest, ConflictInsideBeginIsLeftInTheNotesConflictTableAndResolved) {
  conflictOnTheFirstNote();
  auto b = open("b.vaskmere");
  auto a = open("a.vaskmere");
  // Both heads are taken before the pull, as the resolved commit is later checked against them as
  // its parents.
  const std::string ours = head(*b);
  const std::string theirs = head(*a);
  b->exec("BEGIN");
  EXPECT_EQ(b->error("SELECT vask_pull('origin', 'main')"), kOneConflict);
  // A row's columns come back joined by '|': here the table's name and its number of conflicts.
  EXPECT_EQ(b->rows("SELECT * FROM vask_conflicts"), (Rows{"notes|1"}));
  EXPECT_EQ(b->value("SELECT unmerged_tables FROM vask_merge_status"), "notes");
  const Rows found = b->rows("SELECT name FROM pragma_table_info('vask_conflicts_notes')");
  // Three prefixes times five columns, so 15 names must be present; further columns in the table
  // are allowed.
  for (const char* side : {"base_", "our_", "their_"}) {
    for (const char* column : {"id", "document", "created_at", "updated_at", "archived_at"}) {
      const std::string name = std::string(side) + column;
      EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
    }
  }
  // The base values come from the commit 'one', which both sides still share: 'first' there,
  // 'ours' with 2 locally, 'theirs' with 3 from the remote.
  EXPECT_EQ(b->rows("SELECT base_id, base_document, our_document, our_updated_at, their_document, their_updated_at "
                    "FROM vask_conflicts_notes"),
            (Rows{"n1|first|ours|2|theirs|3"}));
  EXPECT_EQ(head(*b), ours);
  // Deleting the conflict row is what marks it resolved; the UPDATE alone only sets the value to
  // keep.
  b->exec("UPDATE notes SET document = 'both', updated_at = 4 WHERE id = 'n1'; DELETE FROM vask_conflicts_notes");
  // No COMMIT follows: vask_commit ends the transaction too, which the reopened connection below
  // confirms.
  const std::string resolved = b->value("SELECT vask_commit('-am', 'resolved')");
  ASSERT_EQ(resolved.size(), 40u) << resolved;
  EXPECT_EQ(parentsOf(*b, resolved), (Rows{ours, theirs}));
  b.reset();
  auto again = open("b.vaskmere");
  EXPECT_EQ(head(*again), resolved);
  EXPECT_EQ(again->rows("SELECT document, updated_at FROM notes"), (Rows{"both|4"}));
  EXPECT_EQ(again->value("SELECT count(*) FROM vask_conflicts"), "0");
  EXPECT_EQ(again->value("SELECT count(*) FROM vask_status"), "0");
  EXPECT_EQ(again->value("PRAGMA integrity_check"), "ok");
}

// The fetch and the merge are separate steps: only the merge is undone, so the tracking branch has
// moved to the remote's head while the local branch has not.
TEST_F(PullMergeTest, ConflictInAutocommitIsRolledBackButTheFetchStays) {
  conflictOnTheFirstNote();
  auto b = open("b.vaskmere");
  const std::string ours = head(*b);
  const std::string theirs = head(*open("a.vaskmere"));
  EXPECT_EQ(b->error("SELECT vask_pull('origin', 'main')"), kAutocommitConflict);
  // The first pass looks through the connection that failed, the second through a new one, to
  // catch state that was cleaned up only in memory or only on disk.
  for (int reopened = 0; reopened < 2; ++reopened) {
    SCOPED_TRACE(reopened != 0 ? "reopened" : "same connection");
    EXPECT_EQ(head(*b), ours);
    EXPECT_EQ(tracking(*b), theirs);
    EXPECT_EQ(b->rows("SELECT document FROM notes"), (Rows{"ours"}));
    EXPECT_EQ(b->value("SELECT count(*) FROM vask_conflicts"), "0");
    EXPECT_EQ(b->value("SELECT is_merging FROM vask_merge_status"), "0");
    EXPECT_EQ(b->value("SELECT count(*) FROM vask_status"), "0");
    b = open("b.vaskmere");
  }
}

// The two commits are disjoint and would merge without conflict, so the uncommitted edit is the
// one thing that stops the pull.
TEST_F(PullMergeTest, UncommittedChangesStopTheMergeAndStay) {
  commitOn("a.vaskmere", "INSERT INTO notes VALUES('from-a', 'a', 2, 2, NULL)", "a");
  commitOn("b.vaskmere", "INSERT INTO notes VALUES('from-b', 'b', 5, 5, NULL)", "b");
  auto b = open("b.vaskmere");
  const std::string ours = head(*b);
  // Outside BEGIN this statement is saved at once, but only as an edit of the working tables, not
  // as a commit.
  b->exec("UPDATE notes SET document = 'editing' WHERE id = 'n1'");
  // The three escaped bytes are the UTF-8 form of a long dash, part of the engine's message.
  EXPECT_EQ(b->error("SELECT vask_pull('origin', 'main')"),
            "uncommitted changes \xE2\x80\x94 commit or reset before merging");
  EXPECT_EQ(head(*b), ours);
  // from-a is absent, so no row of the remote was applied, and n1 keeps the edit.
  EXPECT_EQ(b->rows("SELECT id, document FROM notes ORDER BY id"), (Rows{"from-b|b", "n1|editing"}));
}

// The rows have different keys, 1 and 2, so they merge without a row conflict; only together do
// they break UNIQUE, by the shared 'x'.
TEST_F(PullMergeTest, UniqueViolationInsideBeginIsLeftForResolution) {
  commitOn("a.vaskmere", "CREATE TABLE u(id INTEGER PRIMARY KEY, email TEXT UNIQUE)", "u");
  auto b = open("b.vaskmere");
  // Brings table u to b first, so that both later inserts start from the same schema.
  ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  b.reset();
  commitOn("a.vaskmere", "INSERT INTO u VALUES(1, 'x')", "x on a");
  commitOn("b.vaskmere", "INSERT INTO u VALUES(2, 'x')", "x on b");
  b = open("b.vaskmere");
  const std::string ours = head(*b);
  b->exec("BEGIN");
  EXPECT_EQ(b->error("SELECT vask_pull('origin', 'main')"),
            "Merge resulted in constraint violations. Resolve the rows in vask_constraint_violations and then commit "
            "with vask_commit.");
  EXPECT_EQ(b->rows("SELECT * FROM vask_constraint_violations"), (Rows{"u|2"}));
  // The transaction is still open after the failed pull, so a plain ROLLBACK drops the merge and
  // leaves just b's own row.
  b->exec("ROLLBACK");
  EXPECT_EQ(head(*b), ours);
  EXPECT_EQ(b->rows("SELECT id FROM u"), (Rows{"2"}));
}

}  // namespace
