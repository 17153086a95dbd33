// A connection of the engine's library for tests, closed at the end of its scope. Its main database
// is a stock SQLite one: these tests are about SQLite itself and the stock side of the dispatch.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sqlite3.h"
#include "stock_connection.h"

struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const std::string& path = ":memory:") { EXPECT_EQ(openStock(path, &db), SQLITE_OK); }
  ~Connection() { sqlite3_close(db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }
  // The first column of the first row as text; empty when there is no row.
  std::string text(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string result = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
    sqlite3_finalize(stmt);
    return result;
  }
};
