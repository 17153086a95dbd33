// Connections of the engine's library to versioned and ordinary files in a scratch folder, with
// the few calls the SQL rule tests need.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sqlite3.h"

// One connection, closed with the object.
class TestDb {
 public:
  TestDb(const std::string& name, int flags);
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  sqlite3* handle() const { return db_; }
  // The result code of running the statements; the message is in error().
  int exec(const std::string& sql);
  std::string error() const { return sqlite3_errmsg(db_); }
  // Every row, values joined by '|' (NULL as "NULL"); a failing query gives the single row
  // "error: <message>".
  std::vector<std::string> rows(const std::string& sql);
  // The first row's first value, "" when there is none.
  std::string value(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

class RulesFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& file) const { return (dir_ / file).string(); }
  // A name that opens (or creates) a versioned database, and one that opens an ordinary file.
  std::string versionedName(const std::string& file) const { return path(file); }
  std::string stockName(const std::string& file) const { return "file:" + path(file) + "?vaskmere_engine=sqlite"; }
  TestDb* openVersioned(const std::string& file = "v.db");
  TestDb* openStock(const std::string& file = "s.db");
  // Closes every connection the test opened.
  void closeAll() { open_.clear(); }

 private:
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<TestDb>> open_;
};

// Fails the test unless the statements fail with exactly this message.
#define EXPECT_SQL_ERROR(db, sql, message)                     \
  do {                                                         \
    EXPECT_NE((db)->exec(sql), SQLITE_OK) << (sql);            \
    EXPECT_EQ((db)->error(), std::string(message)) << (sql);   \
  } while (0)

#define ASSERT_SQL_OK(db, sql) ASSERT_EQ((db)->exec(sql), SQLITE_OK) << (sql) << ": " << (db)->error()
