// What the history tables do when the store lacks a chunk a commit names, and when allocations
// fail: the scan ends with the error, and nothing leaks (checked by the sanitizer build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.h"
#include "objects/hash_text.h"
#include "support/alloc_faults.h"

namespace {

using FailuresTest = HistoryFile;

TEST_F(FailuresTest, AMissingCatalogChunkEndsTheScan) {
  db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a')");
  const std::string good = commitAll("good", 1);
  ProllyHash head{};
  ASSERT_TRUE(vaskmereHashFromHex(good.c_str(), &head));
  db->commit({head}, "broken", 1700000000, filledHash(0xCA));
  for (const char* sql : {"SELECT * FROM vask_history_t", "SELECT * FROM vask_diff_t", "SELECT * FROM vask_at_t('HEAD')",
                          "SELECT * FROM vask_diff_t WHERE to_commit = 'HEAD'"}) {
    EXPECT_EQ(db->error(sql), "database disk image is malformed") << sql;
  }
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_history_t('HEAD~1')"), "1");
}

TEST(HistoryAllocation, FailuresEndTheScanWithNoMemory) {
  alloc_faults::install();
  TempFolder folder;
  SqlDb db(folder.file("faults.db"));
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  db.value("SELECT vask_commit('-Am', 'one')");
  db.exec("ALTER TABLE t ADD COLUMN w; UPDATE t SET v = 'B', w = 1 WHERE id = 2");
  db.value("SELECT vask_commit('-am', 'two')");
  db.exec("DELETE FROM t WHERE id = 1");
  const std::vector<std::string> queries = {
      "SELECT * FROM vask_history_t",
      "SELECT * FROM vask_history_t WHERE id = 2",
      "SELECT * FROM vask_diff_t",
      "SELECT * FROM vask_diff_t('HEAD~1...HEAD')",
      "SELECT * FROM vask_at_t('HEAD~1')",
      "SELECT * FROM vask_diff",
      "SELECT * FROM vask_workspace_t",
      "SELECT * FROM vask_blame_t",
      "SELECT * FROM vask_diff_stat('HEAD~1', 'WORKING')",
      "SELECT * FROM vask_diff_summary('HEAD~1', 'WORKING')",
      "SELECT * FROM vask_schema_diff('HEAD~1', 'WORKING')",
  };
  for (const std::string& query : queries) {
    const std::vector<std::string> expected = db.rows(query);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), query.c_str(), -1, &statement, nullptr), SQLITE_OK) << query;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 20000) << query << " never succeeded";
      int rows = 0;
      alloc_faults::failFrom(n);
      int rc = SQLITE_OK;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
      alloc_faults::failFrom(0);
      sqlite3_reset(statement);
      if (rc == SQLITE_DONE) {
        EXPECT_EQ(rows, static_cast<int>(expected.size())) << query;
        break;
      }
      ASSERT_EQ(rc, SQLITE_NOMEM) << query << " at allocation " << n << ": " << sqlite3_errmsg(db.get());
    }
    sqlite3_finalize(statement);
  }
}

}  // namespace
