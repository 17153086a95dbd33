// The untouched reference library links into the same program as ours under its stock_ names.
#include <gtest/gtest.h>

#include "stock_sqlite3.h"

TEST(StockReference, IsTheSameReleaseUnderItsOwnNames) {
  EXPECT_STREQ(stock_sqlite3_libversion(), "3.54.1");
  sqlite3* db = nullptr;
  ASSERT_EQ(stock_sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(stock_sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(stock_sqlite3_changes(db), 1);
  stock_sqlite3_close(db);
}
