// vask_diff_stat and vask_diff_summary: counts across column changes, the messages of missing
// arguments and unknown tables, and ordinary SQL files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_fixture.h"
#include "vc/system_table.h"

namespace {

class DiffStatTest : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE u(id INTEGER PRIMARY KEY, a TEXT, b INTEGER)");
    db->exec(
        "INSERT INTO u WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 10) "
        "SELECT i, 'a' || i, i * 10 FROM s");
    commitAll("u", 1);
  }
  std::string stat(const std::string& arguments) {
    return joined(
        "SELECT table_name, rows_unmodified, rows_added, rows_deleted, rows_modified, cells_added, cells_deleted, "
        "cells_modified, old_row_count, new_row_count, old_cell_count, new_cell_count FROM vask_diff_stat(" +
        arguments + ")");
  }
};

TEST_F(DiffStatTest, ANewColumnAddsACellToEveryRow) {
  db->exec("ALTER TABLE u ADD COLUMN c TEXT");
  EXPECT_EQ(stat("'HEAD', 'WORKING'"), "u|10|0|0|0|10|0|0|10|10|30|40");
  EXPECT_EQ(joined("SELECT * FROM vask_diff_summary('HEAD', 'WORKING')"), "u|u|modified|0|1");
}

TEST_F(DiffStatTest, AValueInANewColumnModifiesTheRow) {
  db->exec("ALTER TABLE u ADD COLUMN c TEXT; UPDATE u SET c = 'x' WHERE id = 4");
  EXPECT_EQ(stat("'HEAD', 'WORKING'"), "u|9|0|0|1|10|0|1|10|10|30|40");
  EXPECT_EQ(joined("SELECT * FROM vask_diff_summary('HEAD', 'WORKING')"), "u|u|modified|1|1");
}

TEST_F(DiffStatTest, ADroppedColumnDeletesACellOfEveryRow) {
  db->exec("ALTER TABLE u DROP COLUMN b");
  EXPECT_EQ(stat("'HEAD', 'WORKING'"), "u|0|0|0|10|0|10|0|10|10|30|20");
}

TEST_F(DiffStatTest, ADefinitionChangedAloneIsListedWithNothingCounted) {
  db->exec("ALTER TABLE u RENAME COLUMN a TO name");
  EXPECT_EQ(stat("'HEAD', 'WORKING'"), "u|0|0|0|0|0|0|0|0|0|0|0");
}

TEST_F(DiffStatTest, AddedAndDroppedTablesCountEveryRow) {
  db->exec("CREATE TABLE w(x, y); INSERT INTO w VALUES (1, 2), (3, 4); DROP TABLE u");
  EXPECT_EQ(stat("'HEAD', 'WORKING'"), "u|0|0|10|0|0|30|0|10|0|30|0 w|0|2|0|0|4|0|0|0|2|0|4");
  EXPECT_EQ(joined("SELECT * FROM vask_diff_summary('HEAD', 'WORKING')"), "u||dropped|1|1 |w|added|1|1");
}

// The table object learns each definition's columns once and keeps them for the connection: a
// connection that has met several definitions of u counts every pair of revisions as a connection
// that meets them for the first time does.
TEST_F(DiffStatTest, ALearntDefinitionCountsAsOneMetForTheFirstTime) {
  const std::string first = db->value("SELECT commit_hash FROM vask_log WHERE message = 'u'");
  db->exec("ALTER TABLE u ADD COLUMN c TEXT; UPDATE u SET c = 'x' WHERE id = 4");
  const std::string added = commitAll("c", 2);
  db->exec("ALTER TABLE u DROP COLUMN b; UPDATE u SET a = 'y' WHERE id < 3");
  const std::string dropped = commitAll("b", 3);
  const std::string pairs[][2] = {{first, added}, {added, dropped}, {first, dropped}, {dropped, first},
                                  {added, first}, {dropped, added}};
  std::vector<std::string> warm;
  for (const auto& pair : pairs) warm.push_back(stat("'" + pair[0] + "', '" + pair[1] + "'"));
  for (size_t i = 0; i < warm.size(); i++) {
    SCOPED_TRACE(std::to_string(i));
    reopen();
    EXPECT_EQ(warm[i], stat("'" + pairs[i][0] + "', '" + pairs[i][1] + "'"));
  }
  EXPECT_EQ(warm[0], "u|9|0|0|1|10|0|1|10|10|30|40");
}

TEST_F(DiffStatTest, MessagesOfMissingArgumentsAndUnknownTables) {
  EXPECT_EQ(db->error("SELECT * FROM vask_diff_stat('a')"), "vask_diff_stat requires from_ref and to_ref");
  EXPECT_EQ(db->error("SELECT * FROM vask_diff_stat"), "vask_diff_stat requires from_ref and to_ref");
  EXPECT_EQ(db->error("SELECT * FROM vask_diff_summary('a')"), "vask_diff_summary requires from_ref and to_ref");
  EXPECT_EQ(db->error("SELECT * FROM vask_diff_stat('HEAD', 'HEAD', 'nosuch')"), "table not found: nosuch");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_diff_stat('HEAD', 'HEAD', 'U')"), "0");
  EXPECT_NE(db->error("SELECT * FROM vask_diff_stat('HEAD', 'nosuch')"), "");
}

TEST(DiffStatStock, AnOrdinaryFileFailsWithTheStockMessage) {
  TempFolder folder;
  SqlDb db(folder.file("stock.db"), SqlDb::Kind::kStock);
  db.exec("CREATE TABLE t(x)");
  for (const char* sql : {"SELECT * FROM vask_diff_stat('HEAD', 'HEAD')", "SELECT * FROM vask_diff_summary('HEAD', 'HEAD')"}) {
    EXPECT_EQ(db.error(sql), kStockDatabaseMessage) << sql;
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ERROR);
    sqlite3_finalize(statement);
  }
  for (const char* sql : {"SELECT count(*) FROM vask_diff", "SELECT count(*) FROM vask_schema_diff('HEAD', 'HEAD')"}) {
    EXPECT_EQ(db.value(sql), "0") << sql;
  }
}

}  // namespace
