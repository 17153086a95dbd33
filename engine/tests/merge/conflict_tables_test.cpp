// End to end on a real file: the states are written with SQL, the table-data step runs, its roots
// and conflicts are installed as a merge leaves them, and SQL reads and resolves the result through
// vask_conflicts, vask_conflicts_<table> and vask_conflicts_resolve.
#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "merge/conflict_tables.h"
#include "merge/conflicts_store.h"
#include "merge_fixture.h"
#include "vc/user_table_modules.h"

namespace {

using Rows = std::vector<std::string>;

class ConflictTables : public MergeFixture {
 protected:
  // Row 1 merges cell by cell; row 2 both changed a; row 3 ours set b to NULL (its DEFAULT is
  // 'dflt') while theirs changed a; row 4 ours changed, theirs deleted.
  void SetUp() override {
    base("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT DEFAULT 'dflt', c TEXT);"
         "CREATE INDEX t_a ON t(a);"
         "INSERT INTO t VALUES (1,'a1','b1','c1'),(2,'a2','b2','c2'),(3,'a3','b3','c3'),(4,'a4','b4','c4'),"
         "(5,'a5','b5','c5');"
         "SELECT vask_commit('-Am', 'base');");
    ancestor = db->workingCatalog();
    sides("UPDATE t SET a = 'o1' WHERE id = 1; UPDATE t SET a = 'o2' WHERE id = 2;"
          "UPDATE t SET b = NULL WHERE id = 3; UPDATE t SET c = 'o4' WHERE id = 4;",
          "UPDATE t SET b = 't1' WHERE id = 1; UPDATE t SET a = 't2' WHERE id = 2;"
          "UPDATE t SET a = 't3' WHERE id = 3; DELETE FROM t WHERE id = 4;");
    mergeTable("t", &merge);
    ASSERT_EQ(merge.rc, SQLITE_OK);
    ASSERT_EQ(vaskmereForEachUserTable(db->get(), "vask_conflicts_", vaskmereConflictRowsModule()), SQLITE_OK);
    enterConflictedState();
  }

  // A merge that leaves conflicts keeps its changes only inside the caller's transaction.
  void enterConflictedState() {
    db->exec("BEGIN");
    install(merge);
    recordConflicts(merge);
  }

  TableMerge merge;

  void reopen() {
    db.reset();
    db = std::make_unique<SqlDb>(path);
  }

