// Transactions, savepoints and commits of a versioned btree, driven through its operation slots.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "btree/branch_state.h"
#include "btree/prolly_transaction.h"
#include "btree_fixture.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "prolly/mutate.h"
#include "stock_connection.h"

namespace {

// Runs transactions and savepoints on real handles and checks the outcome in three places: the
// table entries with their roots and pending edits, the handle's own state and counters, and the
// refs of the chunk store. Table contents are compared by root hash: rootOf builds a separate tree
// from the same rows, so equal hashes stand for equal rows. Edits wait in a table's pending map
// until a flush or commit turns them into a new root, and a rollback has to undo both forms.
// SavepointLevels reuses this fixture for nested levels, while WriterLock puts two stores on one
// file to test locking between them.
class Transactions : public BtreeFixture {
 protected:
  // One test raises nSavepoint by hand without opening savepoints in the connection, so the count
  // returns to zero before the base fixture takes the connection down.
  void TearDown() override {
    db->nSavepoint = 0;
    BtreeFixture::TearDown();
  }

  // Needs an open write transaction on bt. BTREE_INTKEY matches the kTableIntKey flag in rootOf;
  // with another key type the two roots could not be compared.
  uint32_t createTable() {
    Pgno table = 0;
    EXPECT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
    return table;
  }

  // The root of a tree holding exactly the rows insertRows writes for [from, to).
  ProllyHash rootOf(int64_t from, int64_t to) {
    // The value text has to stay byte for byte what insertRows writes, since a single different
    // byte changes the root hash.
    ProllyMutMap map;
    prollyMutMapInit(&map, 1, 0);
    for (int64_t key = from; key < to; key++) {
      std::string value = "row " + std::to_string(key);
      EXPECT_EQ(prollyMutMapInsert(&map, nullptr, 0, key, reinterpret_cast<const uint8_t*>(value.data()),
                                   static_cast<int32_t>(value.size())),
                SQLITE_OK);
    }
    // Value-initialised, so no old root is set and the flush builds the tree from these edits
    // alone.
    ProllyMutator mutator{};
    mutator.store = &store->chunkStore;
    mutator.cache = &store->cache;
    mutator.edits = &map;
    mutator.keyFlags = prolly::kTableIntKey;
    EXPECT_EQ(prollyMutateFlush(&mutator), SQLITE_OK);
    // The mutator points at the map, so it can be freed only once the flush is done. The new root
    // is a plain hash and outlives it.
    prollyMutMapFree(&map);
    return mutator.newRoot;
  }

  // A missing table, a table without a map and an empty map all give 0. A test that cares whether
  // the table still exists has to ask findTable as well.
  int32_t pendingCount(uint32_t table) {
    TableEntry* entry = findTable(bt, table);
    return entry == nullptr || entry->pending == nullptr ? 0 : entry->pending->nEntry;
  }

  int begin(ProllyBtree* p, int wrflag) { return prollyBtreeBeginTrans(&p->base, wrflag, nullptr); }
  int commit(ProllyBtree* p) { return prollyBtreeCommit(&p->base); }

  // Nothing waits in memory for the store's next commit.
  bool storeCommitted() {
    return store->chunkStore.pending.count == 0 && store->chunkStore.rootHash == store->chunkStore.committedRootHash;
  }

  // Reads the working set through the store's refs instead of the handle's session, so it shows
  // what a commit recorded for the branch.
  BranchState storedMain() {
    BranchState state;
    EXPECT_EQ(btreeLoadWorkingSetBlob(&store->chunkStore, "main", &state), SQLITE_OK);
    return state;
  }

