// SQLite's own index as the oracle: the entries of an index that SQLite built and ordered, read
// back in its b-tree order, have strictly increasing sort keys that decode to their records.
#include <gtest/gtest.h>

#include <random>

#include "prolly/sort_key.h"
#include "sort_key_test_support.h"

extern "C" {
#include "btreeInt.h"
}

namespace sortkeytest {
namespace {

// The records of an index in b-tree order, read with SQLite's b-tree cursor.
std::vector<Bytes> indexRecords(sqlite3* db, const char* indexName, KeyInfo* keyInfo) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, indexName, -1, SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The root page number is what a b-tree cursor needs to open the index directly, below the SQL
  // layer.
  const Pgno root = static_cast<Pgno>(sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);

  std::vector<Bytes> records;
  // SQLite's b-tree calls expect the connection mutex to be held before the b-tree is entered;
  // both are released in reverse order at the end.
  sqlite3_mutex_enter(db->mutex);
  Btree* btree = db->aDb[0].pBt;
  sqlite3BtreeEnter(btree);
  // The 0 asks for a read transaction, which must be open before a cursor can be.
  EXPECT_EQ(sqlite3BtreeBeginTrans(btree, 0, nullptr), SQLITE_OK);
  // The size of BtCursor is asked for at run time, and the space must be zeroed with
  // sqlite3BtreeCursorZero before the cursor is opened.
  std::vector<uint8_t> cursorSpace(static_cast<size_t>(sqlite3BtreeCursorSize()));
  auto* cursor = reinterpret_cast<BtCursor*>(cursorSpace.data());
  sqlite3BtreeCursorZero(cursor);
  EXPECT_EQ(sqlite3BtreeCursor(btree, root, 0, keyInfo, cursor), SQLITE_OK);
  int empty = 1;
  int rc = sqlite3BtreeFirst(cursor, &empty);
  while (rc == SQLITE_OK && !empty) {
    Bytes record(sqlite3BtreePayloadSize(cursor));
    // Copies the whole payload, including any part that SQLite moved to overflow pages.
    EXPECT_EQ(sqlite3BtreePayload(cursor, 0, static_cast<u32>(record.size()), record.data()), SQLITE_OK);
    records.push_back(record);
    // Moving past the last entry returns SQLITE_DONE, which is the normal end of the loop and not
    // an error.
    rc = sqlite3BtreeNext(cursor, 0);
    if (rc == SQLITE_DONE) break;
  }
  sqlite3BtreeCloseCursor(cursor);
  sqlite3BtreeCommit(btree);
  sqlite3BtreeLeave(btree);
  sqlite3_mutex_leave(db->mutex);
  return records;
}

TEST(SortKeySqliteIndexTest, KeysFollowTheOrderOfSqlitesIndex) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_URI makes SQLite read the parameters in the name instead of taking it all as a
  // file name.
  ASSERT_EQ(sqlite3_open_v2("file:sortkeys?mode=memory&vaskmere_engine=sqlite", &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t(a, b, c, d);"
                         "CREATE INDEX i ON t(a, b DESC, c COLLATE NOCASE, d COLLATE RTRIM DESC);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
  std::mt19937_64 rng(42);
  // The texts include pairs that a collation makes equal: "a" and "A" under NOCASE, "a" and "a "
  // under RTRIM.
  const char* texts[] = {"", "a", "A", "a ", "ab", "B", "b  ", "\xc3\xa9", "_"};
  // 2^53 and 2^53+1 round to the same double, so their order depends on the exact integer.
  const int64_t integers[] = {0, 1, -1, 9007199254740992LL, 9007199254740993LL, -9007199254740993LL, INT64_MAX,
                              INT64_MIN};
  const double reals[] = {0.5, -0.0, 9007199254740992.0, 9007199254740994.0, -1e300, 1.0};
  for (int row = 0; row < 600; row++) {
    for (int column = 1; column <= 4; column++) {
      switch (rng() % 5) {
        case 0: sqlite3_bind_null(insert, column); break;
        case 1: sqlite3_bind_int64(insert, column, integers[rng() % 8]); break;
        case 2: sqlite3_bind_double(insert, column, reals[rng() % 6]); break;
        case 3: sqlite3_bind_text(insert, column, texts[rng() % 9], -1, SQLITE_STATIC); break;
        // The length is fixed at one byte, so the empty string gives a blob holding its
        // terminating zero.
        default: sqlite3_bind_blob(insert, column, texts[rng() % 9], 1, SQLITE_STATIC); break;
      }
    }
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  // The index's KeyInfo: its four columns and the rowid.
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, 4, 1);
  // The flags and collations must match the CREATE INDEX statement, because both the cursor and
  // the key encoder use this KeyInfo. Columns a and b keep a null collation, which compares as
  // binary.
  keyInfo->aSortFlags[1] = keyInfo->aSortFlags[3] = KEYINFO_ORDER_DESC;
  keyInfo->aColl[2] = sqlite3FindCollSeq(db, SQLITE_UTF8, "NOCASE", 0);
  keyInfo->aColl[3] = sqlite3FindCollSeq(db, SQLITE_UTF8, "RTRIM", 0);

  const std::vector<Bytes> records = indexRecords(db, "i", keyInfo);
  ASSERT_EQ(records.size(), 600u);
  // An empty key sorts before any nonempty one, so the first comparison gives -1 as well.
  Bytes previous;
  for (const Bytes& record : records) {
    const Bytes key = sortKeyOf(record, keyInfo);
    ASSERT_FALSE(key.empty());
    // Strictly less, never equal: rows with equal columns still differ in the rowid that ends each
    // entry.
    EXPECT_EQ(memcmpSign(previous, key), -1) << toHex(record);
    int rc = SQLITE_ERROR;
    const Bytes back = recordOfKey(key, keyInfo, &rc);
    EXPECT_EQ(rc, SQLITE_OK);
    // The keys are compared, not the records, since decoding can change a value: "A" in the NOCASE
    // column comes back as "a", and 1.0 as the integer 1.
    EXPECT_EQ(sortKeyOf(back, keyInfo), key);
    previous = key;
  }
  // The KeyInfo was allocated from this connection, so it is released before the connection
  // closes.
  sqlite3KeyInfoUnref(keyInfo);
  sqlite3_close(db);
}

}  // namespace
}  // namespace sortkeytest
