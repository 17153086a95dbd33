// Connections of the engine's library on versioned and stock files in a fresh folder, with the
// few calls the SQL extension tests need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sqlite3.h"
#include "support/query_rows.h"

class SqlFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens (creating) a versioned database file in the folder; closed by the fixture.
  sqlite3* openVersioned(const std::string& name);
  // Opens (creating) a stock SQLite file in the folder; closed by the fixture.
  sqlite3* openStock(const std::string& name);
  void close(sqlite3* db);
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  sqlite3* open(const std::string& name);
  std::filesystem::path dir_;
  std::vector<sqlite3*> open_;
};

// The statements' result code; the message goes to the test log on failure by the caller.
int execSql(sqlite3* db, const std::string& sql);
#define EXEC_OK(db, sql) ASSERT_EQ(execSql((db), (sql)), SQLITE_OK) << (sql) << ": " << sqlite3_errmsg(db)

// The first value of the query as an integer; INT64_MIN when there is no row or it fails.
int64_t integerOf(sqlite3* db, const std::string& sql);
// The opcode names of the statement's program, in order.
std::vector<std::string> opcodesOf(sqlite3* db, const std::string& sql);