  // A committed table holding rows [1, 4).
  uint32_t committedTable() {
    // EXPECT rather than ASSERT, because a failing gtest ASSERT returns without a value and this
    // function has to return the table. No transaction is left open, so callers start with their
    // own begin.
    EXPECT_EQ(begin(bt, 1), SQLITE_OK);
    uint32_t table = createTable();
    insertRows(table, 1, 4);
    EXPECT_EQ(commit(bt), SQLITE_OK);
    return table;
  }
};

TEST_F(Transactions, CommitWritesTreesCatalogAndWorkingSetDurably) {
  uint32_t generation = store->commitGeneration;
  u32 dataVersion = 0;
  prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, &dataVersion);
  uint32_t table = committedTable();
  EXPECT_EQ(bt->txnState, prolly::kTxnNone);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 4));
  EXPECT_EQ(pendingCount(table), 0);
  // One commit moves the store's generation by exactly one, and the handle adopts the new value
  // along with it.
  EXPECT_EQ(store->commitGeneration, generation + 1);
  EXPECT_EQ(bt->knownGeneration, store->commitGeneration);
  EXPECT_FALSE(prollyHashIsEmpty(&bt->committedCatalog));
  // The handle keeps the serialized catalog of the last commit cached.
  // DamagedCachedCatalogIsCorruptNotTrusted depends on that cache being what a rollback reads.
  EXPECT_EQ(bt->catalogBlobHash, bt->committedCatalog);
  EXPECT_TRUE(storeCommitted());
  EXPECT_EQ(storedMain().working, bt->committedCatalog);
  // This connection's own commits do not move its data version.
  u32 after = 0;
  prollyBtreeGetMeta(handle(), prolly::kMetaDataVersion, &after);
  EXPECT_EQ(after, dataVersion);
  // The pager's own counter does move and stands at 2 after this single commit, even though the
  // version reported through GetMeta stayed put.
  EXPECT_EQ(store->pPager->dataVersion, 2u);
}

TEST_F(Transactions, RollbackPutsTheCommittedTreesBack) {
  uint32_t table = committedTable();
  ProllyHash catalog = bt->committedCatalog;
  ProllyHash workingSet{};
  ASSERT_EQ(chunkStoreGetBranchWorkingSet(&store->chunkStore, "main", &workingSet), SQLITE_OK);
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  insertRows(table, 10, 20);
  // Leaves the transaction's edits in both forms: rows 10 to 19 are already in a new root, row 30
  // is still pending. The rollback has to restore the old root and also empty the map.
  flushTable(table);
  insertRows(table, 30, 31);
  ASSERT_EQ(prollyBtreeRollback(handle(), SQLITE_ABORT, 0), SQLITE_OK);
  EXPECT_EQ(bt->txnState, prolly::kTxnNone);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 4));
  EXPECT_EQ(pendingCount(table), 0);
  EXPECT_EQ(bt->committedCatalog, catalog);
  // The stored working set already matches: nothing is written.
  ProllyHash after{};
  ASSERT_EQ(chunkStoreGetBranchWorkingSet(&store->chunkStore, "main", &after), SQLITE_OK);
  EXPECT_EQ(after, workingSet);
  EXPECT_TRUE(storeCommitted());
}

TEST_F(Transactions, RollbackOfATableCreatedInTheTransactionRemovesIt) {
  uint32_t kept = committedTable();
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  uint32_t created = createTable();
  insertRows(created, 1, 5);
  ASSERT_EQ(prollyBtreeRollback(handle(), SQLITE_ABORT, 0), SQLITE_OK);
  // The committed catalog knows only the kept table, so going back to it drops the created entry
  // together with its rows.
  EXPECT_EQ(findTable(bt, created), nullptr);
  ASSERT_NE(findTable(bt, kept), nullptr);
  EXPECT_EQ(findTable(bt, kept)->root, rootOf(1, 4));
}

TEST_F(Transactions, RollbackBeforeAnyCommitKeepsTheSchemaTable) {
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  uint32_t table = createTable();
  insertRows(table, 1, 3);
  ASSERT_EQ(prollyBtreeRollback(handle(), SQLITE_ABORT, 0), SQLITE_OK);
  EXPECT_EQ(findTable(bt, table), nullptr);
  // With no commit there is no catalog to return to, yet table 1 has to survive. The counter goes
  // back to 2, so the number handed out in the abandoned transaction can be used again.
  EXPECT_NE(findTable(bt, 1), nullptr);
  EXPECT_EQ(bt->iNextTable, 2u);
}

TEST_F(Transactions, DamagedCachedCatalogIsCorruptNotTrusted) {
  uint32_t table = committedTable();
  // Appends one stray zero byte to the cached catalog. The buffer is grown with sqlite's allocator
  // because the handle goes on owning the pointer.
  auto* longer = static_cast<uint8_t*>(sqlite3_realloc(bt->catalogBlob, bt->catalogBlobLength + 1));
  ASSERT_NE(longer, nullptr);
  longer[bt->catalogBlobLength] = 0;
  bt->catalogBlob = longer;
  bt->catalogBlobLength++;
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  insertRows(table, 5, 6);
  // The rollback rebuilds the tables from the cached blob, so the damage surfaces here. The
  // transaction ends all the same, and reloadNeeded marks the handle's state as not to be used
  // until it is read again.
  EXPECT_EQ(prollyBtreeRollback(handle(), SQLITE_ABORT, 0), SQLITE_CORRUPT);
  EXPECT_EQ(bt->txnState, prolly::kTxnNone);
  EXPECT_EQ(bt->reloadNeeded, 1);
  // The next write transaction reloads the committed state from the store.
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  ASSERT_NE(findTable(bt, table), nullptr);
  // Row 5 from the failed rollback is gone: the reload gives exactly rows 1 to 3.
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 4));
  ASSERT_EQ(commit(bt), SQLITE_OK);
}

