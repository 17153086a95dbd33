// Constraint detection over the rows changed since an ancestor, answered by the walk that reads
// each changed row once for all five detectors, against each query reading the rows itself: after
// random changes (written before the constraints exist, so that they break them), the records
// must be the same, in the same order, also when the SQL engine's column limit splits the walk
// into several statements. A walk that fails leaves each detector to meet the failure itself.
//
// PALLIMER_CHANGED_ROW_CHECK_SEEDS sets the number of random cases (default 6).
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "merge/verify_constraints.h"
#include "merge/violation_detectors.h"
#include "merge/violation_tables.h"
#include "merge/violations_store.h"
#include "recorded_violations.h"
#include "vc/user_table_modules.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// The child table before and after it takes its constraints, and how one of its rows is written.
struct ChildLayout {
  const char* plain;
  const char* constrained;
  bool textKey;  // a two-column key (k TEXT COLLATE NOCASE, id) instead of the rowid
};

constexpr ChildLayout kLayouts[] = {
    {"CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT, e TEXT, f INT, pid INT)",
     "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT NOT NULL, e TEXT NOT NULL, f INT, "
     "pid INT REFERENCES p(id), CONSTRAINT ordered CHECK (a <= b), CHECK (length(e) < 2))",
     false},
    {"CREATE TABLE t(k TEXT COLLATE NOCASE, id INT, a INT, b INT, e TEXT, f INT, pid INT, PRIMARY KEY (k, id)) "
     "WITHOUT ROWID",
     "CREATE TABLE t(k TEXT COLLATE NOCASE, id INT, a INT, b INTEGER NOT NULL, e TEXT NOT NULL, f INT, "
     "pid INT REFERENCES p(id), CONSTRAINT ordered CHECK (a <= b), CHECK (length(e) < 2), PRIMARY KEY (k, id)) "
     "WITHOUT ROWID, STRICT",
     true},
};

// Every query fits a statement of its own under this limit (the widest, the STRICT columns with
// a two-column key, takes 9), but not all of them one statement.
constexpr int kNarrowColumnLimit = 9;

class WalkedChecks : public ::testing::TestWithParam<ChildLayout> {
 protected:
  void SetUp() override { db = std::make_unique<SqlDb>(path); }

  Rows recorded() const { return recordedViolations(*db); }

  // What the five detectors of one run record, sharing their catalogs, with the walk or without,
  // under the given column limit (0: the connection's own). The first failure's code and message
  // end the list.
  Rows detect(const ProllyHash& ancestor, bool walk, int columnLimit = 0) const {
    sqlite3* handle = db->get();
    EXPECT_EQ(vaskmereClearAllConstraintViolations(handle), SQLITE_OK);
    const int limit = sqlite3_limit(handle, SQLITE_LIMIT_COLUMN, columnLimit > 0 ? columnLimit : -1);
    EXPECT_EQ(vaskmereConstraintViolationBatchBegin(handle), SQLITE_OK);
    DetectCatalogs catalogs;
    if (walk) catalogs.combineChangedRowChecks(changedRowQueriesOfDetectors);
    int rc = catalogs.load(handle, &ancestor);
    char* error = nullptr;
    for (auto detector : {vaskmereDetectMergeFkViolations, vaskmereDetectMergeUniqueViolations,
                          vaskmereDetectMergeCheckViolations, vaskmereDetectMergeNotNullViolations,
                          vaskmereDetectMergeStrictViolations}) {
      int32_t count = 0;
      if (rc == SQLITE_OK) rc = detector(ViolationDetectorCall{handle, &ancestor, &error, &count, nullptr, 0, &catalogs});
    }
    EXPECT_EQ(vaskmereConstraintViolationBatchEnd(handle, rc == SQLITE_OK), SQLITE_OK);
    sqlite3_limit(handle, SQLITE_LIMIT_COLUMN, limit);
    Rows rows = recorded();
    if (rc != SQLITE_OK) rows.push_back("error " + std::to_string(rc) + ": " + (error != nullptr ? error : ""));
    sqlite3_free(error);
    return rows;
  }

  TempFolder folder;
  std::string path = folder.file("checks.db");
  std::unique_ptr<SqlDb> db;
};

