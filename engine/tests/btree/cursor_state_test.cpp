// Cursor state changes made by the btree operations: saved positions, tripped cursors, and the
// table-root answer of blob-keyed cursors.
#include <cstring>

#include "session_fixture.h"

namespace {

class CursorState : public SessionFixture {
 protected:
  // A cursor positioned on the tree's first entry, as a move would leave it.
  ProllyBtCursor* cursorOnFirstRow(uint32_t table) {
    // The move goes to the tree part alone, past the cursor's own First, so eState is set by hand
    // below. The rows must already be in the tree, which is why the tests flush before calling
    // this.
    ProllyBtCursor* cur = openCursor(bt, table);
    int empty = 1;
    EXPECT_EQ(prollyCursorFirst(&cur->tree, &empty), SQLITE_OK);
    EXPECT_EQ(empty, 0);
    cur->eState = prolly::kCursorValid;
    return cur;
  }
};

TEST_F(CursorState, SavingKeepsTheTreeKeyAndReleasesTheTree) {
  insertRows(1, 10, 20);
  flushTable(1);
  ProllyBtCursor* cur = cursorOnFirstRow(1);
  ASSERT_EQ(saveCursorPosition(cur), SQLITE_OK);
  EXPECT_EQ(cur->eState, prolly::kCursorRequireSeek);
  EXPECT_EQ(cur->savedIntKey, 10);
  EXPECT_EQ(cur->tree.state, prolly::kCursorUnpositioned);
}

// The tree part was never moved, so curRowid is the only key to save, and kCurKeyValid says it may
// be used. Without that flag there is nothing to seek back to, and the cursor ends invalid
// although the save itself succeeds.
TEST_F(CursorState, SavingWithoutATreePositionKeepsOnlyAKnownRowid) {
  ProllyBtCursor* cur = openCursor(bt, 1);
  cur->eState = prolly::kCursorValid;
  cur->curFlags |= prolly::kCurKeyValid;
  cur->curRowid = 77;
  ASSERT_EQ(saveCursorPosition(cur), SQLITE_OK);
  EXPECT_EQ(cur->eState, prolly::kCursorRequireSeek);
  EXPECT_EQ(cur->savedIntKey, 77);
  ProllyBtCursor* unknown = openCursor(bt, 1);
  unknown->eState = prolly::kCursorValid;
  ASSERT_EQ(saveCursorPosition(unknown), SQLITE_OK);
  EXPECT_EQ(unknown->eState, prolly::kCursorInvalid);
}

// The refusal must not change the state: the cursor is still valid afterwards.
TEST_F(CursorState, APinnedCursorRefusesToMove) {
  ProllyBtCursor* cur = openCursor(bt, 1);
  cur->eState = prolly::kCursorValid;
  cur->pinned = 1;
  EXPECT_EQ(saveCursorPosition(cur), SQLITE_CONSTRAINT_PINNED);
  EXPECT_EQ(cur->eState, prolly::kCursorValid);
}

// The saved key 5 names a row that the clear removes; the cursor stays open and has to seek again
// instead of reading on from its old position.
TEST_F(CursorState, ClearTableSavesValidCursorsOnThatTableFirst) {
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  insertRows(table, 5, 9);
  flushTable(table);
  ProllyBtCursor* cur = cursorOnFirstRow(table);
  ASSERT_EQ(prollyBtreeClearTable(handle(), static_cast<int>(table), nullptr), SQLITE_OK);
  EXPECT_EQ(cur->eState, prolly::kCursorRequireSeek);
  EXPECT_EQ(cur->savedIntKey, 5);
}

TEST_F(CursorState, IncrblobCursorsOnABlobKeyTripOnlyWhenTheirKeyMatches) {
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, 1, 0);
  ProllyBtCursor* same = openCursor(bt, 9, false, keyInfo);
  ProllyBtCursor* other = openCursor(bt, 9, false, keyInfo);
  ProllyBtCursor* plain = openCursor(bt, 9, false, keyInfo);
  const uint8_t key[] = {'a', 'b'};
  const uint8_t otherKey[] = {'a', 'c'};
  // The cursor same gets the flag and the key, other the flag with a different last byte, plain
  // the key without the flag, so only the one with both may trip.
  for (ProllyBtCursor* cur : {same, other, plain}) {
    cur->eState = prolly::kCursorRequireSeek;
    cur->pSavedKey = static_cast<uint8_t*>(sqlite3_malloc(2));
    std::memcpy(cur->pSavedKey, cur == other ? otherKey : key, 2);
    cur->nSavedKey = 2;
  }
  same->curFlags |= prolly::kCurIncrblob;
  other->curFlags |= prolly::kCurIncrblob;
  // The flags were set directly, so the store's count is brought to the same two cursors by hand.
  store->incrblobCursorCount = 2;
  prollyInvalidateIncrblobCursorsByKey(store, 9, key, 2);
  EXPECT_EQ(same->eState, prolly::kCursorFault);
  EXPECT_EQ(same->skipNext, SQLITE_ABORT);
  EXPECT_EQ(other->eState, prolly::kCursorRequireSeek);
  EXPECT_EQ(plain->eState, prolly::kCursorRequireSeek);
  sqlite3KeyInfoUnref(keyInfo);
}

TEST_F(CursorState, BlobKeyedTreeIsATableRootWhenTheSchemaNamesItsRootPage) {
  // The schema is made on the stock btree, where kv gets root page 2, after the schema's page 1,
  // and its index page 3. The versioned handle must be back in place before cursors are opened on
  // those numbers.
  db->aDb[0].pBt = stockMain;
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID; CREATE INDEX kv_v ON kv(v)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  db->aDb[0].pBt = handle();
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, 1, 0);
  ProllyBtCursor* primary = openCursor(bt, 2, false, keyInfo);  // kv's root page in the ordinary file
  ProllyBtCursor* index = openCursor(bt, 3, false, keyInfo);
  EXPECT_EQ(primary->isTableRoot, 1);
  EXPECT_STREQ(findTable(bt, 2)->name, "kv");
  EXPECT_EQ(index->isTableRoot, 0);
  // A negative answer is recorded as known too.
  EXPECT_EQ(findTable(bt, 3)->tableRootKnown, 1);
  sqlite3KeyInfoUnref(keyInfo);
}

}  // namespace