TEST_F(Transactions, OutsideAWriteTransaction) {
  // A statement level needs a write transaction and fails without one, whereas opening a savepoint
  // is accepted and simply records no level.
  EXPECT_EQ(prollyBtreeBeginStmt(handle(), 1), SQLITE_ERROR);
  EXPECT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 0);
  ASSERT_EQ(begin(bt, 0), SQLITE_OK);
  EXPECT_EQ(bt->txnState, prolly::kTxnRead);
  ASSERT_EQ(prollyBtreeCommit(handle()), SQLITE_OK);
  EXPECT_EQ(bt->txnState, prolly::kTxnNone);
}

TEST_F(Transactions, WritesRefusedOnReadOnlyViews) {
  // A session on a read-only revision refuses writing but can still start a read transaction.
  bt->session.readOnlyRevision = 1;
  EXPECT_EQ(begin(bt, 1), SQLITE_READONLY);
  EXPECT_EQ(begin(bt, 0), SQLITE_OK);
  bt->session.readOnlyRevision = 0;
  store->flags |= prolly::kStoreReadOnly;
  // Ends the read transaction opened above, so the next begin starts from no transaction and meets
  // the store's own read-only flag.
  prollyBtreeCommit(handle());
  EXPECT_EQ(begin(bt, 1), SQLITE_READONLY);
  store->flags = 0;
  // A file that is no store is refused even for reading, with a different code. The flag is
  // cleared again before teardown.
  store->chunkStore.notAStore = true;
  EXPECT_EQ(begin(bt, 0), SQLITE_NOTADB);
  store->chunkStore.notAStore = false;
}

TEST_F(Transactions, UpgradeAfterAnotherCommitIsABusySnapshot) {
  uint32_t table = committedTable();
  ProllyBtree* other = openSecondHandle();
  ASSERT_EQ(begin(bt, 0), SQLITE_OK);
  // Without another commit the upgrade succeeds.
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  ASSERT_EQ(commit(bt), SQLITE_OK);
  ASSERT_EQ(begin(bt, 0), SQLITE_OK);
  // The other handle changes no rows, yet its commit is enough to make the read snapshot held by
  // bt out of date.
  ASSERT_EQ(begin(other, 1), SQLITE_OK);
  ASSERT_EQ(commit(other), SQLITE_OK);
  EXPECT_EQ(begin(bt, 1), SQLITE_BUSY_SNAPSHOT);
  // The refused upgrade leaves the read transaction open. The caller has to end it before a new
  // write transaction can succeed.
  EXPECT_EQ(bt->txnState, prolly::kTxnRead);
  ASSERT_EQ(commit(bt), SQLITE_OK);
  // A fresh write transaction picks up the other handle's state.
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  EXPECT_EQ(bt->committedCatalog, other->committedCatalog);
  ASSERT_NE(findTable(bt, table), nullptr);
  ASSERT_EQ(commit(bt), SQLITE_OK);
}

TEST_F(Transactions, WriterSeesAnotherHandlesCommitAtItsNextTransaction) {
  // Opened before the table exists, so the other handle can learn of it only when its write
  // transaction begins.
  ProllyBtree* other = openSecondHandle();
  uint32_t table = committedTable();
  ASSERT_EQ(begin(other, 1), SQLITE_OK);
  ASSERT_NE(findTable(other, table), nullptr);
  // The row goes straight into the pending map of the other handle's cursor, which ensureMutMap
  // has to provide first. The length 5 is that of the text "row 9".
  ProllyBtCursor* cur = openCursor(other, table, true);
  ASSERT_EQ(ensureMutMap(cur), SQLITE_OK);
  ASSERT_EQ(prollyMutMapInsert(cur->pMutMap, nullptr, 0, 9, reinterpret_cast<const uint8_t*>("row 9"), 5), SQLITE_OK);
  prollyBtCursorCloseCursor(&cur->base);
  ASSERT_EQ(commit(other), SQLITE_OK);
  ASSERT_EQ(begin(bt, 0), SQLITE_OK);
  // Beginning a read transaction is enough to catch up with the other commit; no write is needed.
  EXPECT_EQ(findTable(bt, table)->root, findTable(other, table)->root);
  ASSERT_EQ(commit(bt), SQLITE_OK);
}

