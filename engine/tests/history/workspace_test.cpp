// vask_workspace_<table> writes: staging, unstaging and discarding added, removed and modified rows
// of tables of each kind, with their indexes kept exact (partial, expression and virtual-column
// indexes included); transactions and savepoints undoing staging; and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "history_fixture.h"

namespace {

// A table's definition and the index lookups that must agree with its rows.
struct TableKind {
  const char* name;
  const char* create;
  const char* lookup;  // rows found through the index, one per line
  const char* scan;    // the same rows read from the table itself
};

const TableKind kKinds[] = {
    {"rowid", "CREATE TABLE w(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX w_v ON w(v)",
     "SELECT id, v FROM w INDEXED BY w_v WHERE v > '' ORDER BY id", "SELECT id, v FROM w NOT INDEXED ORDER BY id"},
    {"without rowid", "CREATE TABLE w(id INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID; CREATE INDEX w_v ON w(v)",
     "SELECT id, v FROM w INDEXED BY w_v WHERE v > '' ORDER BY id", "SELECT id, v FROM w NOT INDEXED ORDER BY id"},
    {"unique", "CREATE TABLE w(id INTEGER PRIMARY KEY, v TEXT UNIQUE)",
     "SELECT id, v FROM w INDEXED BY sqlite_autoindex_w_1 WHERE v > '' ORDER BY id",
     "SELECT id, v FROM w NOT INDEXED ORDER BY id"},
};

class WorkspaceKinds : public HistoryFile, public ::testing::WithParamInterface<TableKind> {
 protected:
  void SetUp() override {
    db->exec(GetParam().create);
    db->exec("INSERT INTO w VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    commitAll("base", 1);
    db->exec("UPDATE w SET v = 'B' WHERE id = 2; DELETE FROM w WHERE id = 3; INSERT INTO w VALUES (4, 'd')");
  }
  // The rows of the head commit through the index and without it, which must agree (the table is
  // restored from the head commit first).
  void expectCommitted(const std::string& rows) {
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
    db->value("SELECT vask_checkout('w')");
    EXPECT_EQ(joined(GetParam().lookup), rows);
    EXPECT_EQ(joined(GetParam().scan), rows);
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  }
};

TEST_P(WorkspaceKinds, StagedRowsAloneAreCommitted) {
  db->exec("UPDATE vask_workspace_w SET staged = 1 WHERE diff_type <> 'modified'");
  EXPECT_EQ(joined("SELECT staged, diff_type, ifnull(to_id, from_id) FROM vask_workspace_w"),
            "1|removed|3 1|added|4 0|modified|2");
  EXPECT_EQ(db->value("SELECT length(vask_commit('-m', 'part'))"), "40");
  EXPECT_EQ(joined("SELECT staged, diff_type, to_v FROM vask_workspace_w"), "0|modified|B");
  expectCommitted("1|a 2|b 4|d");
}

TEST_P(WorkspaceKinds, UnstagingPutsTheHeadVersionBack) {
  db->exec("UPDATE vask_workspace_w SET staged = 1");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_w WHERE staged = 1"), "3");
  db->exec("UPDATE vask_workspace_w SET staged = 0 WHERE ifnull(to_id, from_id) IN (2, 3)");
  EXPECT_EQ(joined("SELECT staged, diff_type, ifnull(to_id, from_id) FROM vask_workspace_w"),
            "1|added|4 0|modified|2 0|removed|3");
  EXPECT_EQ(db->value("SELECT length(vask_commit('-m', 'four'))"), "40");
  expectCommitted("1|a 2|b 3|c 4|d");
}

TEST_P(WorkspaceKinds, DiscardingPutsTheStagedVersionBack) {
  db->exec("DELETE FROM vask_workspace_w WHERE staged = 0");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_w"), "0");
  EXPECT_EQ(joined(GetParam().lookup), "1|a 2|b 3|c");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkspaceKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// Indexes whose entries are computed: a partial index, an expression and a virtual column.
const char* const kComputedCreates[] = {
    "CREATE TABLE c(id INTEGER PRIMARY KEY, v TEXT, n INTEGER, twice INTEGER AS (n * 2) VIRTUAL)",
    "CREATE TABLE c(id INTEGER PRIMARY KEY, v TEXT, n INTEGER, twice INTEGER AS (n * 2) VIRTUAL) WITHOUT ROWID",
};

// Each index read through itself and the same rows read from the table.
const char* const kComputedLookups[][2] = {
    {"SELECT id FROM c INDEXED BY c_big WHERE n > 15 ORDER BY n, id",
     "SELECT id FROM c NOT INDEXED WHERE n > 15 ORDER BY n, id"},
    {"SELECT id FROM c INDEXED BY c_lower WHERE lower(v) >= '' ORDER BY lower(v), id",
     "SELECT id FROM c NOT INDEXED WHERE lower(v) >= '' ORDER BY lower(v), id"},
    {"SELECT id FROM c INDEXED BY c_twice WHERE twice >= 0 ORDER BY twice, id",
     "SELECT id FROM c NOT INDEXED WHERE twice >= 0 ORDER BY twice, id"},
};

class WorkspaceComputedIndexes : public HistoryFile, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    db->exec(GetParam());
    db->exec("CREATE INDEX c_big ON c(n) WHERE n > 15; CREATE INDEX c_lower ON c(lower(v));"
             "CREATE INDEX c_twice ON c(twice)");
    db->exec("INSERT INTO c(id, v, n) VALUES (1, 'Apple', 10), (2, 'Bear', 20), (3, 'Cat', 30), (4, 'dog', 5)");
    commitAll("base", 1);
    // Row 1 enters the partial index, row 2 leaves it with its lower(v) entry unchanged, row 3 leaves
    // every index, row 5 enters every index, row 6 all but the partial one.
    db->exec("UPDATE c SET n = 40 WHERE id = 1; UPDATE c SET v = 'BEAR', n = 12 WHERE id = 2;"
             "DELETE FROM c WHERE id = 3; INSERT INTO c(id, v, n) VALUES (5, 'Eel', 50), (6, 'fox', 1)");
  }
  // The working rows; every index holds exactly the entries SQL gives them, so rebuilding them
  // changes no tree.
  void expectExactIndexes(const std::string& rows) {
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
    for (const auto& lookup : kComputedLookups) EXPECT_EQ(joined(lookup[0]), joined(lookup[1])) << lookup[0];
    const ProllyHash before = db->workingCatalog();
    db->exec("REINDEX c");
    EXPECT_TRUE(db->workingCatalog() == before);
    EXPECT_EQ(joined("SELECT id, v, n, twice FROM c ORDER BY id"), rows);
  }
  // The head commit's rows and indexes (the table is restored from the head commit first).
  void expectCommitted(const std::string& rows) {
    db->value("SELECT vask_checkout('c')");
    expectExactIndexes(rows);
  }
};

TEST_P(WorkspaceComputedIndexes, StagedRowsAloneAreCommitted) {
  db->exec("UPDATE vask_workspace_c SET staged = 1 WHERE ifnull(to_id, from_id) IN (1, 3, 5)");
  EXPECT_EQ(db->value("SELECT length(vask_commit('-m', 'part'))"), "40");
  expectCommitted("1|Apple|40|80 2|Bear|20|40 4|dog|5|10 5|Eel|50|100");
}

TEST_P(WorkspaceComputedIndexes, UnstagingPutsTheHeadVersionBack) {
  db->exec("UPDATE vask_workspace_c SET staged = 1");
  db->exec("UPDATE vask_workspace_c SET staged = 0 WHERE ifnull(to_id, from_id) IN (1, 2, 3)");
  EXPECT_EQ(db->value("SELECT length(vask_commit('-m', 'new rows'))"), "40");
  expectCommitted("1|Apple|10|20 2|Bear|20|40 3|Cat|30|60 4|dog|5|10 5|Eel|50|100 6|fox|1|2");
}

TEST_P(WorkspaceComputedIndexes, DiscardingPutsTheStagedVersionBack) {
  db->exec("UPDATE vask_workspace_c SET staged = 1 WHERE to_id = 1");
  db->exec("UPDATE c SET n = 7 WHERE id = 1");  // out of the partial index again, in the working table only
  db->exec("DELETE FROM vask_workspace_c WHERE staged = 0");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_c WHERE staged = 0"), "0");
  expectExactIndexes("1|Apple|40|80 2|Bear|20|40 3|Cat|30|60 4|dog|5|10");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkspaceComputedIndexes, ::testing::ValuesIn(kComputedCreates),
                         [](const auto& info) { return std::string(info.index == 0 ? "rowid" : "without_rowid"); });

// Tables without rowid whose index holds key columns only. Where every column lies in the key the
// stored value is empty, and a discarded row's index entry must come from its key.
const char* const kKeyOnlyIndexCreates[] = {
    "CREATE TABLE k(a INTEGER, b TEXT, PRIMARY KEY(a, b)) WITHOUT ROWID; CREATE INDEX k_b ON k(b)",
    "CREATE TABLE k(a INTEGER, b TEXT, c, PRIMARY KEY(a, b)) WITHOUT ROWID; CREATE INDEX k_b ON k(b)",
};

class WorkspaceKeyOnlyIndexes : public HistoryFile, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    db->exec(GetParam());
    db->exec("INSERT INTO k(a, b) VALUES (1, 'x'), (2, 'y'), (3, 'z')");
    commitAll("base", 1);
    db->exec("DELETE FROM k WHERE a = 2; INSERT INTO k(a, b) VALUES (4, 'w')");
  }
};