  Rows table() const { return db->rows("SELECT * FROM t ORDER BY id"); }
  Rows conflictKeys() const { return db->rows("SELECT base_id, our_id, their_id FROM vask_conflicts_t"); }
};

TEST_F(ConflictTables, MergedRowsIndexesAndConflictsReadThroughSql) {
  EXPECT_EQ(table(), (Rows{"1|o1|t1|c1", "2|o2|b2|c2", "3|t3|NULL|c3", "4|a4|b4|o4", "5|a5|b5|c5"}));
  // A NULL set by ours stays NULL: the merged row does not fall back to the column's DEFAULT.
  EXPECT_EQ(db->value("SELECT b IS NULL FROM t WHERE id = 3"), "1");
  EXPECT_EQ(db->rows("SELECT a FROM t INDEXED BY t_a WHERE a > ''"), (Rows{"a4", "a5", "o1", "o2", "t3"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), (Rows{"t|2"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts WHERE \"table\" = 't'"), (Rows{"t|2"}));
  EXPECT_EQ(db->rows("SELECT name FROM pragma_table_info('vask_conflicts_t')"),
            (Rows{"from_root_ish", "base_id", "base_a", "base_b", "base_c", "our_id", "our_a", "our_b", "our_c",
                  "our_diff_type", "their_id", "their_a", "their_b", "their_c", "their_diff_type", "vask_conflict_id"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts_t"),
            (Rows{"NULL|2|a2|b2|c2|2|o2|b2|c2|modified|2|t2|b2|c2|modified|2:0",
                  "NULL|4|a4|b4|c4|4|a4|b4|o4|modified|NULL|NULL|NULL|NULL|removed|4:1"}));
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(ConflictTables, TheirsResolutionWritesRowsAndIndexEntriesAndSurvivesReopen) {
  EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--theirs', 't')"), "0");
  EXPECT_EQ(table(), (Rows{"1|o1|t1|c1", "2|t2|b2|c2", "3|t3|NULL|c3", "5|a5|b5|c5"}));
  EXPECT_EQ(db->rows("SELECT a FROM t INDEXED BY t_a WHERE a > ''"), (Rows{"a5", "o1", "t2", "t3"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), Rows{});
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  db->exec("COMMIT");
  reopen();
  EXPECT_EQ(table(), (Rows{"1|o1|t1|c1", "2|t2|b2|c2", "3|t3|NULL|c3", "5|a5|b5|c5"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), Rows{});
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(ConflictTables, OursResolutionKeepsTheRows) {
  const Rows before = table();
  EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--ours', 't')"), "0");
  EXPECT_EQ(table(), before);
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), Rows{});
  EXPECT_EQ(conflictKeys(), Rows{});
}

TEST_F(ConflictTables, ResolveRefusals) {
  struct Case {
    const char* call;
    const char* error;
  };
  const char* usage = "usage: vask_conflicts_resolve('--ours'|'--theirs','table')";
  const Case cases[] = {
      {"SELECT vask_conflicts_resolve('t')", usage},
      {"SELECT vask_conflicts_resolve('--ours', '--theirs', 't')", usage},
      {"SELECT vask_conflicts_resolve('--ours', 't', 'u')", usage},
      {"SELECT vask_conflicts_resolve('--theirs')", usage},
      {"SELECT vask_conflicts_resolve('--mine', 't')", "unknown option `--mine`"},
      {"SELECT vask_conflicts_resolve('--ours', 'missing')", "table not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(db->error(c.call), c.error) << c.call;
  db->exec("CREATE TABLE other(x); ");
  EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--theirs', 'other')"), "0");
  EXPECT_EQ(conflictKeys(), (Rows{"2|2|2", "4|4|NULL"}));
}

TEST_F(ConflictTables, SchemaConflictsAreNotResolvedAutomatically) {
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  int added = 0;
  ASSERT_EQ(appendSchemaConflict(&tables, &count, "t", "t", &added), SQLITE_OK);
  ProllyHash hash{};
  ASSERT_EQ(vaskmereSerializeConflicts(vaskmereConflictsChunkStore(db->get()), tables, count, &hash), SQLITE_OK);
  freeConflictTables(tables, count);
  ASSERT_EQ(vaskmereSetSessionMergeState(db->get(), 1, &theirs, &hash), SQLITE_OK);
  EXPECT_EQ(db->error("SELECT vask_conflicts_resolve('--ours', 't')"),
            "Unable to automatically resolve schema conflicts since data changes may not have been fully merged yet. "
            "Abort this merge, align the schemas on one side, then rerun the merge.");
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), (Rows{"t|0"}));
  EXPECT_EQ(conflictKeys(), Rows{});
  db->exec("ROLLBACK");
}

TEST_F(ConflictTables, DeletingRowsResolvesThemOneByOne) {
  const std::string second = db->value("SELECT rowid FROM vask_conflicts_t WHERE base_id = 4");
  EXPECT_EQ(db->error("DELETE FROM vask_conflicts_t WHERE rowid = 12345"), "");
  EXPECT_EQ(conflictKeys(), (Rows{"2|2|2", "4|4|NULL"}));
  EXPECT_EQ(db->error("INSERT INTO vask_conflicts_t(base_id) VALUES (9)"), "only DELETE is supported on conflict tables");
  EXPECT_EQ(db->error("UPDATE vask_conflicts_t SET base_a = 'x'"), "only DELETE is supported on conflict tables");
  EXPECT_EQ(db->error("DELETE FROM vask_conflicts_t WHERE base_id = 2"), "");
  // The row id of a conflict is its content's: it stays when others go; its id does not.
  EXPECT_EQ(db->value("SELECT rowid FROM vask_conflicts_t"), second);
  EXPECT_EQ(db->value("SELECT vask_conflict_id FROM vask_conflicts_t"), "4:0");
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), (Rows{"t|1"}));
  EXPECT_EQ(db->error("DELETE FROM vask_conflicts_t"), "");
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), Rows{});
  // The last conflict clears the session's conflicts, not its merge.
  EXPECT_TRUE(prollyHashIsEmpty(&mainProllyBtree(db->get())->session.work.conflicts));
  EXPECT_EQ(mainProllyBtree(db->get())->session.work.mergeActive, 1);
  EXPECT_EQ(table(), (Rows{"1|o1|t1|c1", "2|o2|b2|c2", "3|t3|NULL|c3", "4|a4|b4|o4", "5|a5|b5|c5"}));
}

TEST_F(ConflictTables, ResolvingInsideATransactionSurvivesReopen) {
  EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--theirs', 't')"), "0");
  db->exec("COMMIT");
  reopen();
  EXPECT_EQ(table(), (Rows{"1|o1|t1|c1", "2|t2|b2|c2", "3|t3|NULL|c3", "5|a5|b5|c5"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), Rows{});
}

// The rows one DELETE removes are dropped from the stored conflicts in one rewrite: the statement
// stores at most one conflicts blob and one working set, however many rows it deletes.
TEST_F(ConflictTables, OneStatementsDeletesRewriteTheConflictsOnce) {
  ChunkStore* store = vaskmereConflictsChunkStore(db->get());
  const int32_t before = store->pending.count;
  EXPECT_EQ(db->error("DELETE FROM vask_conflicts_t"), "");
  EXPECT_EQ(conflictKeys(), Rows{});
  EXPECT_LE(store->pending.count - before, 2);
}

// A DELETE that fails, here at any allocation, leaves every conflict; one that succeeds removed all.
TEST_F(ConflictTables, AFailedDeleteLeavesEveryConflict) {
  alloc_faults::install();
  int failures = 0;
  bool injected = true;
  for (int n = 1; injected; n++) {
    alloc_faults::failOnly(n);
    const std::string error = db->error("DELETE FROM vask_conflicts_t");
    injected = alloc_faults::attempts() >= n;
    alloc_faults::failOnly(0);
    if (sqlite3_get_autocommit(db->get())) {
      // The failure ended the transaction: the conflicts went with it.
      EXPECT_EQ(conflictKeys(), Rows{}) << n;
      enterConflictedState();
      continue;
    }
    if (error.empty()) {
      EXPECT_EQ(conflictKeys(), Rows{}) << n;
      db->exec("ROLLBACK");
      enterConflictedState();
      continue;
    }
    failures++;
    EXPECT_EQ(conflictKeys(), (Rows{"2|2|2", "4|4|NULL"})) << "allocation " << n << ": " << error;
  }
  EXPECT_GT(failures, 0);
}

// Conflicts a transaction left in the file (a transaction opened by SAVEPOINT ends when a
// resolution procedure releases its savepoint) are resolved a few at a time in autocommit: each
// DELETE commits what it settled and the others stay, also across a reopen.
TEST_F(ConflictTables, PartialResolutionInAutocommitCommitsWhatItSettled) {
  db->exec("ROLLBACK");
  db->exec("SAVEPOINT s");
  install(merge);
  recordConflicts(merge);
  db->exec("CREATE TABLE other(x)");
  EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--ours', 'other')"), "0");
  ASSERT_EQ(sqlite3_get_autocommit(db->get()), 1);
  reopen();
  ASSERT_EQ(db->rows("SELECT * FROM vask_conflicts"), (Rows{"t|2"}));
  const Rows merged = table();

  EXPECT_EQ(db->error("DELETE FROM vask_conflicts_t WHERE base_id = 2"), "");
  EXPECT_EQ(conflictKeys(), (Rows{"4|4|NULL"}));
  reopen();
  EXPECT_EQ(conflictKeys(), (Rows{"4|4|NULL"}));
  EXPECT_EQ(db->error("DELETE FROM vask_conflicts_t"), "");
  reopen();
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), Rows{});
  EXPECT_EQ(table(), merged);
}

// Any allocation of a --theirs resolution may fail: a failed call leaves the rows, their index
// entries and the conflicts as they were.
TEST_F(ConflictTables, FailedTheirsResolutionChangesNothing) {
  alloc_faults::install();
  const Rows rows = table();
  const Rows indexed = db->rows("SELECT a FROM t INDEXED BY t_a WHERE a > ''");
  int failures = 0;
  bool injected = true;
  for (int n = 1; injected; n++) {
    alloc_faults::failOnly(n);
    const std::string error = db->error("SELECT vask_conflicts_resolve('--theirs', 't')");
    injected = alloc_faults::attempts() >= n;
    alloc_faults::failOnly(0);
    if (error.empty()) {
      EXPECT_EQ(table(), (Rows{"1|o1|t1|c1", "2|t2|b2|c2", "3|t3|NULL|c3", "5|a5|b5|c5"})) << n;
      db->exec("ROLLBACK");
      enterConflictedState();
      continue;
    }
    failures++;
    EXPECT_EQ(table(), rows) << "allocation " << n << ": " << error;
    EXPECT_EQ(db->rows("SELECT a FROM t INDEXED BY t_a WHERE a > ''"), indexed) << n;
    EXPECT_EQ(conflictKeys(), (Rows{"2|2|2", "4|4|NULL"})) << n;
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
