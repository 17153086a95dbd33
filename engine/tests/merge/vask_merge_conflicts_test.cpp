// Merges that stop: row conflicts in autocommit, inside BEGIN and resolved there, the columns the
// application reads for its notes table, schema merges and their conflicts, and constraint
// violations from unique indexes and foreign keys.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"

namespace {

constexpr const char* kAutocommitConflict =
    "cannot merge: conflicts detected, autocommit transaction rolled back. Run the merge inside BEGIN/COMMIT to "
    "inspect vask_conflicts and vask_schema_conflicts, resolve with vask_conflicts_resolve(), then commit with "
    "vask_commit(). Conflicts are never committed as conflicts";
// Expected for a row conflict and for a schema conflict alike; the tests that use it have one
// conflict each.
constexpr const char* kOneConflict = "Merge has 1 conflict(s). Resolve and then commit with vask_commit.";

class MergeConflicts : public MergeEndToEnd {
 protected:
  // Both sides change the same cell, column a of row 1, from 'a1' to different values, so merging
  // column by column cannot settle it.
  void conflictOnA() {
    onMain("UPDATE t SET a = 'ours' WHERE id = 1");
    onFeature("UPDATE t SET a = 'theirs' WHERE id = 1");
  }
};

// After the error, the branch, the row, the conflict list and the merge state must be as they were
// before the merge. Reopening repeats the check on what was stored, not just on what the session
// remembers.
TEST_F(MergeConflicts, AutocommitRollsBackAndChangesNothing) {
  conflictOnA();
  const std::string ours = headOf();
  EXPECT_EQ(error("SELECT vask_merge('feature')"), kAutocommitConflict);
  EXPECT_EQ(headOf(), ours);
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "ours");
  EXPECT_EQ(value("SELECT count(*) FROM vask_conflicts"), "0");
  EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
  reopen();
  EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "ours");
}

// Inside BEGIN the merge still returns an error, but the transaction stays open with the conflict
// recorded, so that it can be read, resolved and committed.
TEST_F(MergeConflicts, InsideBeginTheConflictIsResolvedAndCommitted) {
  conflictOnA();
  const std::string ours = headOf();
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"), kOneConflict);
  EXPECT_EQ(rows("SELECT * FROM vask_conflicts"), (Rows{"t|1"}));
  EXPECT_EQ(value("SELECT unmerged_tables FROM vask_merge_status"), "t");
  EXPECT_EQ(value("SELECT our_a || '|' || their_a || '|' || base_a FROM vask_conflicts_t"), "ours|theirs|a1");
  // Resolving takes two steps: the UPDATE writes the value to keep into the table, and the DELETE
  // removes the conflict's record. The commit then has both branch heads as parents, ours first.
  db->exec("UPDATE t SET a = 'both' WHERE id = 1; DELETE FROM vask_conflicts_t;");
  const std::string commit = value("SELECT vask_commit('-am', 'resolved')");
  EXPECT_EQ(parentsOf(commit), (Rows{ours, headOf("feature")}));
  // No COMMIT is run before reopening: the commit made by vask_commit must be found on the branch
  // without it.
  reopen();
  EXPECT_EQ(headOf(), commit);
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "both");
  EXPECT_EQ(value("SELECT count(*) FROM vask_conflicts"), "0");
}

// The second abort shows that the first one ended the merge and left no state behind. The COMMIT
// and the reopen then check that the restored row and the cleared state are also what the file
// holds.
TEST_F(MergeConflicts, AbortPutsTheHeadTablesBack) {
  conflictOnA();
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"), kOneConflict);
  EXPECT_EQ(value("SELECT vask_merge('--abort')"), "0");
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "ours");
  EXPECT_EQ(value("SELECT count(*) FROM vask_conflicts"), "0");
  EXPECT_EQ(value("SELECT is_merging FROM vask_merge_status"), "0");
  EXPECT_EQ(error("SELECT vask_merge('--abort')"), "no merge in progress");
  db->exec("COMMIT");
  reopen();
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "ours");
  EXPECT_EQ(error("SELECT vask_merge('--abort')"), "no merge in progress");
}

