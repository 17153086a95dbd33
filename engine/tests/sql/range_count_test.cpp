// Range counts: the opcodes' fixed numbers and names, which queries the planner turns into one
// count, and that those counts equal the row-by-row loop's on stock and versioned files, with and
// without pending edits.
#include <algorithm>
#include <string>
#include <vector>

#include "sql_fixture.h"

extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

// Each number is fixed along with its name and property bits. OPFLG_OUT2 marks the two counts as
// writing their result to register P2; the other four carry no flags.
TEST(EngineOpcodes, KeepTheirNumbersNamesAndProperties) {
  struct Case {
    int number;
    const char* name;
    unsigned char properties;
  };
  const Case cases[] = {{101, "CountRange", OPFLG_OUT2},   {102, "VaskmereSeqMax", 0},
                        {113, "VaskmereSeqBump", 0},       {114, "VaskmereSeqDrop", 0},
                        {116, "VaskmereSeqRename", 0},     {117, "CountIndexRange", OPFLG_OUT2}};
  for (const auto& c : cases) {
    EXPECT_STREQ(sqlite3OpcodeName(c.number), c.name) << c.number;
    EXPECT_EQ(sqlite3OpcodeProperty[c.number], c.properties) << c.name;
    // SQLite resolves P2 as a jump label only for opcodes up to this limit, so one that ends up at
    // or below it could have its P2 treated as a jump target.
    EXPECT_GT(c.number, SQLITE_MX_JUMP_OPCODE) << c.name;
  }
  // SQLite ties these stock opcodes to the parser's token numbers. BitAnd to Concat fill 103 to
  // 112, which leaves 101, 102, 113, 114, 116 and 117 for the engine's own opcodes around BitNot
  // and String8.
  EXPECT_EQ(OP_BitAnd, 103);
  EXPECT_EQ(OP_Concat, 112);
  EXPECT_EQ(OP_BitNot, 115);
  EXPECT_EQ(OP_String8, 118);
}

// Rows for the counts: integers with NULLs, text under BINARY and NOCASE, a descending second
// index column, and a table without rowid.
void fillCountTables(sqlite3* db) {
  // Row v = 14 becomes id 42, a 14, b 0, c 'k14', d 'd5', e 2.0, while v = 13 gives a NULL in a.
  // Ids are the multiples of 3 up to 1200, so a bound can fall in a gap. Appending the id to w's
  // key keeps it unique.
  EXEC_OK(db,
          "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT, d TEXT NOT NULL, e REAL);"
          "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 400)"
          " INSERT INTO t SELECT v * 3, CASE WHEN v % 13 = 0 THEN NULL ELSE v % 41 END, v % 7, 'k' || (v % 29),"
          " CASE WHEN v % 2 THEN 'D' ELSE 'd' END || (v % 9), v / 7.0 FROM n;"
          "CREATE INDEX t_ab ON t(a, b DESC);"
          "CREATE INDEX t_c ON t(c);"
          "CREATE INDEX t_d ON t(d COLLATE NOCASE);"
          "CREATE INDEX t_e ON t(e);"
          "CREATE TABLE w(k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
          "INSERT INTO w SELECT 'w' || (id % 97) || '-' || id, id FROM t;");
}

struct CountCase {
  const char* where;
  const char* table = "t";
};

// Besides plain ranges these cover a single value, a value between two ids (4), reversed bounds, a
// NULL bound, and text or fractional bounds against an integer column. 'w10-' to 'w10-~' takes in
// the keys starting with 'w10-', because '~' sorts after the digits that follow. Only the results
// are compared here; which opcode produced them is checked against kPlanCases.
const CountCase kCountCases[] = {
    {"rowid BETWEEN 30 AND 90"},
    {"id BETWEEN 3 AND 3"},
    {"id BETWEEN 4 AND 4"},
    {"id BETWEEN 90 AND 30"},
    {"id BETWEEN -100 AND 2147483647"},
    {"a BETWEEN 1 AND 5"},
    {"a BETWEEN 5 AND 5"},
    {"a BETWEEN 0 AND 40"},
    {"a BETWEEN 40 AND 41"},
    {"a BETWEEN '3' AND '9'"},
    {"a BETWEEN 2.5 AND 7.5"},
    {"a BETWEEN NULL AND 7"},
    {"a BETWEEN 9 AND 2"},
    {"c BETWEEN 'k1' AND 'k2'"},
    {"c BETWEEN 'k10' AND 'k10'"},
    {"c BETWEEN 'k' AND 'l'"},
    {"d BETWEEN 'd2' COLLATE NOCASE AND 'D5'"},
    {"e BETWEEN 3 AND 10.5"},
    {"k BETWEEN 'w1' AND 'w3'", "w"},
    {"k BETWEEN 'w10-' AND 'w10-~'", "w"},
};

