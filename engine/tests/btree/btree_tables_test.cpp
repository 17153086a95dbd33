// Creating, dropping and clearing tables, meta values and cursor opens on a versioned btree.
#include "btree_fixture.h"
#include "support/log_capture.h"

namespace {

using Tables = BtreeFixture;

// Both key kinds draw from one counter, so the second table gets 3 although its kind differs, and
// the largest root follows the latest number.
TEST_F(Tables, CreateTableHandsOutNumbersFromTwoAndRaisesLargestRoot) {
  beginWrite(bt);
  Pgno first = 0;
  Pgno next = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &first, BTREE_INTKEY), SQLITE_OK);
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &next, BTREE_BLOBKEY), SQLITE_OK);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(bt->meta[prolly::kMetaLargestRoot], 3u);
  EXPECT_EQ(findTable(bt, 2)->flags, prolly::kTableIntKey);
  EXPECT_EQ(findTable(bt, 3)->flags, prolly::kTableBlobKey);
}

TEST_F(Tables, SchemaOperationsOutsideAWriteTransactionChangeNothing) {
  Pgno number = 0;
  i64 changes = -1;
  EXPECT_EQ(prollyBtreeCreateTable(handle(), &number, BTREE_INTKEY), SQLITE_ERROR);
  EXPECT_EQ(prollyBtreeDropTable(handle(), 1, nullptr), SQLITE_ERROR);
  EXPECT_EQ(prollyBtreeClearTable(handle(), 1, &changes), SQLITE_ERROR);
  EXPECT_EQ(prollyBtreeUpdateMeta(handle(), 6, 7), SQLITE_ERROR);
  // A read transaction is not enough either. The checks below look at the next number, the catalog
  // and the meta slot for traces of a half-done operation.
  bt->txnState = prolly::kTxnRead;
  EXPECT_EQ(prollyBtreeCreateTable(handle(), &number, BTREE_INTKEY), SQLITE_ERROR);
  EXPECT_EQ(bt->iNextTable, 2u);
  EXPECT_EQ(bt->catalog.count, 1);
  EXPECT_EQ(bt->meta[6], 0u);
}

// Only cursors on the dropped table are tripped: the reader goes to the fault state with
// SQLITE_ABORT in skipNext and loses its map of pending edits, while the cursor on table 1 stays
// as it was opened.
TEST_F(Tables, DropTableTripsOpenCursorsAndNeverReusesTheNumber) {
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  insertRows(table, 1, 5);
  ProllyBtCursor* reader = openCursor(bt, table);
  ProllyBtCursor* other = openCursor(bt, 1);
  int moved = -1;
  ASSERT_EQ(prollyBtreeDropTable(handle(), static_cast<int>(table), &moved), SQLITE_OK);
  // SQLite uses this output to report a root page moved into the freed place. Here no table
  // changes its number on a drop, so it is 0.
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(reader->eState, prolly::kCursorFault);
  EXPECT_EQ(reader->skipNext, SQLITE_ABORT);
  EXPECT_EQ(reader->pMutMap, nullptr);
  EXPECT_EQ(other->eState, prolly::kCursorInvalid);
  EXPECT_EQ(findTable(bt, table), nullptr);
  Pgno again = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &again, BTREE_INTKEY), SQLITE_OK);
  // The dropped number 2 stays retired and the new table gets 3, so an old reference to 2 cannot
  // land on another table.
  EXPECT_EQ(again, table + 1);
}

// Table 1 has to stay in the catalog, so dropping it keeps the entry and only resets its root to
// the empty hash.
TEST_F(Tables, DropOfTheSchemaTableOnlyEmptiesItsTree) {
  beginWrite(bt);
  insertRows(1, 1, 3);
  flushTable(1);
  // Makes sure the flush really built a tree, or the empty root checked at the end would prove
  // nothing.
  ASSERT_FALSE(prollyHashIsEmpty(&findTable(bt, 1)->root));
  ASSERT_EQ(prollyBtreeDropTable(handle(), 1, nullptr), SQLITE_OK);
  ASSERT_NE(findTable(bt, 1), nullptr);
  EXPECT_TRUE(prollyHashIsEmpty(&findTable(bt, 1)->root));
}

TEST_F(Tables, ClearTableOfTheSchemaTableKeepsItsRows) {
  beginWrite(bt);
  insertRows(1, 1, 4);
  flushTable(1);
  ProllyHash before = findTable(bt, 1)->root;
  // Raised by hand because the clear is expected to lower it, even though it leaves the rows of
  // table 1 alone and counts 0 changes.
  bt->schemaTableWritten = 1;
  i64 changes = -1;
  ASSERT_EQ(prollyBtreeClearTable(handle(), 1, &changes), SQLITE_OK);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(findTable(bt, 1)->root, before);
  EXPECT_EQ(bt->schemaTableWritten, 0);
}

