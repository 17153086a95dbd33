/*
 * Opens, queries and closes one SQLite handle for the tests, and prepares database files for them.
 * Failures of exec and text come back as strings so that a test can compare them, while a failed
 * close or a failed setup step is reported through the test framework. The setup helpers use
 * store() to check which engine answered the open before they write.
 */
#include "sql_fixture.h"

#include "btree/prolly_btree.h"

int Connection::open(const std::string& path) {
  close();
  return sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
}

void Connection::close() {
  if (db_ != nullptr) {
    // sqlite3_close returns SQLITE_BUSY while a statement or backup is still open, so one left
    // behind fails the test.
    EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
  }
  db_ = nullptr;
}

std::string Connection::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? "" : sqlite3_errmsg(db_);
}

std::string Connection::text(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return std::string("error: ") + sqlite3_errmsg(db_);
  }
  std::string result;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(stmt, 0);
    result = value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
  } else if (rc != SQLITE_DONE) {
    result = std::string("error: ") + sqlite3_errmsg(db_);
  }
  sqlite3_finalize(stmt);
  return result;
}

ChunkStore* Connection::store() const {
  Btree* main = db_->aDb[0].pBt;
  // The operations table identifies the engine, so it is compared before main is handed to
  // prollyBtreeOf.
  if (main == nullptr || main->pOps != &prollyBtreeOps) return nullptr;
  return &prollyBtreeOf(main)->pStore->chunkStore;
}

void VersionedSql::createLibrary(const std::string& file, int rows) {
  Connection db(file);
  ASSERT_NE(db.store(), nullptr);
  ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), "");
  ASSERT_EQ(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(rows) + ") INSERT INTO t SELECT i, printf('row %05d', i) FROM n"),
            "");
}

void VersionedSql::createStockFile(const std::string& file) {
  Connection db("file:" + file + "?vaskmere_engine=sqlite");
  ASSERT_EQ(db.store(), nullptr);
  ASSERT_EQ(db.exec("CREATE TABLE s(a); INSERT INTO s VALUES (1)"), "");
}
