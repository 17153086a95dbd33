// Savepoint levels opened by the btree operations and the pending maps a flush hands to them.
#include "btree_fixture.h"

namespace {

// Checks what a savepoint level records when it is opened and what it takes over when a table's
// pending edits are flushed, dropped or cleared. Levels come either from pushSavepoint directly or
// from a write that first brings the btree's stack up to the connection's counters. A level holds
// copies of the catalog, names and meta, plus the pending maps detached from tables it knows. Open
// cursors share a table's pending map by pointer, so the tests also follow those pointers whenever
// the map is replaced.
class Savepoints : public BtreeFixture {
 protected:
  void TearDown() override {
    // Tests set these counters by hand without running a SAVEPOINT, so they return to zero before
    // the base class tears down.
    db->nSavepoint = 0;
    db->nStatement = 0;
    BtreeFixture::TearDown();
  }

  uint32_t createTable() {
    Pgno table = 0;
    EXPECT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
    return table;
  }
};

TEST_F(Savepoints, MetaWriteAlignsTheStackWithTheConnection) {
  beginWrite(bt);
  db->nSavepoint = 1;
  db->nStatement = 1;
  ASSERT_EQ(prollyBtreeUpdateMeta(handle(), prolly::kMetaUserVersion, 3), SQLITE_OK);
  // One named savepoint plus one statement gives two levels, the named one at the bottom and the
  // statement level on top.
  ASSERT_EQ(bt->savepointCount, 2);
  EXPECT_EQ(bt->savepoints[0].statement, 0);
  EXPECT_EQ(bt->savepoints[1].statement, 1);
  EXPECT_EQ(bt->savepoints[0].captured, 1);
  EXPECT_EQ(bt->savepoints[1].captured, 1);
  // The levels are opened before the value 3 is written, so they still hold the old 0.
  EXPECT_EQ(bt->savepoints[1].meta[prolly::kMetaUserVersion], 0u);
}

TEST_F(Savepoints, AlignmentWaitsForAWriteTransaction) {
  // The connection asks for two levels, but without beginWrite the call succeeds and opens none.
  db->nStatement = 2;
  ASSERT_EQ(alignSavepoints(bt), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 0);
}

TEST_F(Savepoints, StatementLevelCapturesOnlyBeforeTheCatalogChanges) {
  beginWrite(bt);
  ASSERT_EQ(pushSavepoint(bt, 1), SQLITE_OK);
  EXPECT_EQ(bt->savepoints[0].captured, 0);
  uint32_t table = createTable();
  const ProllySavepoint& level = bt->savepoints[0];
  ASSERT_EQ(level.captured, 1);
  // The capture runs before the new entry is added, so it holds table 1 alone, and its nextTable
  // is the number the new table then received.
  ASSERT_EQ(level.capturedCount, 1);
  EXPECT_EQ(level.capturedTables[0].tableNumber, 1u);
  EXPECT_EQ(level.nextTable, table);
}

TEST_F(Savepoints, NamedLevelCopiesCatalogNamesSessionStringsAndMeta) {
  beginWrite(bt);
  uint32_t table = createTable();
  findTable(bt, table)->name = copyOwnedString("notes");
  bt->session.rebaseBranch1 = copyOwnedString("feature");
  bt->session.work.rebaseState = 1;
  bt->meta[prolly::kMetaUserVersion] = 12;
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  const ProllySavepoint& level = bt->savepoints[0];
  ASSERT_EQ(level.capturedCount, 2);
  EXPECT_STREQ(level.capturedTables[1].name, "notes");
  // The level has its own copy of the string, so freeing or renaming the live entry leaves the
  // captured name intact.
  EXPECT_NE(level.capturedTables[1].name, findTable(bt, table)->name);
  EXPECT_STREQ(level.rebaseBranch1, "feature");
  EXPECT_EQ(level.rebaseBranch2, nullptr);
  EXPECT_EQ(level.work.rebaseState, 1);
  EXPECT_EQ(level.meta[prolly::kMetaUserVersion], 12u);
  EXPECT_EQ(level.largestRoot, table);
}

TEST_F(Savepoints, PushGivesPendingMapsTheNewDepth) {
  beginWrite(bt);
  uint32_t table = createTable();
  insertRows(table, 1, 3);
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  ASSERT_EQ(pushSavepoint(bt, 1), SQLITE_OK);
  // The map existed before either push, so each push has to update it: depth 0 at creation, 2
  // after the second.
  EXPECT_EQ(findTable(bt, table)->pending->savepointLevel, 2);
}

TEST_F(Savepoints, FlushInsideASavepointHandsTheEditsToTheLevelOnce) {
  beginWrite(bt);
  uint32_t table = createTable();
  insertRows(table, 1, 4);
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  insertRows(table, 4, 6);
  ProllyBtCursor* reader = openCursor(bt, table);
  ProllyMutMap* before = findTable(bt, table)->pending;
  flushTable(table);
  TableEntry* entry = findTable(bt, table);
  const ProllySavepoint& level = bt->savepoints[0];
  ASSERT_EQ(level.detachedCount, 1);
  EXPECT_EQ(level.detached[0].tableNumber, table);
  // The map itself moves to the level, not a copy. It holds five edits: rows 1 to 3 from before
  // the savepoint and 4 to 5 from inside it.
  EXPECT_EQ(level.detached[0].map, before);
  EXPECT_EQ(before->nEntry, 5);
  ASSERT_NE(entry->pending, nullptr);
  EXPECT_NE(entry->pending, before);
  EXPECT_EQ(entry->pending->nEntry, 0);
  // The reader is moved to the fresh empty map; left alone it would go on reading edits that now
  // belong to the level.
  EXPECT_EQ(reader->pMutMap, entry->pending);
  EXPECT_FALSE(prollyHashIsEmpty(&entry->root));

  // The level keeps the oldest edits: a second flush goes straight into the tree.
  insertRows(table, 6, 8);
  ProllyMutMap* second = entry->pending;
  ProllyHash firstRoot = entry->root;
  // The level already has a map for this table, so rows 6 and 7 are not detached: the same map is
  // emptied in place and the root changes.
  ASSERT_EQ(flushPendingForTable(bt, store, entry, 1), SQLITE_OK);
  EXPECT_EQ(level.detachedCount, 1);
  EXPECT_EQ(entry->pending, second);
  EXPECT_EQ(second->nEntry, 0);
  EXPECT_FALSE(entry->root == firstRoot);
}

// The level was opened before the table existed, so it has no earlier state of it to keep. The
// flush therefore leaves no pending map at all, and the reader's pointer must become null rather
// than dangle.
TEST_F(Savepoints, TableCreatedInsideTheSavepointIsFlushedWithoutASnapshot) {
  beginWrite(bt);
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  uint32_t table = createTable();
  insertRows(table, 1, 4);
  ProllyBtCursor* reader = openCursor(bt, table);
  flushTable(table);
  EXPECT_EQ(bt->savepoints[0].detachedCount, 0);
  EXPECT_EQ(findTable(bt, table)->pending, nullptr);
  EXPECT_EQ(reader->pMutMap, nullptr);
}

TEST_F(Savepoints, DropInsideASavepointLetsTheLevelKeepTheEdits) {
  beginWrite(bt);
  uint32_t table = createTable();
  insertRows(table, 1, 4);
  ProllyMutMap* edits = findTable(bt, table)->pending;
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  // The entry disappears from the catalog, but its map must outlive it, because the level now
  // holds that same pointer.
  ASSERT_EQ(prollyBtreeDropTable(handle(), static_cast<int>(table), nullptr), SQLITE_OK);
  EXPECT_EQ(findTable(bt, table), nullptr);
  ASSERT_EQ(bt->savepoints[0].detachedCount, 1);
  EXPECT_EQ(bt->savepoints[0].detached[0].map, edits);
}

TEST_F(Savepoints, ClearWithoutCountInsideASavepointPointsCursorsAtAFreshMap) {
  beginWrite(bt);
  uint32_t table = createTable();
  insertRows(table, 1, 4);
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  ProllyBtCursor* reader = openCursor(bt, table);
  ASSERT_EQ(prollyBtreeClearTable(handle(), static_cast<int>(table), nullptr), SQLITE_OK);
  TableEntry* entry = findTable(bt, table);
  ASSERT_NE(entry->pending, nullptr);
  EXPECT_EQ(entry->pending->nEntry, 0);
  EXPECT_EQ(reader->pMutMap, entry->pending);
  EXPECT_EQ(bt->savepoints[0].detachedCount, 1);
}

TEST_F(Savepoints, PendingMapRules) {
  ProllyMutMap* out = nullptr;
  ProllyMutMap* slot = nullptr;
  EXPECT_EQ(snapshotPendingForFlush(bt, 1, &slot, nullptr, nullptr), SQLITE_MISUSE);
  // An empty slot is no error: there is nothing to detach. The call above differs only in lacking
  // an output pointer.
  EXPECT_EQ(snapshotPendingForFlush(bt, 1, &slot, &out, nullptr), SQLITE_OK);
  ProllyBtCursor* cur = openCursor(bt, 1, true);
  ProllyBtCursor* other = openCursor(bt, 1);
  // The cursors stay open while their table's entry is taken away, so both calls below find no
  // entry to work on and report an internal error.
  catRemove(&bt->catalog, 1);
  EXPECT_EQ(ensureMutMap(cur), SQLITE_INTERNAL);
  EXPECT_EQ(flushMutMap(cur), SQLITE_INTERNAL);
  ASSERT_NE(catAdd(&bt->catalog, 1, prolly::kTableIntKey), nullptr);
  beginWrite(bt);
  ASSERT_EQ(pushSavepoint(bt, 0), SQLITE_OK);
  ASSERT_EQ(ensureMutMap(cur), SQLITE_OK);
  // A map created inside a savepoint starts at the current depth, here 1, and is given to the
  // other open cursor on the table as well.
  EXPECT_EQ(cur->pMutMap->savepointLevel, 1);
  EXPECT_EQ(other->pMutMap, cur->pMutMap);
  EXPECT_EQ(cur->pMutMap->isIntKey, 1);
}

}  // namespace