// The count as planned, and the same count through the stock loop (sum() is no count shape).
std::string plannedCount(const CountCase& c) {
  return std::string("SELECT count(*) FROM ") + c.table + " WHERE " + c.where;
}
// sum() over no rows is NULL where count(*) is 0, so without coalesce an empty range such as a
// BETWEEN 9 AND 2 would differ from the planned count.
std::string loopCount(const CountCase& c) {
  return std::string("SELECT coalesce(sum(1), 0) FROM ") + c.table + " WHERE " + c.where;
}

class RangeCountFiles : public SqlFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter selects the engine: true opens a versioned file, false a stock one.
  sqlite3* openFile() { return GetParam() ? openVersioned("counts.db") : openStock("counts.db"); }
};

TEST_P(RangeCountFiles, CountsEqualTheLoopWithAndWithoutPendingEdits) {
  sqlite3* db = openFile();
  fillCountTables(db);
  // Both queries run on the connection that makes the edits, so in the pending stage each must see
  // its own uncommitted changes.
  auto compareAll = [&](const char* stage) {
    for (const auto& c : kCountCases) {
      EXPECT_EQ(rowsOf(db, plannedCount(c)), rowsOf(db, loopCount(c))) << stage << ": " << c.where;
    }
  };
  compareAll("committed");
  // The first delete removes the ids divisible by 15, 80 rows. The update moves index entries: an
  // a of 40 becomes 41, and a NULL stays NULL. Every v in w is a multiple of 3, so the last delete
  // empties w and its ranges are then counted over a table with no rows.
  EXEC_OK(db, "BEGIN; DELETE FROM t WHERE id % 5 = 0; UPDATE t SET a = a + 1 WHERE id % 4 = 0;"
              "INSERT INTO t(id, a, b, c, d) VALUES(5000, 5, 1, 'k1', 'D3'), (5001, 40, 2, 'k2', 'd5');"
              "DELETE FROM w WHERE v % 3 = 0;");
  compareAll("pending");
  EXEC_OK(db, "COMMIT");
  compareAll("after commit");
}

// A later index column in descending order must not hide entries equal to the high bound.
TEST_P(RangeCountFiles, DescendingLaterColumnKeepsEntriesAtTheHighBound) {
  sqlite3* db = openFile();
  // The index order is (1,1), (5,2), (5,1), (6,1). The range 1 to 5 must end after both entries
  // with a = 5, giving 3, and 5 to 5 must give 2.
  EXEC_OK(db, "CREATE TABLE m(a INTEGER, b INTEGER); CREATE INDEX m_ab ON m(a, b DESC);"
              "INSERT INTO m VALUES(1, 1), (5, 1), (5, 2), (6, 1);");
  const std::string query = "SELECT count(*) FROM m WHERE a BETWEEN 1 AND 5";
  // The plan is asserted first; otherwise the row loop could return the right 3 and the count
  // opcode would go untested.
  ASSERT_NE(std::ranges::count(opcodesOf(db, query), "CountIndexRange"), 0);
  EXPECT_EQ(integerOf(db, query), 3);
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM m WHERE a BETWEEN 5 AND 5"), 2);
  // 'xa' starts with the high bound 'x' but sorts after it, so only the two 'x' rows count. The
  // end of the range has to tell an equal first field from one that merely begins the same way.
  EXEC_OK(db, "CREATE TABLE r(a TEXT, b TEXT); CREATE INDEX r_ab ON r(a, b DESC);"
              "INSERT INTO r VALUES('x', 'zz'), ('x', ''), ('y', 'a'), ('xa', 'q');");
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM r WHERE a BETWEEN 'a' AND 'x'"), 2);
}

struct PlanCase {
  const char* query;
  const char* opcode;  // the range-count opcode expected, or nullptr for the stock plan
};