TEST_P(WorkspaceKeyOnlyIndexes, DiscardingPutsTheEntriesBack) {
  db->exec("DELETE FROM vask_workspace_k WHERE staged = 0");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_k"), "0");
  EXPECT_EQ(joined("SELECT a, b FROM k INDEXED BY k_b WHERE b > '' ORDER BY a"), "1|x 2|y 3|z");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  const ProllyHash before = db->workingCatalog();
  db->exec("REINDEX k");
  EXPECT_TRUE(db->workingCatalog() == before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkspaceKeyOnlyIndexes, ::testing::ValuesIn(kKeyOnlyIndexCreates),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "all_in_key" : "beside_a_column");
                         });

class WorkspaceTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    db->exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    commitAll("base", 1);
    db->exec("UPDATE t SET n = 11 WHERE id = 1; INSERT INTO t VALUES (5, 'e', 50)");
  }
  std::string listed() { return joined("SELECT id, staged, diff_type, ifnull(to_id, from_id) FROM vask_workspace_t"); }
};

TEST_F(WorkspaceTest, StagingSurvivesReopening) {
  db->exec("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 5");
  reopen();
  EXPECT_EQ(listed(), "1|1|added|5 2|0|modified|1");
}

TEST_F(WorkspaceTest, RollbackAndRollbackToUndoStaging) {
  db->exec("BEGIN; UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 5");
  EXPECT_EQ(listed(), "1|1|added|5 2|0|modified|1");
  db->exec("ROLLBACK");
  EXPECT_EQ(listed(), "1|0|modified|1 2|0|added|5");
  db->exec("BEGIN; SAVEPOINT one; UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 5; SAVEPOINT two");
  db->exec("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 1");
  EXPECT_EQ(listed(), "1|1|modified|1 2|1|added|5");
  db->exec("ROLLBACK TO two");
  EXPECT_EQ(listed(), "1|1|added|5 2|0|modified|1");
  db->exec("ROLLBACK TO one");
  EXPECT_EQ(listed(), "1|0|modified|1 2|0|added|5");
  db->exec("COMMIT");
}

