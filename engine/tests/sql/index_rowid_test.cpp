// The rowid of the index entry under a cursor: the virtual machine keeps it until the cursor moves,
// so OP_DeferredSeek and OP_IdxRowid on one entry ask a versioned index once, and every kind of
// move asks again. The versioned btree's answer is counted by wrapping it at link time
// (-Wl,--wrap, see CMakeLists.txt).
#include <string>
#include <vector>

#include "btree/btree_ops.h"
#include "sql_fixture.h"

namespace {
int indexRowidCalls = 0;
}  // namespace

extern "C" int __real_prollyBtCursorIndexRowid(BtCursor* pCur, i64* pRowid);
extern "C" int __wrap_prollyBtCursorIndexRowid(BtCursor* pCur, i64* pRowid) {
  ++indexRowidCalls;
  return __real_prollyBtCursorIndexRowid(pCur, pRowid);
}

namespace {

bool contains(const std::vector<std::string>& opcodes, const std::string& name) {
  for (const auto& opcode : opcodes) {
    if (opcode == name) return true;
  }
  return false;
}

class IndexRowid : public SqlFixture {
 protected:
  // t(k) indexed, rowids 1..60 with k = 61 - rowid so index order and rowid order differ; v is not
  // in the index, so reading it takes the table row.
  void fill(sqlite3* db) {
    EXEC_OK(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT); CREATE INDEX t_k ON t(k);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
                " INSERT INTO t SELECT i, 61 - i, 'v' || i FROM n;");
  }
};

// One answer per entry the program visits, whether one or two opcodes ask for it there.
TEST_F(IndexRowid, AskedOncePerEntry) {
  sqlite3* db = openVersioned("once.db");
  fill(db);
  struct Case {
    const char* sql;
    std::vector<std::string> opcodes;  // the program must use these on the index cursor
    int entries;                       // index entries the scan stands on
  };
  const Case cases[] = {
      {"SELECT sum(id) FROM t WHERE k BETWEEN 11 AND 20", {"IdxRowid"}, 10},
      {"SELECT group_concat(v) FROM t WHERE k BETWEEN 11 AND 20", {"DeferredSeek"}, 10},
      {"SELECT count(*) FROM t WHERE k BETWEEN 11 AND 20 OR k BETWEEN 31 AND 35", {"IdxRowid", "DeferredSeek"}, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto opcodes = opcodesOf(db, c.sql);
    for (const auto& opcode : c.opcodes) EXPECT_TRUE(contains(opcodes, opcode)) << opcode;
    indexRowidCalls = 0;
    ASSERT_NE(integerOf(db, c.sql), INT64_MIN);
    EXPECT_EQ(indexRowidCalls, c.entries);
  }
}

// After each kind of move the rowid is the new entry's, as on a stock file.
TEST_F(IndexRowid, RightAfterEveryMove) {
  sqlite3* versioned = openVersioned("moves.db");
  sqlite3* stock = openStock("moves_stock.db");
  const char* queries[] = {
      // Next, and a deferred seek per entry
      "SELECT group_concat(id || ':' || v) FROM t WHERE k BETWEEN 5 AND 25",
      // Prev
      "SELECT group_concat(id || ':' || v) FROM (SELECT id, v FROM t WHERE k BETWEEN 5 AND 25 ORDER BY k DESC)",
      // a seek per IN value
      "SELECT group_concat(id || ':' || v) FROM t WHERE k IN (3, 17, 40, 59, 70)",
      // deletes through the index, then what is left
      "DELETE FROM t WHERE k BETWEEN 20 AND 30 AND id % 2 = 0 RETURNING id",
      "SELECT group_concat(id) FROM t WHERE k BETWEEN 15 AND 35",
      // updates that move entries within the scanned index
      "UPDATE t SET k = k + 100 WHERE k BETWEEN 40 AND 45 RETURNING id",
      "SELECT group_concat(id || ':' || k) FROM t WHERE k > 35",
  };
  for (sqlite3* db : {versioned, stock}) fill(db);
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(rowsOf(versioned, sql), rowsOf(stock, sql));
  }
}

// A scan that goes on across a ROLLBACK TO of rows it had passed and rows ahead of it still reads
// each entry's own rowid.
TEST_F(IndexRowid, RightAcrossRollbackTo) {
  sqlite3* versioned = openVersioned("rollback.db");
  sqlite3* stock = openStock("rollback_stock.db");
  std::vector<std::string> seen[2];
  int at = 0;
  for (sqlite3* db : {versioned, stock}) {
    fill(db);
    EXEC_OK(db, "BEGIN");
    sqlite3_stmt* scan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, k FROM t WHERE k BETWEEN 10 AND 50", -1, &scan, nullptr), SQLITE_OK);
    for (int step = 0; step < 12; ++step) {
      ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
      seen[at].push_back(std::to_string(sqlite3_column_int64(scan, 0)));
    }
    EXEC_OK(db, "SAVEPOINT s; INSERT INTO t VALUES (1000, 30, 'x'), (1001, 12, 'y'); ROLLBACK TO s; RELEASE s;");
    int rc;
    while ((rc = sqlite3_step(scan)) == SQLITE_ROW) seen[at].push_back(std::to_string(sqlite3_column_int64(scan, 0)));
    seen[at].push_back("rc " + std::to_string(rc));
    sqlite3_finalize(scan);
    EXEC_OK(db, "COMMIT");
    ++at;
  }
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