// count(col) qualifies only where col can't be NULL: id and d by declaration, and a when the range
// is on a itself, since BETWEEN rejects NULL. Rowid bounds must be literals, and 5000000000, which
// exceeds 32 bits, keeps the stock plan; index bounds may also be parameters or constant calls.
// The index must lead with the column in ascending order and be neither partial (t_f) nor
// descending there (t_e). BETWEEN compares with each bound separately, so both comparisons need
// the index's collation.
const PlanCase kPlanCases[] = {
    {"SELECT count(*) FROM t WHERE rowid BETWEEN 10 AND 20", "CountRange"},
    {"SELECT count(*) FROM t WHERE id BETWEEN -20 AND +20", "CountRange"},
    {"SELECT count(id) FROM t WHERE rowid BETWEEN 10 AND 20", "CountRange"},
    {"SELECT count(d) FROM t WHERE rowid BETWEEN 10 AND 20", "CountRange"},
    {"SELECT count(a) FROM t WHERE rowid BETWEEN 10 AND 20", nullptr},
    {"SELECT count(*) FROM t WHERE rowid BETWEEN ?1 AND ?2", nullptr},
    {"SELECT count(*) FROM t WHERE rowid BETWEEN 1 AND 5000000000", nullptr},
    {"SELECT count(*) FROM t WHERE rowid NOT BETWEEN 10 AND 20", nullptr},
    {"SELECT count(*) FROM t WHERE rowid >= 10 AND rowid <= 20", nullptr},
    {"SELECT count(*) FROM t WHERE c BETWEEN 'b' AND 'd'", "CountIndexRange"},
    {"SELECT count(*) FROM t WHERE a BETWEEN ?1 AND ?2", "CountIndexRange"},
    {"SELECT count(*) FROM t WHERE a BETWEEN abs(-1) AND 5", "CountIndexRange"},
    {"SELECT count(a) FROM t WHERE a BETWEEN 1 AND 5", "CountIndexRange"},
    {"SELECT count(d) FROM t WHERE a BETWEEN 1 AND 5", "CountIndexRange"},
    {"SELECT count(b) FROM t WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(NULL) FROM t WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM t WHERE b BETWEEN 1 AND 5", "CountIndexRange"},
    {"SELECT count(*) FROM t WHERE e BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM t WHERE f BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM t NOT INDEXED WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM t INDEXED BY t_ab WHERE a BETWEEN 1 AND 5", "CountIndexRange"},
    {"SELECT count(*) FROM t INDEXED BY t_ba WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM t WHERE a COLLATE NOCASE BETWEEN 'a' AND 'c'", nullptr},
    {"SELECT count(*) FROM t WHERE d BETWEEN 'a' COLLATE NOCASE AND 'c'", "CountIndexRange"},
    {"SELECT count(*) FROM t WHERE c BETWEEN 'a' COLLATE NOCASE AND 'c'", nullptr},
    {"SELECT count(*) FROM t WHERE d BETWEEN 'a' COLLATE NOCASE AND 'c' COLLATE BINARY", nullptr},
    {"SELECT count(*) FROM t WHERE a BETWEEN b AND 5", nullptr},
    {"SELECT count(*) FROM t WHERE a BETWEEN (SELECT 1) AND 5", nullptr},
    {"SELECT count(*) FROM t WHERE a BETWEEN 1 AND 5 GROUP BY b", nullptr},
    {"SELECT count(*) FROM t WHERE a BETWEEN 1 AND 5 HAVING count(*) > 1", nullptr},
    {"SELECT count(*), max(a) FROM t WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) + 1 FROM t WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(DISTINCT a) FROM t WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM (SELECT * FROM t) WHERE a BETWEEN 1 AND 5", "CountIndexRange"},
    {"SELECT count(*) FROM (SELECT * FROM t LIMIT 10) WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM t, w WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM v WHERE a BETWEEN 1 AND 5", "CountIndexRange"},
    {"SELECT count(*) FROM vl WHERE a BETWEEN 1 AND 5", nullptr},
    {"SELECT count(*) FROM w WHERE k BETWEEN 'a' AND 'b'", "CountIndexRange"},
    {"SELECT count(*) FROM w WHERE rowid BETWEEN 1 AND 2", nullptr},
};