TEST_F(WorkspaceTest, IdsAreTheSameWithAndWithoutTheStagedFilter) {
  db->exec("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 5");
  db->exec("UPDATE t SET v = 'x' WHERE id = 3");
  EXPECT_EQ(joined("SELECT id FROM vask_workspace_t WHERE staged = 0"), "2 3");
  EXPECT_EQ(joined("SELECT id FROM vask_workspace_t WHERE staged = 1"), "1");
  EXPECT_EQ(joined("SELECT id FROM vask_workspace_t"), "1 2 3");
}

TEST_F(WorkspaceTest, ARowChangedOnBothSidesIsListedTwice) {
  db->exec("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 1");
  db->exec("UPDATE t SET n = 12 WHERE id = 1");
  EXPECT_EQ(joined("SELECT staged, from_n, to_n FROM vask_workspace_t WHERE to_id = 1"), "1|10|11 0|11|12");
}

TEST_F(WorkspaceTest, ARowidOfAnEarlierScanSelectsNothing) {
  sqlite3_stmt* scan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->get(), "SELECT rowid FROM vask_workspace_t", -1, &scan, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
  const std::string first = std::to_string(sqlite3_column_int64(scan, 0));
  sqlite3_finalize(scan);
  // A later scan frees the rows of the finished one; rowids keep growing.
  EXPECT_GT(std::stoll(db->value("SELECT rowid FROM vask_workspace_t LIMIT 1")), std::stoll(first));
  EXPECT_EQ(db->error("UPDATE vask_workspace_t SET staged = 1 WHERE rowid = " + first),
            "");  // no row of the new scan has that rowid
  EXPECT_EQ(db->error("DELETE FROM vask_workspace_t WHERE rowid = 999999"), "");
}