TEST_P(WalkedChecks, OneWalkRecordsWhatEachQueryFindsAlone) {
  const ChildLayout& layout = GetParam();
  const char* env = std::getenv("PALLIMER_CHANGED_ROW_CHECK_SEEDS");
  const int seeds = env != nullptr ? std::atoi(env) : 6;
  for (int seed = 1; seed <= seeds; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    db.reset();
    std::remove(path.c_str());
    db = std::make_unique<SqlDb>(path);
    std::mt19937 random(static_cast<unsigned>(seed) * 104729u + (layout.textKey ? 1u : 0u));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto number = [&](int n) {
      static const char* const kOdd[] = {"NULL", "'x'", "2.5"};
      return pick(5) == 0 ? std::string(kOdd[pick(3)]) : std::to_string(pick(n) - 2);
    };
    auto text = [&]() {
      static const char* const kTexts[] = {"'x'", "'X'", "'y'", "'yy'", "NULL", "7"};
      return std::string(kTexts[pick(6)]);
    };
    auto key = [&]() {
      static const char* const kKeys[] = {"'a'", "'A'", "'b'"};
      const std::string id = std::to_string(1 + pick(60));
      return layout.textKey ? std::string(kKeys[pick(3)]) + ", " + id : id;
    };
    auto write = [&]() {
      const std::string values = number(8) + ", " + number(8) + ", " + text() + ", " + number(6) + ", " + number(10);
      switch (pick(4)) {
        case 0:
          return "DELETE FROM t WHERE id = " + std::to_string(1 + pick(60));
        case 1:
          return "UPDATE t SET a = " + number(8) + ", e = " + text() + " WHERE id % 7 = " + std::to_string(pick(7));
        default:
          return "INSERT OR REPLACE INTO t VALUES (" + key() + ", " + values + ")";
      }
    };

    db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY, v INT);" + std::string(layout.plain) +
             "; CREATE INDEX t_e ON t(e COLLATE NOCASE); CREATE INDEX t_fa ON t(f, a) WHERE f > 0;");
    for (int i = 1; i <= 8; i++) db->exec("INSERT INTO p VALUES (" + std::to_string(i) + ", 0)");
    for (int i = 0; i < 60; i++) db->exec(write());
    db->exec("SELECT vask_commit('-Am', 'base')");  // the violation tables list the head's tables
    const ProllyHash ancestor = db->workingCatalog();
    for (int i = 0; i < 25; i++) db->exec(write());
    if (pick(2) == 0) db->exec("DELETE FROM p WHERE id = " + std::to_string(1 + pick(8)));
    db->redefine("t", layout.constrained);
    db->redefine("t_e", "CREATE UNIQUE INDEX t_e ON t(e COLLATE NOCASE)");
    db->redefine("t_fa", "CREATE UNIQUE INDEX t_fa ON t(f, a) WHERE f > 0");

    db->exec("BEGIN");
    const Rows alone = detect(ancestor, false);
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(detect(ancestor, true), alone);
    EXPECT_EQ(detect(ancestor, true, kNarrowColumnLimit), alone);
    db->exec("ROLLBACK");
  }
}

// A CHECK that fails while it is computed (abs() of the smallest integer) fails the walk; the
// detectors then read the rows themselves, and the run fails where it did without the walk.
TEST_P(WalkedChecks, AFailingWalkFailsTheRunAsEachQueryAlone) {
  const ChildLayout& layout = GetParam();
  db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY, v INT);" + std::string(layout.plain) +
           "; CREATE INDEX t_e ON t(e COLLATE NOCASE); CREATE INDEX t_fa ON t(f, a) WHERE f > 0;");
  const std::string first = layout.textKey ? "'a', " : "";
  db->exec("INSERT INTO p VALUES (1, 0); INSERT INTO t VALUES (" + first + "1, 1, 2, 'x', 1, 9);"
           "SELECT vask_commit('-Am', 'base')");
  const ProllyHash ancestor = db->workingCatalog();
  db->exec("INSERT INTO t VALUES (" + first + "2, -9223372036854775808, 2, 'x', 1, 9)");
  std::string constrained = layout.constrained;
  constrained.replace(constrained.find("CHECK (length(e) < 2)"), 21, "CHECK (abs(a) >= 0)");
  db->redefine("t", constrained);
  db->redefine("t_e", "CREATE UNIQUE INDEX t_e ON t(e COLLATE NOCASE)");

  db->exec("BEGIN");
  const Rows alone = detect(ancestor, false);
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(alone.back(), "error 1: integer overflow");
  EXPECT_EQ(detect(ancestor, true), alone);
  db->exec("ROLLBACK");
}

INSTANTIATE_TEST_SUITE_P(RowidAndTextKey, WalkedChecks, ::testing::ValuesIn(kLayouts));

}  // namespace