TEST_P(RangeCountFiles, PlansOneCountForTheRecognisedShapesOnly) {
  sqlite3* db = openFile();
  // This schema is not the one in fillCountTables: d is itself NOCASE, e has a descending index
  // and f a partial one, which the expectations in kPlanCases depend on.
  EXEC_OK(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b, c TEXT, d TEXT COLLATE NOCASE NOT NULL, e, f);"
              "CREATE INDEX t_ab ON t(a, b);"
              "CREATE INDEX t_ba ON t(b, a);"
              "CREATE INDEX t_c ON t(c);"
              "CREATE INDEX t_d ON t(d);"
              "CREATE INDEX t_e ON t(e DESC);"
              "CREATE INDEX t_f ON t(f) WHERE f > 0;"
              "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
              "CREATE VIEW v AS SELECT * FROM t;"
              "CREATE VIEW vl AS SELECT * FROM t LIMIT 10;");
  for (const auto& c : kPlanCases) {
    const auto ops = opcodesOf(db, c.query);
    const auto ranges = std::ranges::count(ops, "CountRange");
    const auto indexRanges = std::ranges::count(ops, "CountIndexRange");
    if (c.opcode == nullptr) {
      EXPECT_EQ(ranges + indexRanges, 0) << c.query;
    } else {
      // One expected opcode, a total of one, and no Next together show that a single count
      // replaced the loop over rows, with no second range count beside it.
      EXPECT_EQ(std::ranges::count(ops, c.opcode), 1) << c.query;
      EXPECT_EQ(ranges + indexRanges, 1) << c.query;
      EXPECT_EQ(std::ranges::count(ops, "Next"), 0) << c.query;
    }
  }
}

TEST_P(RangeCountFiles, ExplainQueryPlanNamesTheSearch) {
  sqlite3* db = openFile();
  EXEC_OK(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a); CREATE INDEX t_a ON t(a);");
  auto planLines = [&](const std::string& query) {
    std::vector<std::string> details;
    // The detail text is the last column, so the part after the last '|' is kept. A row without
    // '|' stays whole, because npos + 1 wraps to 0.
    for (const auto& row : rowsOf(db, "EXPLAIN QUERY PLAN " + query)) details.push_back(row.substr(row.rfind('|') + 1));
    return details;
  };
  EXPECT_EQ(planLines("SELECT count(*) FROM t WHERE rowid BETWEEN 1 AND 9"),
            std::vector<std::string>{"SEARCH t USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"});
  EXPECT_EQ(planLines("SELECT count(*) FROM t WHERE a BETWEEN 1 AND 9"),
            std::vector<std::string>{"SEARCH t USING COVERING INDEX t_a"});
}

TEST_P(RangeCountFiles, IndexCountsTheLeadingFieldOnlyWithBoundParameters) {
  sqlite3* db = openFile();
  // Two rows have a = 1 and two have a = 3, so 1 to 3 gives 2 + 1 + 2 = 5. The range 0 to 9 gives
  // 6, not 7, as the row with a NULL in a is outside every range; the NULL in b has no effect.
  EXEC_OK(db, "CREATE TABLE t(a, b); CREATE INDEX t_ab ON t(a, b);"
              "INSERT INTO t VALUES(1, 'x'), (1, NULL), (2, 'y'), (3, 'z'), (3, 'a'), (4, 'q'), (NULL, 'n');");
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE a BETWEEN ?1 AND ?2", -1, &stmt, nullptr), SQLITE_OK);
  struct Bounds {
    int lo, hi;
    int64_t expected;
  };
  for (const auto& b : {Bounds{1, 3, 5}, Bounds{3, 3, 2}, Bounds{1, 1, 2}, Bounds{4, 1, 0}, Bounds{0, 9, 6}}) {
    sqlite3_bind_int(stmt, 1, b.lo);
    sqlite3_bind_int(stmt, 2, b.hi);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(stmt, 0), b.expected) << b.lo << ".." << b.hi;
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the next pair
    // of bounds needs this.
    sqlite3_reset(stmt);
  }
  // Reset keeps bindings, so ?2 is still 9 from the last pair and this runs NULL to 9, which
  // matches no row.
  sqlite3_bind_null(stmt, 1);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 0);
  sqlite3_finalize(stmt);
}

INSTANTIATE_TEST_SUITE_P(StockAndVersioned, RangeCountFiles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Versioned" : "Stock"; });

}  // namespace
