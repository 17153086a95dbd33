/*
 * Opens SQLite databases in a scratch folder that each test gets for itself and returns query
 * results as strings. SetUp must run before either open call, as it creates the folder and
 * switches versioned opening on; each open then asks vaskmere_engine() which engine answered. The
 * fixture owns the connections, so the pointers it hands out are valid only until closeAll or
 * TearDown.
 */
#include "rules_fixture.h"

#include <unistd.h>

#include <atomic>

#include "btree/btree_kind.h"
#include "support/query_rows.h"

TestDb::TestDb(const std::string& name, int flags) {
  EXPECT_EQ(sqlite3_open_v2(name.c_str(), &db_, flags, nullptr), SQLITE_OK) << name;
}

TestDb::~TestDb() { sqlite3_close(db_); }

int TestDb::exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

std::vector<std::string> TestDb::rows(const std::string& sql) { return rowsOf(db_, sql); }

std::string TestDb::value(const std::string& sql) {
  std::vector<std::string> all = rows(sql);
  if (all.empty()) return "";
  // Without a '|' find returns npos and the whole row is kept.
  return all.front().substr(0, all.front().find('|'));
}

void RulesFixture::SetUp() {
  static std::atomic<int> counter{0};
  // The process id separates parallel runs, the counter the tests within one.
  dir_ = std::filesystem::temp_directory_path() /
         ("sql-rules-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  vaskmereSetVersionedOpenEnabled(true);
}

void RulesFixture::TearDown() {
  // Connections close before their files are removed.
  open_.clear();
  vaskmereSetVersionedOpenEnabled(false);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TestDb* RulesFixture::openVersioned(const std::string& file) {
  open_.push_back(
      std::make_unique<TestDb>(versionedName(file), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI));
  TestDb* db = open_.back().get();
  EXPECT_EQ(db->value("SELECT vaskmere_engine()"), "prolly");
  return db;
}

TestDb* RulesFixture::openStock(const std::string& file) {
  open_.push_back(
      std::make_unique<TestDb>(stockName(file), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI));
  TestDb* db = open_.back().get();
  EXPECT_EQ(db->value("SELECT vaskmere_engine()"), "orig");
  return db;
}