TEST_F(Transactions, UnresolvedConflictsRefusedAtTopLevelButNeverLeftOnlyInMemory) {
  uint32_t table = committedTable();
  ProllyHash conflicts = hashOf("conflicts");
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  // Plants the conflicts hash directly in the session, as if a merge had left conflicts behind.
  bt->session.work.conflicts = conflicts;
  insertRows(table, 7, 8);
  // Phase one refuses but does not end the transaction, which is why phase two can still be called
  // on it below.
  EXPECT_EQ(prollyBtreeCommitPhaseOne(handle(), nullptr), SQLITE_CONSTRAINT);
  EXPECT_STREQ(sqlite3_errmsg(db), "cannot merge: unresolved conflicts cannot be committed");
  // Nested execution (a procedure committing from inside a statement) reaches phase two.
  ASSERT_EQ(prollyBtreeCommitPhaseTwo(handle(), 0), SQLITE_OK);
  EXPECT_EQ(bt->txnState, prolly::kTxnNone);
  EXPECT_TRUE(storeCommitted());
  // Discards anything the store holds only in memory, so the state read next can come only from
  // what was committed. A conflicts hash lost here would mean the commit had not stored it.
  chunkStoreRollback(&store->chunkStore);
  BranchState stored = storedMain();
  EXPECT_EQ(stored.conflicts, conflicts);
  EXPECT_EQ(stored.working, bt->committedCatalog);
  btreeClearBranchState(&stored);
}

// A begin names how many levels should be open afterwards, while rollback and release name an
// index counted from 0. Either one closes the level at that index and those above it, so index 0
// closes them all and index 1 keeps the first.
class SavepointLevels : public Transactions {};

TEST_F(SavepointLevels, RollbackToALevelKeepsOnlyEarlierEdits) {
  struct Case {
    const char* name;
    int op;
    int32_t pendingAfter;
  };
  // Rows 1 to 3 come before the level and rows 4 to 6 inside it. Rollback keeps the first 3
  // pending edits, release keeps all 6, and both leave no level open.
  for (const Case& c : {Case{"rollback", SAVEPOINT_ROLLBACK, 3}, Case{"release", SAVEPOINT_RELEASE, 6}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(begin(bt, 1), SQLITE_OK);
    uint32_t table = createTable();
    insertRows(table, 1, 4);
    ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
    insertRows(table, 4, 7);
    ASSERT_EQ(prollyBtreeSavepoint(handle(), c.op, 0), SQLITE_OK);
    EXPECT_EQ(bt->savepointCount, 0);
    EXPECT_EQ(pendingCount(table), c.pendingAfter);
    ASSERT_EQ(commit(bt), SQLITE_OK);
    // With 3 edits left this is rootOf(1, 4), with 6 it is rootOf(1, 7), so the commit wrote
    // exactly the surviving rows.
    EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 1 + c.pendingAfter));
    ASSERT_EQ(begin(bt, 1), SQLITE_OK);
    // Drops the table so that the second case starts without leftovers from the first.
    ASSERT_EQ(prollyBtreeDropTable(handle(), static_cast<int>(table), nullptr), SQLITE_OK);
    ASSERT_EQ(commit(bt), SQLITE_OK);
  }
}

TEST_F(SavepointLevels, NestedLevelsRollBackEachToItsOwnStart) {
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  uint32_t table = createTable();
  insertRows(table, 1, 2);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
  insertRows(table, 2, 3);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 2), SQLITE_OK);
  insertRows(table, 3, 4);
  // Index 1 is the inner level, so only row 3 is undone and rows 1 and 2 stay pending. Index 0
  // then undoes row 2 as well and leaves row 1 from before both levels.
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_ROLLBACK, 1), SQLITE_OK);
  EXPECT_EQ(pendingCount(table), 2);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_ROLLBACK, 0), SQLITE_OK);
  EXPECT_EQ(pendingCount(table), 1);
  ASSERT_EQ(commit(bt), SQLITE_OK);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 2));
}

