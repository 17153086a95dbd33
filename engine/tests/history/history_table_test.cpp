// vask_history_<table>: rows of every reachable commit, key conditions pushed into the tree,
// commit_hash and start_ref arguments, schemas over time and merged histories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.h"
#include "objects/hash_text.h"

namespace {

// t(id INTEGER PRIMARY KEY, v, n): C1 seeds three rows, C2 changes id 2, C3 deletes 3 and adds 4.
class HistoryTableTest : public HistoryFile {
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
  std::string c1, c2, c3;
};

TEST_F(HistoryTableTest, EveryRowOfEveryCommitNewestFirst) {
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t"), "9");
  EXPECT_EQ(joined("SELECT v, commit_hash = '" + c3 + "', commit_hash = '" + c2 + "' FROM vask_history_t WHERE id = 2"),
            "B|1|0 B|0|1 b|0|0");
  EXPECT_EQ(joined("SELECT id FROM vask_history_t WHERE commit_hash = '" + c1 + "'"), "1 2 3");
  EXPECT_EQ(joined("SELECT DISTINCT commit_date FROM vask_history_t"),
            "2024-01-03 00:00:00 2024-01-02 00:00:00 2024-01-01 00:00:00");
  EXPECT_EQ(db->value("SELECT min(rowid) || '-' || max(rowid) FROM vask_history_t"), "0-8");
  EXPECT_EQ(db->value("SELECT DISTINCT committer FROM vask_history_t"), "vaskmere");
}

TEST_F(HistoryTableTest, StartRefChoosesTheStartAndUnknownRefsFail) {
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t WHERE start_ref = 'HEAD~1'"), "6");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t('HEAD~2')"), "3");
  EXPECT_EQ(db->error("SELECT * FROM vask_history_t WHERE start_ref = 'nosuch'"), "ref not found: nosuch");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t WHERE start_ref = NULL"), "0");
}

TEST_F(HistoryTableTest, KeyAndCommitConditionsNarrowTheScan) {
  db->exec("INSERT INTO t VALUES (5, 'e', 50), (6, 'f', 60), (7, 'g', 70)");
  const std::string c4 = commitAll("C4", 4);
  std::string upperC2 = c2;
  for (char& ch : upperC2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string condition;
    std::string rows;  // "id@commit" per row
  };
  const std::vector<Case> cases = {
      {"id = 5", "5@C4"},
      {"id = 'abc'", ""},
      {"id = NULL", ""},
      {"id = '2'", "2@C4 2@C3 2@C2 2@C1"},
      {"id >= 5 AND id > 5", "6@C4 7@C4"},
      {"id > 5 AND id >= 7", "7@C4"},
      {"id BETWEEN 3 AND 5", "4@C4 5@C4 4@C3 3@C2 3@C1"},
      {"id < 2", "1@C4 1@C3 1@C2 1@C1"},
      {"id <= 2 AND id < 2", "1@C4 1@C3 1@C2 1@C1"},
      {"commit_hash = '" + c2 + "'", "1@C2 2@C2 3@C2"},
      {"commit_hash = '" + c2 + "' AND id = 2", "2@C2"},
      {"commit_hash = '" + upperC2 + "'", ""},
      {"commit_hash = '" + c2 + "x'", ""},
      {"commit_hash = '" + c2.substr(0, 39) + "'", ""},
      {"commit_hash = '" + std::string(40, '0') + "'", ""},
      {"commit_hash = '" + std::string(40, 'f') + "'", ""},
      {"commit_hash = lower('" + upperC2 + "') AND id = 3", "3@C2"},
      {"commit_hash = '" + c1 + "' AND start_ref = 'HEAD'", "1@C1 2@C1 3@C1"},
  };
  const std::string label = "CASE commit_hash WHEN '" + c1 + "' THEN 'C1' WHEN '" + c2 + "' THEN 'C2' WHEN '" + c3 +
                            "' THEN 'C3' WHEN '" + c4 + "' THEN 'C4' ELSE commit_hash END";
  for (const Case& c : cases) {
    EXPECT_EQ(joined("SELECT id || '@' || " + label + " FROM vask_history_t WHERE " + c.condition), c.rows)
        << c.condition;
  }
}

TEST_F(HistoryTableTest, CommitHashFromAParameterOrAJoinColumn) {
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->get(), "SELECT group_concat(id, ' ') FROM vask_history_t WHERE commit_hash = ?",
                               -1, &statement, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(statement, 1, c2.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "1 2 3");
  sqlite3_finalize(statement);
  // The note database's form: the commit message through vask_log, the key through lower().
  EXPECT_EQ(joined("SELECT h.v || ':' || l.message FROM vask_history_t h JOIN vask_log l ON "
                   "h.commit_hash = l.commit_hash WHERE lower(h.id) = lower('2')"),
            "B:C3 B:C2 b:C1");
  EXPECT_EQ(joined("SELECT h.v FROM vask_log l JOIN vask_history_t h ON h.commit_hash = l.commit_hash "
                   "WHERE l.message = 'C1' AND h.id = 3"),
            "c");
}

TEST_F(HistoryTableTest, AnUnreachableCommitIsReadByItsHash) {
  db->exec("INSERT INTO t VALUES (9, 'x', 90)");
  ProllyHash head{};
  ASSERT_TRUE(vaskmereHashFromHex(c3.c_str(), &head));
  const std::string loose = hexOf(storeCommit(db->store(), {head}, "loose", 1700000000, db->workingCatalog()));
  EXPECT_EQ(joined("SELECT id FROM vask_history_t WHERE commit_hash = '" + loose + "'"), "1 2 4 9");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t WHERE id = 9"), "0");
}

}  // namespace