TEST_F(WorkspaceTest, Refusals) {
  db->exec("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 5");
  EXPECT_EQ(db->error("DELETE FROM vask_workspace_t WHERE staged = 1"), "cannot delete staged rows from workspace");
  EXPECT_EQ(db->error("INSERT INTO vask_workspace_t(staged) VALUES (1)"), "INSERT into vask_workspace_t is not supported");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_t WHERE staged = NULL"), "0");
  EXPECT_EQ(listed(), "1|1|added|5 2|0|modified|1");
}

TEST_F(WorkspaceTest, ARowOfAnotherDefinitionIsNotWritten) {
  db->exec("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'z'");
  EXPECT_EQ(db->error("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 1"),
            "vask_workspace_t: the table's definition differs between the staged and the working table; stage the "
            "whole table with vask_add first");
  EXPECT_EQ(db->error("DELETE FROM vask_workspace_t WHERE to_id = 1"),
            "vask_workspace_t: the table's definition differs between the staged and the working table; stage the "
            "whole table with vask_add first");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_t WHERE staged = 1"), "0");
  // Staged whole, every row takes the new layout.
  db->value("SELECT vask_add('t')");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_t WHERE staged = 1"), "4");
  EXPECT_EQ(db->error("UPDATE vask_workspace_t SET staged = 0 WHERE to_id = 1"),
            "vask_workspace_t: the table's definition differs between the head commit and the staged table; unstage "
            "the whole table with vask_reset first");
  EXPECT_EQ(joined("SELECT id, n, w FROM t ORDER BY id"), "1|11|z 2|20|z 3|30|z 5|50|z");
}

// The indexes of the head commit (committed before the row changes) and of the working table.
struct IndexChange {
  const char* name;
  const char* committed;
  const char* working;
};

const IndexChange kIndexChanges[] = {
    {"created", "", "CREATE INDEX t_v ON t(v)"},
    {"dropped", "CREATE INDEX t_v ON t(v)", "DROP INDEX t_v"},
    {"redefined", "CREATE INDEX t_v ON t(v)", "DROP INDEX t_v; CREATE INDEX t_v ON t(v) WHERE n > 15"},
};

class WorkspaceIndexChanges : public WorkspaceTest, public ::testing::WithParamInterface<IndexChange> {};

// Staged entries are built from the working indexes, so they must be the staged table's too.
TEST_P(WorkspaceIndexChanges, ARowIsNotStagedWhileTheIndexesDiffer) {
  if (*GetParam().committed != '\0') {
    db->exec(GetParam().committed);
    commitAll("index", 2);
  }
  db->exec(GetParam().working);
  db->exec("INSERT INTO t VALUES (6, 'f', 60)");
  EXPECT_EQ(db->error("UPDATE vask_workspace_t SET staged = 1 WHERE to_id = 6"),
            "vask_workspace_t: the table's indexes differ between the staged and the working table; stage the whole "
            "table with vask_add first");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_workspace_t WHERE staged = 1"), "0");
  db->value("SELECT vask_add('t')");
  EXPECT_EQ(db->value("SELECT length(vask_commit('-m', 'all'))"), "40");
  db->value("SELECT vask_checkout('t')");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Changes, WorkspaceIndexChanges, ::testing::ValuesIn(kIndexChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceStock, AnOrdinaryFileHasNoRows) {
  TempFolder folder;
  SqlDb db(folder.file("stock.db"), SqlDb::Kind::kStock);
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
  EXPECT_NE(db.error("SELECT * FROM vask_workspace_t"), "");  // no module on an ordinary file
}

}  // namespace