TEST_F(SavepointLevels, EditsFlushedInsideALevelComeBackOnRollback) {
  uint32_t table = committedTable();
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  insertRows(table, 4, 6);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
  insertRows(table, 6, 9);
  // The flush writes the whole map, so rows 4 and 5 from before the level go into the tree
  // together with rows 6 to 8.
  flushTable(table);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 9));
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_ROLLBACK, 0), SQLITE_OK);
  // Putting back the old root alone would lose rows 4 and 5, which are in neither the committed
  // tree nor the emptied map. The level has to return them as 2 pending edits, and the commit then
  // gives rows 1 to 5.
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 4));
  EXPECT_EQ(pendingCount(table), 2);
  ASSERT_EQ(commit(bt), SQLITE_OK);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 6));
}

TEST_F(SavepointLevels, ReleasedFlushKeepsTheOuterLevelAbleToRollBack) {
  uint32_t table = committedTable();
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
  insertRows(table, 4, 6);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 2), SQLITE_OK);
  insertRows(table, 6, 8);
  flushTable(table);
  // Releasing the inner level hands its flush on to the outer one. The outer level must still know
  // the root and the pending edits from its own start, or the next rollback would leave rows 4 to
  // 7 in the tree.
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_RELEASE, 1), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 1);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_ROLLBACK, 0), SQLITE_OK);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 4));
  EXPECT_EQ(pendingCount(table), 0);
  ASSERT_EQ(commit(bt), SQLITE_OK);
}

TEST_F(SavepointLevels, TableCreatedInsideALevelIsGoneAfterRollback) {
  uint32_t kept = committedTable();
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  // Taken before the level opens. The rollback has to return the number used by the created table
  // as well as remove its entry.
  uint32_t next = bt->iNextTable;
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
  uint32_t created = createTable();
  insertRows(created, 1, 3);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_ROLLBACK, 0), SQLITE_OK);
  EXPECT_EQ(findTable(bt, created), nullptr);
  EXPECT_NE(findTable(bt, kept), nullptr);
  EXPECT_EQ(bt->iNextTable, next);
  ASSERT_EQ(commit(bt), SQLITE_OK);
}

TEST_F(SavepointLevels, RollbackOfTheWholeTransactionKeepsItOpen) {
  uint32_t table = committedTable();
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_BEGIN, 1), SQLITE_OK);
  insertRows(table, 4, 9);
  // Index -1 lies below the first level and means the start of the transaction. All levels close
  // and row edits vanish, but the state stays at write, so the commit below still has a
  // transaction to end.
  ASSERT_EQ(prollyBtreeSavepoint(handle(), SAVEPOINT_ROLLBACK, -1), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 0);
  EXPECT_EQ(bt->txnState, prolly::kTxnWrite);
  EXPECT_EQ(pendingCount(table), 0);
  EXPECT_EQ(findTable(bt, table)->root, rootOf(1, 4));
  ASSERT_EQ(commit(bt), SQLITE_OK);
}

TEST_F(SavepointLevels, BeginTransOpensTheConnectionsOpenSavepoints) {
  // Makes the connection look as if two savepoints had been opened before the btree began to
  // write. Beginning the write transaction has to create both levels belatedly.
  db->nSavepoint = 2;
  ASSERT_EQ(begin(bt, 1), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 2);
  EXPECT_EQ(bt->savepoints[0].statement, 0);
  // The statement becomes the third level, on top of the two savepoints, and is marked as a
  // statement where the others are not.
  ASSERT_EQ(prollyBtreeBeginStmt(handle(), 3), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 3);
  EXPECT_EQ(bt->savepoints[2].statement, 1);
  // Opening a level does not capture state by itself.
  EXPECT_EQ(bt->savepoints[2].captured, 0);
  ASSERT_EQ(commit(bt), SQLITE_OK);
  EXPECT_EQ(bt->savepointCount, 0);
}

