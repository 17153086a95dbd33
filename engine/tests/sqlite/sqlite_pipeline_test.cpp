// The reassembled, patched SQLite is the real 3.54.1 with the features we build in, and engine
// code reaches its internals through the headers.
#include <gtest/gtest.h>

#include <string>

#include "sqlite3.h"
#include "test_connection.h"
extern "C" {
#include "sqliteInt.h"
#include "btreeInt.h"
#include "vdbeInt.h"
}

namespace {

TEST(SqlitePipeline, ReportsTheSourceIdOf3_54_1) {
  EXPECT_STREQ(sqlite3_libversion(), "3.54.1");
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
  EXPECT_EQ(std::string(sqlite3_sourceid()).rfind("2026-10-16 14:45:20 555e07ef33f69a0957d24d8e555b702464a131d6f1607f4c3c1e4551e8e6ca76", 0), 0u);
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(SqlitePipeline, HasFts5RtreeJsonBackupAndSerialize) {
  Connection c;
  ASSERT_EQ(sqlite3_exec(c.db,
                         "CREATE VIRTUAL TABLE f USING fts5(body);"
                         "INSERT INTO f VALUES('the quick brown fox');"
                         "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1);"
                         "INSERT INTO r VALUES(1, 0, 10);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(c.text("SELECT body FROM f WHERE f MATCH 'brown'"), "the quick brown fox");
  EXPECT_EQ(c.text("SELECT id FROM r WHERE x0 <= 5 AND x1 >= 5"), "1");
  EXPECT_EQ(c.text("SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), "2");

  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(c.db, "main", &size, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(size, 0);
  sqlite3_free(image);

  sqlite3* copy = nullptr;
  ASSERT_EQ(openStock(":memory:", &copy), SQLITE_OK);
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", c.db, "main");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  sqlite3_close(copy);
}

TEST(SqlitePipeline, EngineCodeReachesInternalFunctionsAndFields) {
  Connection c;
  // Internal struct fields of the connection and its schema.
  ASSERT_GE(c.db->nDb, 2);
  EXPECT_STREQ(c.db->aDb[0].zDbSName, "main");
  EXPECT_STREQ(c.db->aDb[1].zDbSName, "temp");
  ASSERT_NE(c.db->aDb[0].pBt, nullptr);
  // Internal functions, declared extern by the headers and defined in the reassembled unit.
  EXPECT_EQ(sqlite3StrICmp("Vaskmere", "VASKMERE"), 0);
  EXPECT_EQ(sqlite3BtreeGetPageSize(c.db->aDb[0].pBt), 4096);
  EXPECT_EQ(sqlite3FindDbName(c.db, "temp"), 1);
}

}  // namespace
