// vask_diff_<table>: slices, ranges, single commits, the working set and the history walk, each
// side decoded with its own columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.h"
#include "objects/hash_text.h"

namespace {

constexpr const char* kNoParent = "0000000000000000000000000000000000000000";

// t(id INTEGER PRIMARY KEY, v, n): C1 seeds three rows, C2 changes id 2, C3 deletes 3 and adds 4.
class DiffTableTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    db->exec("INSERT INTO t VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    c1 = commitAll("C1", 1);
    db->exec("UPDATE t SET v = 'B' WHERE id = 2");
    c2 = commitAll("C2", 2);
    db->exec("DELETE FROM t WHERE id = 3; INSERT INTO t VALUES (4, 'd', 40)");
    c3 = commitAll("C3", 3);
  }
  // Each change as "<kind> <from id>><to id> <from commit name>><to commit name>".
  std::string changes(const std::string& from) {
    return joined("SELECT diff_type || ' ' || ifnull(from_id, '-') || '>' || ifnull(to_id, '-') || ' ' || " +
                  name("from_commit") + " || '>' || " + name("to_commit") + " FROM " + from);
  }
  std::string name(const std::string& column) {
    return "CASE " + column + " WHEN '" + c1 + "' THEN 'C1' WHEN '" + c2 + "' THEN 'C2' WHEN '" + c3 +
           "' THEN 'C3' WHEN '" + kNoParent + "' THEN 'none' WHEN '" + seed() + "' THEN 'seed' ELSE " + column + " END";
  }
  std::string seed() { return db->value("SELECT commit_hash FROM vask_log WHERE message = 'Initialize data repository'"); }
  std::string c1, c2, c3;
};

TEST_F(DiffTableTest, RevisionsCommitsAndRanges) {
  struct Case {
    std::string from;
    std::string changes;
  };
  const std::vector<Case> cases = {
      {"vask_diff_t WHERE to_commit = 'HEAD'", "removed 3>- C2>C3 added ->4 C2>C3"},
      {"vask_diff_t('HEAD~1..HEAD')", "removed 3>- C2>C3 added ->4 C2>C3"},
      {"vask_diff_t('HEAD~2...HEAD')", "modified 2>2 C1>C3 removed 3>- C1>C3 added ->4 C1>C3"},
      {"vask_diff_t('HEAD..HEAD~1')", "added ->3 C3>C2 removed 4>- C3>C2"},
      {"vask_diff_t WHERE to_commit = '" + c1 + "'", "added ->1 seed>C1 added ->2 seed>C1 added ->3 seed>C1"},
      {"vask_diff_t WHERE from_commit = '" + c1 + "' AND to_commit = '" + c2 + "'", "modified 2>2 C1>C2"},
      {"vask_diff_t WHERE from_ref = 'HEAD~2' AND to_ref = 'HEAD~1'", "modified 2>2 C1>C2"},
      {"vask_diff_t WHERE from_commit = 'HEAD~1'", "removed 3>- C2>C3 added ->4 C2>C3"},
      {"vask_diff_t WHERE to_commit = 'nosuch'", ""},
      {"vask_diff_t WHERE to_commit = NULL", ""},
      {"vask_diff_t('nosuch..HEAD')", ""},
      {"vask_diff_t WHERE to_ref = 'HEAD'", ""},
      {"vask_diff_t", "removed 3>- C2>C3 added ->4 C2>C3 modified 2>2 C1>C2 added ->1 seed>C1 added ->2 seed>C1 "
                      "added ->3 seed>C1"},
  };
  for (const Case& c : cases) EXPECT_EQ(changes(c.from), c.changes) << c.from;
}

TEST_F(DiffTableTest, RangeArgumentsThatAreNoRange) {
  sqlite3_stmt* statement = nullptr;
  struct Case {
    const char* sql;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM vask_diff_t('HEAD')", 20, "vask_diff_t requires a '..' or '...' revision range"},
      {"SELECT * FROM vask_diff_t(NULL)", 20, "vask_diff_t requires a '..' or '...' revision range"},
      {"SELECT * FROM vask_diff_t('a..b..c')", 1, "vask_diff_t: invalid revision range 'a..b..c'"},
      {"SELECT * FROM vask_diff_t('..HEAD')", 1, "vask_diff_t: invalid revision range '..HEAD'"},
      {"SELECT * FROM vask_diff_t('HEAD...')", 1, "vask_diff_t: invalid revision range 'HEAD...'"},
      {"SELECT * FROM vask_diff_t('nosuch...HEAD')", 1, "vask_diff_t: invalid revision range 'nosuch...HEAD'"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sqlite3_prepare_v2(db->get(), c.sql, -1, &statement, nullptr), SQLITE_OK) << c.sql;
    EXPECT_EQ(sqlite3_step(statement), c.code) << c.sql;
    EXPECT_STREQ(sqlite3_errmsg(db->get()), c.message) << c.sql;
    sqlite3_finalize(statement);
  }
}

TEST_F(DiffTableTest, WorkingChangesComeFirstUnderTheEpoch) {
  db->exec("UPDATE t SET n = 11 WHERE id = 1");
  EXPECT_EQ(db->rows("SELECT to_commit, to_commit_date, from_commit, diff_type, to_n, from_n FROM vask_diff_t")[0],
            "WORKING|1970-01-01 00:00:00|" + c3 + "|modified|11|10");
  EXPECT_EQ(changes("vask_diff_t WHERE to_commit = 'working'"), "modified 1>1 C3>WORKING");
  EXPECT_EQ(changes("vask_diff_t WHERE to_commit = 'STAGED'"), "");
  EXPECT_EQ(changes("vask_diff_t WHERE from_commit = 'Working'"), "");
  EXPECT_EQ(db->value("SELECT to_commit_date FROM vask_diff_t WHERE to_commit = '" + c1 + "' LIMIT 1"),
            "2024-01-01 00:00:00");
  EXPECT_EQ(db->value("SELECT min(rowid) FROM vask_diff_t"), "1");
}

TEST_F(DiffTableTest, StagedChangesAndCommitsOffTheHeadsHistory) {
  db->exec("UPDATE t SET n = 21 WHERE id = 2");
  EXPECT_EQ(db->value("SELECT vask_add('t')"), "0");
  db->exec("UPDATE t SET n = 41 WHERE id = 4");
  EXPECT_EQ(changes("vask_diff_t WHERE to_commit = 'staged'"), "modified 2>2 C3>STAGED");
  EXPECT_EQ(changes("vask_diff_t WHERE to_commit = 'Working'"), "modified 2>2 C3>WORKING modified 4>4 C3>WORKING");
  EXPECT_EQ(changes("vask_diff_t('STAGED..WORKING')"), "modified 4>4 STAGED>WORKING");
  ProllyHash head{};
  ASSERT_TRUE(vaskmereHashFromHex(c3.c_str(), &head));
  const std::string loose = hexOf(storeCommit(db->store(), {head}, "loose", 1700000000, db->workingCatalog()));
  EXPECT_EQ(changes("vask_diff_t WHERE to_commit = '" + loose + "'"), "");
  EXPECT_EQ(changes("vask_diff_t WHERE from_commit = 'HEAD' AND to_commit = '" + loose + "'"),
            "modified 2>2 C3>" + loose + " modified 4>4 C3>" + loose);
}

TEST_F(DiffTableTest, CreatedUnderAnotherNameReadsTheNamedTable) {
  db->exec("CREATE VIRTUAL TABLE v USING vask_diff_t(t)");
  EXPECT_EQ(db->value("SELECT count(*) FROM v WHERE to_commit = 'HEAD'"), "2");
}

}  // namespace
