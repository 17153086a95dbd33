// Statements whose stock meaning rests on pages: dbstat, auto_vacuum, the transfer optimisation,
// the plan text of a converted table's key index, and DELETE with OR.
#include <algorithm>

#include "btree/btree_ops.h"
#include "rules_fixture.h"

namespace {

class StorageAwareSql : public RulesFixture {
 protected:
  // One column of every row of an EXPLAIN or EXPLAIN QUERY PLAN statement.
  static std::vector<std::string> explainColumn(TestDb* db, const std::string& sql, int column) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare leaves stmt null; sqlite3_step then returns a misuse code, so the loop ends
    // and the result is empty.
    EXPECT_EQ(sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << db->error();
    while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
    sqlite3_finalize(stmt);
    return out;
  }
  // Whether the statement moves whole records (the transfer) rather than building them per row.
  static bool copiesRecords(TestDb* db, const std::string& sql) {
    // Column 1 of an EXPLAIN row is the opcode name. EXPLAIN only lists the program, so asking
    // inserts nothing.
    std::vector<std::string> ops = explainColumn(db, "EXPLAIN " + sql, 1);
    return std::find(ops.begin(), ops.end(), "RowCell") != ops.end() ||
           std::find(ops.begin(), ops.end(), "RowData") != ops.end();
  }
  static std::vector<std::string> plan(TestDb* db, const std::string& sql) {
    // EXPLAIN QUERY PLAN returns id, parent, notused and detail; column 3 is the text.
    return explainColumn(db, "EXPLAIN QUERY PLAN " + sql, 3);
  }
};

TEST_F(StorageAwareSql, DbstatRefusesVersionedDatabasesOnly) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a)");
  ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux.db") + "' AS aux");
  ASSERT_SQL_OK(db, "CREATE TABLE aux.t(a); INSERT INTO aux.t VALUES (1)");
  // A failing statement comes back from rows() as one row starting with "error: ", so refusals
  // compare like ordinary results.
  const std::string refused = "error: vaskmere: dbstat is not supported (content-addressed chunk store has no page layout)";
  EXPECT_EQ(db->rows("SELECT * FROM dbstat"), (std::vector<std::string>{refused}));
  EXPECT_EQ(db->rows("SELECT * FROM dbstat('main')"), (std::vector<std::string>{refused}));
  // The attached file is a stock one and has pages, so dbstat lists its schema table and t even
  // though main is versioned.
  EXPECT_EQ(db->rows("SELECT name FROM dbstat('aux') ORDER BY name"),
            (std::vector<std::string>{"sqlite_schema", "t"}));
  EXPECT_EQ(db->rows("SELECT count(*) FROM dbstat('nosuch')"), (std::vector<std::string>{"0"}));
}

TEST_F(StorageAwareSql, AutoVacuumIsRecordedButReadsZero) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a)");
  for (const char* mode : {"FULL", "INCREMENTAL", "NONE"}) {
    SCOPED_TRACE(mode);
    ASSERT_SQL_OK(db, std::string("PRAGMA auto_vacuum=") + mode);
    EXPECT_EQ(db->value("PRAGMA auto_vacuum"), "0");
  }
  // In stock SQLite a changed auto_vacuum mode can wait for the next VACUUM to take effect, so the
  // value is read again after one.
  ASSERT_SQL_OK(db, "PRAGMA auto_vacuum=FULL");
  ASSERT_SQL_OK(db, "VACUUM");
  EXPECT_EQ(db->value("PRAGMA auto_vacuum"), "0");
}

TEST_F(StorageAwareSql, ConvertedKeyIndexReadsAsAnIndexInThePlan) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "CREATE TABLE t(id TEXT PRIMARY KEY, body TEXT)");
  ASSERT_SQL_OK(db, "CREATE TABLE w(id TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID");
  struct Case {
    const char* sql;
    const char* detail;
  };
  // The plans for t name its automatic key index, with COVERING when id alone is read, while w,
  // declared WITHOUT ROWID, says PRIMARY KEY. The ? can stay unbound because the statement is
  // explained and not run.
  const Case cases[] = {
      {"SELECT id FROM t WHERE id=?", "SEARCH t USING COVERING INDEX sqlite_autoindex_t_1 (id=?)"},
      {"SELECT body FROM t WHERE id=?", "SEARCH t USING INDEX sqlite_autoindex_t_1 (id=?)"},
      {"SELECT id FROM t WHERE id>?", "SEARCH t USING COVERING INDEX sqlite_autoindex_t_1 (id>?)"},
      {"SELECT * FROM t", "SCAN t"},
      {"SELECT * FROM t INDEXED BY sqlite_autoindex_t_1", "SCAN t USING INDEX sqlite_autoindex_t_1"},
      {"SELECT body FROM w WHERE id=?", "SEARCH w USING PRIMARY KEY (id=?)"},
      {"SELECT * FROM w", "SCAN w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(plan(db, c.sql), (std::vector<std::string>{c.detail}));
  }
}