// The count is 100 flushed rows, keys 1 to 100, plus 50 pending ones, keys 101 to 150. No key is
// in both sets, so the sum is exactly 150.
TEST_F(Tables, ClearTableCountsCommittedAndPendingRows) {
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  insertRows(table, 1, 101);
  flushTable(table);
  insertRows(table, 101, 151);
  ProllyBtCursor* reader = openCursor(bt, table);
  // A cursor opened while edits are pending picks up their map, even one opened for reading. The
  // clear must therefore null the cursor's pointer as well as the entry's.
  ASSERT_NE(reader->pMutMap, nullptr);
  i64 changes = -1;
  ASSERT_EQ(prollyBtreeClearTable(handle(), static_cast<int>(table), &changes), SQLITE_OK);
  EXPECT_EQ(changes, 150);
  TableEntry* entry = findTable(bt, table);
  EXPECT_TRUE(prollyHashIsEmpty(&entry->root));
  EXPECT_EQ(entry->pending, nullptr);
  EXPECT_EQ(reader->pMutMap, nullptr);
}

TEST_F(Tables, ClearTableOfAMissingTableReportsNoChanges) {
  beginWrite(bt);
  // Starting at -1 shows that the call itself writes the 0 for a missing table.
  i64 changes = -1;
  EXPECT_EQ(prollyBtreeClearTable(handle(), 42, &changes), SQLITE_OK);
  EXPECT_EQ(changes, 0);
}

TEST_F(Tables, NewDbResetsMetaAndEmptiesOrRecreatesTheSchemaTable) {
  bt->meta[prolly::kMetaUserVersion] = 9;
  insertRows(1, 1, 3);
  flushTable(1);
  ASSERT_EQ(prollyBtreeNewDb(handle()), SQLITE_OK);
  EXPECT_EQ(bt->meta[prolly::kMetaUserVersion], 0u);
  EXPECT_EQ(bt->meta[prolly::kMetaFileFormat], 4u);
  EXPECT_EQ(bt->meta[prolly::kMetaTextEncoding], 1u);
  EXPECT_TRUE(prollyHashIsEmpty(&findTable(bt, 1)->root));
  // With its entry gone, table 1 takes the other path: it is added again as an integer-keyed table
  // instead of being emptied.
  catRemove(&bt->catalog, 1);
  ASSERT_EQ(prollyBtreeNewDb(handle()), SQLITE_OK);
  ASSERT_NE(findTable(bt, 1), nullptr);
  EXPECT_EQ(findTable(bt, 1)->flags, prolly::kTableIntKey);
}

// Slot 0 is not writable and 16 is past the end of the array, so both are refused even inside a
// write transaction. Slot 15 is the last one accepted.
TEST_F(Tables, UpdateMetaRefusesSlotsOutsideOneToFifteen) {
  beginWrite(bt);
  EXPECT_EQ(prollyBtreeUpdateMeta(handle(), 0, 1), SQLITE_ERROR);
  EXPECT_EQ(prollyBtreeUpdateMeta(handle(), 16, 1), SQLITE_ERROR);
  EXPECT_EQ(prollyBtreeUpdateMeta(handle(), 15, 1), SQLITE_OK);
  EXPECT_EQ(prollyBtreeUpdateMeta(handle(), 6, 77), SQLITE_OK);
  u32 value = 0;
  // The value comes back twice, as the return value and through the pointer; other tests pass null
  // for the pointer.
  EXPECT_EQ(prollyBtreeGetMeta(handle(), 6, &value), 77u);
  EXPECT_EQ(value, 77u);
}

// The data version tells a handle that somebody else changed the database. A handle's own schema
// change must therefore leave its own number alone and move the other handle's by exactly one.
TEST_F(Tables, OwnSchemaChangeLeavesOwnDataVersionButMovesOthers) {
  ProllyBtree* other = openSecondHandle();
  u32 ownBefore = prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, nullptr);
  u32 otherBefore = prollyBtreeGetMeta(&other->base, prolly::kMetaDataVersion, nullptr);
  beginWrite(bt);
  ASSERT_EQ(prollyBtreeUpdateMeta(handle(), prolly::kMetaSchemaVersion, 5), SQLITE_OK);
  EXPECT_EQ(prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, nullptr), ownBefore);
  EXPECT_EQ(prollyBtreeGetMeta(&other->base, prolly::kMetaDataVersion, nullptr), otherBefore + 1);
  EXPECT_EQ(bt->schemaChanged, 1);
  EXPECT_EQ(bt->schemaTableWritten, 1);
}