// Two stores on one file, as two connections have them.
class WriterLock : public ::testing::Test {
 protected:
  void SetUp() override {
    path = testing::TempDir() + "writer_lock_" + std::to_string(getpid()) + ".db";
    std::remove(path.c_str());
    ASSERT_EQ(openStock(":memory:", &db), SQLITE_OK);
    // This store has no btree on top. It plays the other connection by taking the lock and
    // committing directly.
    std::memset(&holder, 0, sizeof(holder));
    ASSERT_EQ(chunkStoreOpen(&holder, sqlite3_vfs_find(nullptr), path.c_str(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB),
              SQLITE_OK);
    store = static_cast<ProllyStore*>(sqlite3_malloc(sizeof(ProllyStore)));
    std::memset(store, 0, sizeof(*store));
    ASSERT_EQ(chunkStoreOpen(&store->chunkStore, sqlite3_vfs_find(nullptr), path.c_str(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB),
              SQLITE_OK);
    ASSERT_EQ(prollyCacheInit(&store->cache, prolly::kCacheCapacity, prolly::kCacheBuckets), SQLITE_OK);
    store->pPager = pagerShimCreate(sqlite3_vfs_find(nullptr), path.c_str(), nullptr);
    store->db = db;
    store->commitGeneration = 1;
    // One reference, held by bt. TearDown closes only the handle and never this store separately.
    store->refCount = 1;
    bt = newBtreeHandle(db, store);
  }

  void TearDown() override {
    // The handle keeps a pointer to db, so it is closed while the connection still exists.
    prollyBtreeClose(&bt->base);
    chunkStoreClose(&holder);
    sqlite3_close(db);
    std::remove(path.c_str());
    std::remove((path + "-lock").c_str());
  }

  // sqlite passes the number of earlier calls for the same wait, and a nonzero result means try
  // again. Attempts 0 and 1 ask for a retry and attempt 2 gives up, which makes 3 calls in all.
  static int countingBusy(void* arg, int attempts) {
    auto* calls = static_cast<int*>(arg);
    (*calls)++;
    return attempts < 2 ? 1 : 0;
  }

  std::string path;
  sqlite3* db = nullptr;
  ChunkStore holder;
  ProllyStore* store = nullptr;
  ProllyBtree* bt = nullptr;
};

TEST_F(WriterLock, SecondWriterWaitsInItsBusyHandlerThenGetsBusy) {
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(&holder, nullptr), SQLITE_OK);
  int calls = 0;
  sqlite3_busy_handler(db, countingBusy, &calls);
  EXPECT_EQ(prollyBtreeBeginTrans(&bt->base, 1, nullptr), SQLITE_BUSY);
  EXPECT_EQ(calls, 3);
  // Giving up on the lock leaves no half-open transaction behind.
  EXPECT_EQ(bt->txnState, prolly::kTxnNone);
  chunkStoreUnlock(&holder);
  // sqlite sets nBusy to -1 once the handler has given up and then no longer calls it. A statement
  // would reset it, but this test calls the btree directly.
  db->busyHandler.nBusy = 0;
  ASSERT_EQ(prollyBtreeBeginTrans(&bt->base, 1, nullptr), SQLITE_OK);
  // The writer's lock keeps the other store out until the transaction ends.
  EXPECT_EQ(chunkStoreLockAndRefreshChanged(&holder, nullptr), SQLITE_BUSY);
  ASSERT_EQ(prollyBtreeCommit(&bt->base), SQLITE_OK);
  // The commit gave the lock back, so the other store gets it at once.
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(&holder, nullptr), SQLITE_OK);
  chunkStoreUnlock(&holder);
}

TEST_F(WriterLock, ReaderUpgradeAfterAnotherProcessWroteIsABusySnapshot) {
  ASSERT_EQ(prollyBtreeBeginTrans(&bt->base, 0, nullptr), SQLITE_OK);
  ASSERT_EQ(chunkStoreLockAndRefreshChanged(&holder, nullptr), SQLITE_OK);
  ProllyHash put{};
  // The commit goes through the other store, so bt's own commitGeneration does not move. The
  // upgrade can notice the change only through the shared file.
  ASSERT_EQ(chunkStorePut(&holder, reinterpret_cast<const uint8_t*>("chunk"), 5, &put), SQLITE_OK);
  ASSERT_EQ(chunkStoreAddBranch(&holder, "main", &put), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(&holder), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(&holder), SQLITE_OK);
  // Unlocked before the upgrade, so the answer below comes from the outdated snapshot and not from
  // a lock still held.
  chunkStoreUnlock(&holder);
  EXPECT_EQ(prollyBtreeBeginTrans(&bt->base, 1, nullptr), SQLITE_BUSY_SNAPSHOT);
  // The refused upgrade left the read transaction open; this ends it.
  ASSERT_EQ(prollyBtreeCommit(&bt->base), SQLITE_OK);
}

}  // namespace