TEST_F(MergeConflicts, NotesConflictShowsTheColumnsTheApplicationReads) {
  onMain(
      "CREATE TABLE notes(id TEXT PRIMARY KEY, document, created_at, updated_at, archived_at);"
      "INSERT INTO notes VALUES('n1', 'text', 1, 1, NULL)",
      "notes");
  // The fixture's feature branch was made before notes existed. Moving it to main gives both
  // branches the table, so the edits below are changes to one shared row.
  ASSERT_EQ(error("SELECT vask_branch('-f', 'feature', 'main')"), "");
  onMain("UPDATE notes SET document = 'ours', updated_at = 2");
  onFeature("UPDATE notes SET document = 'theirs', updated_at = 3");
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"), kOneConflict);
  Rows columns;
  // Three sides by five columns give 15 names. Each is searched for in the table's columns, so
  // extra columns and another order are accepted.
  for (const char* side : {"base_", "our_", "their_"}) {
    for (const char* column : {"id", "document", "created_at", "updated_at", "archived_at"}) {
      columns.push_back(std::string(side) + column);
    }
  }
  Rows found = rows("SELECT name FROM pragma_table_info('vask_conflicts_notes')");
  for (const std::string& column : columns) {
    EXPECT_NE(std::find(found.begin(), found.end(), column), found.end()) << column;
  }
  EXPECT_EQ(value("SELECT our_document || '|' || their_document || '|' || base_document FROM vask_conflicts_notes"),
            "ours|theirs|text");
}

// Each side adds a different column, so the merged table has both, ours' c before theirs' d, and
// row 2 keeps the value feature gave it. A result of length 40 is a commit hash; a stopped merge
// would give an error text instead.
TEST_F(MergeConflicts, ColumnsAddedOnBothSidesAreReplayed) {
  onMain("ALTER TABLE t ADD COLUMN c INTEGER");
  onFeature("ALTER TABLE t ADD COLUMN d TEXT; UPDATE t SET d = 'x' WHERE id = 2");
  ASSERT_EQ(value("SELECT length(vask_merge('feature'))"), "40");
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,b,c,d");
  EXPECT_EQ(value("SELECT d FROM t WHERE id = 2"), "x");
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
  reopen();
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,b,c,d");
  EXPECT_EQ(value("SELECT d FROM t WHERE id = 2"), "x");
}

// The same column name with two types cannot be replayed. BEGIN keeps the transaction open after
// the error, so that the description can still be read from vask_schema_conflicts.
TEST_F(MergeConflicts, ColumnAddedDifferentlyOnBothSidesIsASchemaConflict) {
  onMain("ALTER TABLE t ADD COLUMN x INTEGER");
  onFeature("ALTER TABLE t ADD COLUMN x TEXT");
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"), kOneConflict);
  EXPECT_EQ(value("SELECT description FROM vask_schema_conflicts WHERE table_name = 't'"),
            "both branches add column 'x' with different definitions");
}

// Row 3 is inserted on main while the column is still called b, and feature's rename must carry it
// along: 'b3' joined with 7 gives "b37". INDEXED BY makes SQLite fail the query if t_b cannot
// serve it, so the last check also proves that the index follows the renamed column.
TEST_F(MergeConflicts, ColumnRenameReplayedOnTheOtherSidesChangeKeepsItsCase) {
  onMain("ALTER TABLE t ADD COLUMN c INTEGER; INSERT INTO t VALUES(3, 'a3', 'b3', 7)");
  onFeature("ALTER TABLE t RENAME COLUMN b TO \"DueDate\"");
  ASSERT_EQ(value("SELECT length(vask_merge('feature'))"), "40");
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,DueDate,c");
  EXPECT_EQ(value("SELECT \"DueDate\" || c FROM t WHERE id = 3"), "b37");
  EXPECT_EQ(value("SELECT id FROM t INDEXED BY t_b WHERE \"DueDate\" = 'b2'"), "2");
}

class MergeViolations : public MergeEndToEnd {
 protected:
  // The two rows have different keys, so the merge sees two plain inserts and no row conflict. The
  // collision is in the unique index on email alone.
  void duplicateEmails() {
    onMain("CREATE TABLE u(id INTEGER PRIMARY KEY, email TEXT UNIQUE)", "u");
    ASSERT_EQ(error("SELECT vask_branch('-f', 'feature', 'main')"), "");
    onMain("INSERT INTO u VALUES(1, 'x')");
    onFeature("INSERT INTO u VALUES(2, 'x')");
  }
};

