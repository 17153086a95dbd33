/*
 * Gives each test an empty folder of its own and, at the end, closes the connections the test has
 * not closed itself. Whether a file opens as versioned is decided by a switch outside the
 * connection, so openVersioned turns it on around a single open call and off again. The free
 * functions take a plain connection and need no fixture state.
 */
#include "sql_fixture.h"

#include <unistd.h>

#include "btree/btree_kind.h"

void SqlFixture::SetUp() {
  vaskmereSetVersionedOpenEnabled(false);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The process id and test name keep test processes running at the same time out of each other's
  // folders.
  dir_ = std::filesystem::path(::testing::TempDir()) / ("sqlx_" + std::to_string(getpid()) + "_" + name);
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void SqlFixture::TearDown() {
  for (sqlite3* db : open_) sqlite3_close(db);
  open_.clear();
  vaskmereSetVersionedOpenEnabled(false);
  std::filesystem::remove_all(dir_);
}

sqlite3* SqlFixture::open(const std::string& name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path(name).c_str(), &db), SQLITE_OK);
  open_.push_back(db);
  return db;
}

sqlite3* SqlFixture::openVersioned(const std::string& name) {
  vaskmereSetVersionedOpenEnabled(true);
  sqlite3* db = open(name);
  vaskmereSetVersionedOpenEnabled(false);
  return db;
}

sqlite3* SqlFixture::openStock(const std::string& name) { return open(name); }

void SqlFixture::close(sqlite3* db) {
  // Off the list first, or TearDown would close the same handle again.
  std::erase(open_, db);
  sqlite3_close(db);
}

int execSql(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

int64_t integerOf(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  int64_t value = INT64_MIN;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

std::vector<std::string> opcodesOf(sqlite3* db, const std::string& sql) {
  std::vector<std::string> names;
  for (const auto& row : rowsOf(db, "EXPLAIN " + sql)) {
    const auto first = row.find('|');
    // For a row 3|Goto|0|1 the bars are at 1 and 6, so substr(2, 4) gives Goto.
    names.push_back(row.substr(first + 1, row.find('|', first + 1) - first - 1));
  }
  return names;
}
