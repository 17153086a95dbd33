// An UPDATE that moves values of a UNIQUE column fails or succeeds depending on the order in which
// it visits the rows, since each row is checked as it is written. A versioned file may scan another
// of two equally cheap indexes than a stock file does (its schema rows are stored in a fixed order,
// not in creation order), so the same statement can end differently on the two. Whatever the scan,
// a versioned file must give the reference library's answer for that scan, and its UNIQUE index
// must never hold a duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_connection.h"

namespace {

using versioned::fullScanIndex;
using versioned::ScratchDir;
using versioned::SqlConnection;

struct TableCase {
  const char* name;
  const char* createTable;
  const char* insertRows;
};

// Visited by b, the row with c = -4 comes first and doubles onto the other row's -8; visited by key
// (or by c descending, which sorts the keys first), the -8 row moves away to -16 beforehand.
const TableCase kTables[] = {
    {"without rowid", "CREATE TABLE t0(a INT, b TEXT COLLATE NOCASE, c REAL, d, PRIMARY KEY(a, b)) WITHOUT ROWID",
     "INSERT INTO t0 VALUES(5, 'z', -8, NULL), (10, 'a', -4, NULL)"},
    {"rowid", "CREATE TABLE t0(id INTEGER PRIMARY KEY, a INT, b TEXT, c REAL, d)",
     "INSERT INTO t0 VALUES(1, 5, 'z', -8, NULL), (2, 10, 'a', -4, NULL)"},
};

// The clause after the table name: the planner's choice, or one index forced.
const char* const kScans[] = {"", "INDEXED BY i", "INDEXED BY u"};

const std::string kUpdate = " SET c = c * 2, d = CAST(coalesce(d, '') || 'x' AS BLOB) WHERE a % 5 = 0";

void setUp(SqlConnection& db, const TableCase& table) {
  for (const char* sql : {table.createTable, "CREATE UNIQUE INDEX u ON t0(c DESC)", "CREATE INDEX i ON t0(b)",
                          table.insertRows}) {
    ASSERT_EQ(db.exec(sql), versioned::kSqliteOk) << sql << ": " << db.error();
  }
}

TEST(UniqueUpdateOrder, VersionedFileAnswersAsTheReferenceForTheSameScan) {
  const auto backend = sqllogic::engineVersionedBackend();
  SKIP_UNLESS_AVAILABLE(backend);
  for (const auto& table : kTables) {
    for (const char* scan : kScans) {
      const std::string where = std::string(table.name) + ", scan '" + scan + "'";
      ScratchDir dir("unique-update-order");
      SqlConnection tested(backend, dir.path() / "tested.db");
      SqlConnection reference(sqllogic::referenceBackend(), dir.path() / "reference.db");
      ASSERT_TRUE(tested.isOpen() && reference.isOpen());
      setUp(tested, table);
      setUp(reference, table);

      const std::string statement = std::string("UPDATE t0 ") + scan + kUpdate;
      const std::string index = fullScanIndex(tested, statement);
      const int testedRc = tested.exec(statement);
      const int referenceRc =
          reference.exec("UPDATE t0 " + (index.empty() ? std::string("NOT INDEXED") : "INDEXED BY " + index) + kUpdate);
      EXPECT_EQ(testedRc, referenceRc) << where << "\n  " << tested.error() << "\n  versus " << reference.error();
      if (index == "i") {
        EXPECT_NE(testedRc, versioned::kSqliteOk) << where << ": the conflict went unseen";
      }

      const std::string contents = "SELECT a, b, c, d FROM t0 ORDER BY a";
      EXPECT_EQ(tested.rows(contents), reference.rows(contents)) << where;
      EXPECT_EQ(tested.rows("SELECT c FROM t0 GROUP BY c HAVING count(*) > 1"), std::vector<std::string>{})
          << where;
      EXPECT_EQ(tested.rows("SELECT c FROM t0 INDEXED BY u WHERE c = -8"), reference.rows("SELECT c FROM t0 WHERE c = -8"))
          << where;
      EXPECT_EQ(tested.rows("PRAGMA integrity_check"), (std::vector<std::string>{"'ok'"})) << where;
    }
  }
}

}  // namespace
