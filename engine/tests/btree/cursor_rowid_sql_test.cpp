// Rowids of index entries and of rows of tables without rowids on a versioned file written with
// SQL: the cursors the SQL engine would open on its indexes and tables give back the rowids that
// the rows' records say, for committed rows and for rows still pending in an open transaction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "btree/btree_kind.h"
#include "btree/prolly_cursor.h"
#include "objects/synthetic_rowid.h"

namespace {

class CursorRowidSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vaskmereSetVersionedOpenEnabled(true);
    dir_ = testing::TempDir() + "rowid_sql_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    ASSERT_EQ(sqlite3_open((dir_ + "/rows.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(db->aDb[0].pBt->pOps, &prollyBtreeOps) << "the file is not versioned";
  }

  void TearDown() override {
    for (BtCursor* cursor : cursors_) sqlite3BtreeCloseCursor(cursor);
    for (KeyInfo* keyInfo : keyInfos_) sqlite3KeyInfoUnref(keyInfo);
    sqlite3_close(db);
    vaskmereSetVersionedOpenEnabled(false);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
  }

  // The connection's own key description of the index, as its statements build it.
  KeyInfo* keyInfoOf(Index* index) {
    Parse parse{};
    parse.db = db;
    KeyInfo* keyInfo = sqlite3KeyInfoOfIndex(&parse, index);
    keyInfos_.push_back(keyInfo);
    return keyInfo;
  }

  // A read cursor on the main database's tree, inside the connection's transaction.
  BtCursor* openCursor(Pgno root, KeyInfo* keyInfo) {
    Btree* handle = db->aDb[0].pBt;
    EXPECT_EQ(sqlite3BtreeBeginTrans(handle, 0, nullptr), SQLITE_OK);
    cursorMemory_.emplace_back(static_cast<size_t>(sqlite3BtreeCursorSize()));
    auto* cursor = reinterpret_cast<BtCursor*>(cursorMemory_.back().data());
    sqlite3BtreeCursorZero(cursor);
    EXPECT_EQ(sqlite3BtreeCursor(handle, root, 0, keyInfo, cursor), SQLITE_OK);
    cursors_.push_back(cursor);
    return cursor;
  }

  static std::vector<uint8_t> payload(BtCursor* cursor) {
    std::vector<uint8_t> bytes(sqlite3BtreePayloadSize(cursor));
    EXPECT_EQ(sqlite3BtreePayload(cursor, 0, static_cast<u32>(bytes.size()), bytes.data()), SQLITE_OK);
    return bytes;
  }

  std::vector<int64_t> column(const std::string& query) {
    std::vector<int64_t> values;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) values.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return values;
  }

  sqlite3* db = nullptr;

 private:
  std::string dir_;
  std::vector<std::vector<unsigned char>> cursorMemory_;
  std::vector<BtCursor*> cursors_;
  std::vector<KeyInfo*> keyInfos_;
};

TEST_F(CursorRowidSqlTest, IndexEntriesAndRowsWithoutRowidsGiveTheirRowids) {
  exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, title TEXT COLLATE NOCASE, score REAL);"
       "CREATE INDEX notes_title ON notes(title, score DESC);"
       "CREATE TABLE tags(name TEXT COLLATE NOCASE, note INT, weight, PRIMARY KEY(name, note)) WITHOUT ROWID;"
       "CREATE TABLE counters(k INTEGER PRIMARY KEY, v) WITHOUT ROWID;");
  exec("INSERT INTO notes VALUES(-9007199254740993, 'Alpha', 1.5), (1, 'beta', NULL), (9223372036854775807, 'Beta', 2);"
       "INSERT INTO tags VALUES('Work', 1, 0.5), ('home', 1, NULL), ('work', 2, x'00');"
       "INSERT INTO counters VALUES(-3, 'a'), (0, 'b'), (9007199254740993, 'c');");
  // Pending rows of an open transaction beside the committed ones.
  exec("BEGIN;"
       "INSERT INTO notes VALUES(7, 'alpha ', 0), (-1, NULL, -0.0);"
       "INSERT INTO tags VALUES('Zed', -5, 'z');"
       "INSERT INTO counters VALUES(42, 'd');"
       "DELETE FROM counters WHERE k = 0;");

  struct Case {
    const char* table;
    const char* index;  // null: the table's primary key
    std::string expectedRowids;
  };
  const Case cases[] = {
      {"notes", "notes_title", "SELECT id FROM notes ORDER BY id"},
      {"tags", nullptr, ""},
      {"counters", nullptr, "SELECT k FROM counters ORDER BY k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Table* table = sqlite3FindTable(db, c.table, "main");
    ASSERT_NE(table, nullptr);
    Index* index = c.index != nullptr ? sqlite3FindIndex(db, c.index, "main") : sqlite3PrimaryKeyIndex(table);
    ASSERT_NE(index, nullptr);
    KeyInfo* keyInfo = keyInfoOf(index);
    BtCursor* cursor = openCursor(index->tnum, keyInfo);
    std::vector<int64_t> rowids;
    int empty = 1;
    ASSERT_EQ(sqlite3BtreeFirst(cursor, &empty), SQLITE_OK);
    ASSERT_EQ(empty, 0);
    do {
      i64 rowid = 0;
      ASSERT_EQ(sqlite3BtreeProllyIndexRowid(cursor, &rowid), SQLITE_OK);
      if (c.index == nullptr) {
        // A row of a table without rowids: its SQL rowid is the one its record gives.
        std::vector<uint8_t> record = payload(cursor);
        int64_t expected = vaskmereSyntheticRowidFromRecord(record.data(), static_cast<int>(record.size()), keyInfo);
        EXPECT_EQ(sqlite3BtreeSqlRowid(cursor), expected);
        EXPECT_EQ(rowid, expected);
      }
      rowids.push_back(rowid);
    } while (sqlite3BtreeNext(cursor, 0) == SQLITE_OK);
    if (!c.expectedRowids.empty()) {
      std::sort(rowids.begin(), rowids.end());
      EXPECT_EQ(rowids, column(c.expectedRowids));
    } else {
      EXPECT_EQ(std::set<int64_t>(rowids.begin(), rowids.end()).size(), 4u) << "distinct keys, distinct rowids";
    }
  }
  exec("COMMIT");
}

}  // namespace