TEST_F(Tables, CursorOnATableMissingBelowTheNextNumberIsCorrupt) {
  LogCapture log;
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  // Leaves number 2 below the next number 3 but absent from the catalog. A number already handed
  // out should have an entry, so the open reports corruption instead of adding an empty one.
  ASSERT_EQ(prollyBtreeDropTable(handle(), static_cast<int>(table), nullptr), SQLITE_OK);
  // openCursor expects success, so this open is done by hand; the memory still goes to the fixture
  // to be freed.
  void* memory = sqlite3_malloc(prollyBtCursorSize());
  cursorMemory.push_back(memory);
  auto* cur = static_cast<BtCursor*>(memory);
  sqlite3BtreeCursorZero(cur);
  EXPECT_EQ(prollyBtreeCursor(handle(), table, 0, nullptr, cur), SQLITE_CORRUPT);
  EXPECT_EQ(findTable(bt, table), nullptr);
  // A refused cursor must not be linked into the store's list, which would otherwise keep a
  // pointer to a cursor that never opened.
  EXPECT_EQ(store->pCursor, nullptr);
  // SQLite closes the cursor of a failed open: it is still the unopened cursor SQLite zeroed.
  EXPECT_EQ(sqlite3BtreeCloseCursor(cur), SQLITE_OK);
  // Other lines may be logged as well, so one exact match of code and text is enough.
  bool logged = false;
  for (const LogLine& line : log.lines()) {
    if (line.code == SQLITE_CORRUPT &&
        line.message ==
            "vaskmere: cursor open on iTable=2 not in catalog (iNextTable=3, INTKEY requested); rejecting as "
            "CORRUPT. Likely cause: stale schema cache after a branch switch, DROP, or concurrent catalog rewrite.") {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(Tables, CursorOnTableOneOrABeyondNextNumberAddsAnEmptyEntry) {
  // Empties the catalog but leaves the next number at 2. Table 1 is always allowed, and 2 is not
  // below the next number, so both opens below add an entry instead of failing.
  catFree(&bt->catalog);
  ProllyBtCursor* schema = openCursor(bt, 1);
  EXPECT_EQ(schema->curIntKey, 1);
  ASSERT_NE(findTable(bt, 1), nullptr);
  // Passing key info asks for a blob-keyed cursor, and the entry added for table 2 takes its flags
  // from that.
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, 1, 0);
  ProllyBtCursor* index = openCursor(bt, 2, true, keyInfo);
  EXPECT_EQ(index->curIntKey, 0);
  EXPECT_EQ(index->isTableRoot, 0);
  EXPECT_EQ(index->curFlags & prolly::kCurWrite, prolly::kCurWrite);
  ASSERT_NE(findTable(bt, 2), nullptr);
  EXPECT_EQ(findTable(bt, 2)->flags, prolly::kTableBlobKey);
  // New cursors go to the head of the store's list, so the index cursor comes first and the schema
  // cursor follows it.
  EXPECT_EQ(store->pCursor, index);
  EXPECT_EQ(index->pNext, schema);
  sqlite3KeyInfoUnref(keyInfo);
}

TEST_F(Tables, BlobKeyedEntryWithANameIsATableRoot) {
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_BLOBKEY), SQLITE_OK);
  // Blob keys alone do not tell a table from an index; the name on the entry decides. The open
  // stores the answer in tableRootKnown.
  findTable(bt, table)->name = copyOwnedString("notes");
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, 1, 0);
  ProllyBtCursor* cur = openCursor(bt, table, false, keyInfo);
  EXPECT_EQ(cur->isTableRoot, 1);
  EXPECT_EQ(findTable(bt, table)->tableRootKnown, 1);
  sqlite3KeyInfoUnref(keyInfo);
}

// The cursor list belongs to the store, not to a handle, so closing one handle also closes the
// cursors opened through the other.
TEST_F(Tables, CloseClosesEveryCursorOfTheStore) {
  insertRows(1, 1, 3);
  openCursor(bt, 1);
  openCursor(bt, 1, true);
  ProllyBtree* other = openSecondHandle();
  openCursor(other, 1);
  prollyBtreeClose(&other->base);
  // Already closed above; TearDown would close it a second time if the pointer stayed.
  second = nullptr;
  EXPECT_EQ(store->pCursor, nullptr);
  EXPECT_EQ(store->refCount, 1u);
}

}  // namespace