TEST_F(MergeViolations, UniqueDuplicateIsRecordedInsideBegin) {
  duplicateEmails();
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"),
            "Merge resulted in constraint violations. Resolve the rows in vask_constraint_violations and then commit "
            "with vask_commit.");
  // The second field is the number of violations, 2 here for one duplicated value. The index name
  // below is the one SQLite gives to the automatic index behind a UNIQUE column.
  EXPECT_EQ(rows("SELECT * FROM vask_constraint_violations"), (Rows{"u|2"}));
  EXPECT_EQ(value("SELECT violation_info FROM vask_constraint_violations_u WHERE id = 2"),
            "{\"Columns\": [\"email\"], \"Name\": \"sqlite_autoindex_u_1\"}");
  EXPECT_EQ(value("SELECT vask_merge('--abort')"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM vask_constraint_violations"), "0");
  // The abort takes theirs' row 2 out again and leaves ours.
  EXPECT_EQ(value("SELECT group_concat(id) FROM u"), "1");
}

// Without BEGIN there is no transaction left in which to repair the rows, so the merge is undone
// as a whole, with a text of its own instead of the one that points to vask_constraint_violations.
TEST_F(MergeViolations, UniqueDuplicateInAutocommitIsRolledBack) {
  duplicateEmails();
  const std::string ours = headOf();
  EXPECT_EQ(error("SELECT vask_merge('feature')"),
            "Committing this transaction resulted in a working set with constraint violations, transaction rolled "
            "back.");
  EXPECT_EQ(headOf(), ours);
  EXPECT_EQ(value("SELECT group_concat(id) FROM u"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM vask_constraint_violations"), "0");
}

// The sides touch different tables, and each change is valid on its own branch: parent 2 has no
// children on main and still exists on feature. Only the merged tables hold child 10 pointing to a
// parent that is gone.
TEST_F(MergeViolations, ChildOfAParentDeletedOnTheOtherSide) {
  onMain(
      "PRAGMA foreign_keys = ON; CREATE TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));"
      "INSERT INTO parent VALUES(1), (2)",
      "tables");
  ASSERT_EQ(error("SELECT vask_branch('-f', 'feature', 'main')"), "");
  onMain("DELETE FROM parent WHERE id = 2");
  onFeature("INSERT INTO child VALUES(10, 2)");
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"),
            "Merge resulted in constraint violations. Resolve the rows in vask_constraint_violations and then commit "
            "with vask_commit.");
  EXPECT_EQ(rows("SELECT * FROM vask_constraint_violations"), (Rows{"child|1"}));
  EXPECT_EQ(value("SELECT violation_type || '|' || id FROM vask_constraint_violations_child"), "foreign key|10");
}

}  // namespace

namespace {

// Theirs' CREATE text can come from a remote: a column it adds that carries a second statement
// must never run as SQL.
TEST_F(MergeConflicts, ColumnTextCarryingASecondStatementIsRefused) {
  // The victim table is committed before feature is moved to main, so both branches have it and a
  // DROP run during the merge would show. Main then adds a column of its own, which makes the
  // branches diverge and rules out a fast-forward.
  onMain("CREATE TABLE victim(id INTEGER PRIMARY KEY); INSERT INTO victim VALUES(1)", "victim");
  ASSERT_EQ(error("SELECT vask_branch('-f', 'feature', 'main')"), "");
  onMain("ALTER TABLE t ADD COLUMN c INTEGER");
  ASSERT_EQ(error("SELECT vask_checkout('feature')"), "");
  ASSERT_EQ(error("ALTER TABLE t ADD COLUMN d INT"), "");
  db->exec("PRAGMA writable_schema = ON");
  // The extra statement sits inside the parentheses of CREATE TABLE, so it reads as part of the
  // definition of column d. Pasted into an ALTER TABLE ... ADD COLUMN, its semicolon would end
  // that statement and start another.
  ASSERT_EQ(error("UPDATE sqlite_master SET sql = 'CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT, d INT; "
                  "DROP TABLE victim)' WHERE name = 't'"),
            "");
  ASSERT_EQ(error("SELECT vask_commit('-am', 'forged')"), "");
  // The forged text cannot be read back on feature; main opens by name.
  db.reset();
  // The reset above matters because this assignment builds the new connection before it destroys
  // the object db still holds; without it, both would be open at once.
  db = std::make_unique<SqlDb>(path + "@main");
  const std::string ours = headOf();
  // The refusal is a plain failure and not a recorded conflict, with the same text in autocommit
  // and inside BEGIN. Afterwards the branch has not moved, victim still has its row and t has just
  // ours' column c.
  EXPECT_EQ(error("SELECT vask_merge('feature')"), "merge failed");
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_merge('feature')"), "merge failed");
  EXPECT_EQ(headOf(), ours);
  EXPECT_EQ(value("SELECT count(*) FROM victim"), "1");
  EXPECT_EQ(value("SELECT group_concat(name) FROM pragma_table_info('t')"), "id,a,b,c");
}

}  // namespace