TEST_F(StorageAwareSql, TransferOnlyBetweenVersionedTablesWithoutIndexes) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux.db") + "' AS aux");
  const char* schema = "(a INTEGER PRIMARY KEY, b TEXT)";
  for (const char* table : {"main.src", "main.dst", "main.isrc", "main.idst", "aux.src"}) {
    ASSERT_SQL_OK(db, std::string("CREATE TABLE ") + table + schema);
  }
  // Index names share one namespace per database, hence by_b and by_b2. Each of the two index
  // cases differs from the plain copy in one table.
  ASSERT_SQL_OK(db, "CREATE INDEX main.by_b ON isrc(b); CREATE INDEX main.by_b2 ON idst(b)");
  for (const char* table : {"main.src", "main.isrc", "aux.src"}) {
    ASSERT_SQL_OK(db, std::string("INSERT INTO ") + table + " VALUES (1, 'x'), (2, 'y')");
  }
  struct Case {
    const char* sql;
    bool transfer;
  };
  const Case cases[] = {
      {"INSERT INTO main.dst SELECT * FROM main.src", true},
      {"INSERT INTO main.idst SELECT * FROM main.src", false},
      {"INSERT INTO main.dst SELECT * FROM main.isrc", false},
      {"INSERT INTO main.dst SELECT * FROM aux.src", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(copiesRecords(db, c.sql), c.transfer);
    // dst is the target of three cases and the source rows have keys 1 and 2, so rows left by the
    // case before would break the primary key.
    ASSERT_SQL_OK(db, "DELETE FROM main.dst; DELETE FROM main.idst");
    ASSERT_SQL_OK(db, c.sql);
    // The words INSERT INTO with their spaces take 12 characters, and the name runs to the next
    // blank. For main.dst that blank is at 20, so substr(12, 8) gives main.dst.
    std::string target = std::string(c.sql).substr(12, std::string(c.sql).find(' ', 12) - 12);
    EXPECT_EQ(db->rows("SELECT a, b FROM " + target + " ORDER BY a"), (std::vector<std::string>{"1|x", "2|y"}));
  }
}

TEST_F(StorageAwareSql, DeleteWithOrRemovesEveryMatchingRow) {
  for (bool versioned : {true, false}) {
    SCOPED_TRACE(versioned ? "versioned" : "ordinary");
    TestDb* db = versioned ? openVersioned() : openStock();
    ASSERT_SQL_OK(db,
                  "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b); CREATE INDEX ia ON t(a); CREATE INDEX ib ON t(b);"
                  "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<200)"
                  " INSERT INTO t SELECT i, i % 7, i % 11 FROM k");
    ASSERT_SQL_OK(db, "DELETE FROM t WHERE a=1 OR b=2");
    EXPECT_EQ(db->value("SELECT count(*) FROM t WHERE a=1 OR b=2"), "0");
    // Of 200 rows, 29 have a=1 (1, 8 ... 197) and 19 have b=2 (2, 13 ... 200); 57 and 134 have
    // both. That removes 29+19-2=46 and leaves 154, so a row missed or wrongly deleted shows up in
    // the total.
    EXPECT_EQ(db->value("SELECT count(*) FROM t"), "154");
    // Rows 3, 80 and 157 match both terms and survived the first DELETE, so this one has work to
    // do.
    ASSERT_SQL_OK(db, "DELETE FROM t WHERE a=3 AND b=3");
    EXPECT_EQ(db->value("SELECT count(*) FROM t WHERE a=3 AND b=3"), "0");
  }
}

TEST(ExprContainsOr, LooksThroughOperandsOnly) {
  Expr x{}, y{}, z{}, orNode{}, andNode{}, notNode{};
  x.op = y.op = z.op = TK_COLUMN;
  orNode.op = TK_OR;
  orNode.pLeft = &x;
  orNode.pRight = &y;
  andNode.op = TK_AND;
  notNode.op = TK_NOT;

  struct Case {
    const char* label;
    Expr* left;
    Expr* right;
    int expected;
  };
  // A null left operand marks the NOT case, which the loop builds from notNode and orNode instead
  // of andNode.
  const Case cases[] = {
      {"OR on the right", &z, &orNode, 1},
      {"OR on the left", &orNode, &z, 1},
      {"OR under NOT", nullptr, nullptr, 1},
      {"no OR", &x, &z, 0},
  };
  EXPECT_EQ(vaskmereExprContainsOr(nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.left == nullptr) {
      notNode.pLeft = &orNode;
      EXPECT_EQ(vaskmereExprContainsOr(&notNode), c.expected);
      continue;
    }
    andNode.pLeft = c.left;
    andNode.pRight = c.right;
    EXPECT_EQ(vaskmereExprContainsOr(&andNode), c.expected);
  }
  // A long chain of ANDs leaning right, ending in an OR.
  std::vector<Expr> chain(10000);
  // Stops one short of the end: elements 0 to 9998 are ANDs pointing at their successor. The
  // vector is not resized afterwards, so the pointers stay valid.
  for (size_t i = 0; i + 1 < chain.size(); i++) {
    chain[i].op = TK_AND;
    chain[i].pLeft = &x;
    chain[i].pRight = &chain[i + 1];
  }
  // The only OR is the last of 10000 nodes, so a result of 1 needs a walk down the whole right
  // side; recursion on right operands would nest that deep.
  chain.back() = orNode;
  EXPECT_EQ(vaskmereExprContainsOr(&chain.front()), 1);
}

}  // namespace
