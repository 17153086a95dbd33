// SAVEPOINT, RELEASE and ROLLBACK TO on a versioned btree. A level holds the pending maps' undo
// position and, once captured, the catalog as it was; releasing hands detached maps down to the
// enclosing level, rolling back puts maps, catalog and session fields back.
#include <cstring>

#include "btree/array_growth.h"
#include "btree/catalog_blob.h"
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_transaction.h"
#include "btree/table_stream.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

constexpr int32_t kFirstDetachedCapacity = 4;
constexpr int32_t kMaxDetachedCapacity = 134217727;

// Linear search through the captured tables of the level. Null means the table was not in the
// catalog when the level was captured, which callers take as the level having no claim on that
// table's map.
SavedPendingMap* levelRecord(ProllySavepoint* level, uint32_t tableNumber) {
  for (int32_t i = 0; i < level->capturedCount; i++) {
    if (level->tables[i].tableNumber == tableNumber) return &level->tables[i];
  }
  return nullptr;
}

int detachedIndex(const ProllySavepoint* level, uint32_t tableNumber) {
  for (int32_t i = 0; i < level->detachedCount; i++) {
    if (level->detached[i].tableNumber == tableNumber) return i;
  }
  return -1;
}

// Removes and returns the first detached map of the table in levels from..top, or null.
ProllyMutMap* takeDetached(ProllyBtree* p, int32_t from, uint32_t tableNumber) {
  // The search runs from the outermost of these levels inwards, so when several levels hold a map
  // of the table, the one at the lowest index wins. The caller becomes the owner of the map.
  for (int32_t l = from; l < p->savepointCount; l++) {
    ProllySavepoint* level = &p->savepoints[l];
    int at = detachedIndex(level, tableNumber);
    if (at < 0) continue;
    ProllyMutMap* map = level->detached[at].map;
    // The last entry fills the gap, so the order of the array is not kept. With three entries and
    // at = 0, entry 2 moves to slot 0 and the count drops to 2.
    level->detached[at] = level->detached[--level->detachedCount];
    return map;
  }
  return nullptr;
}

// Drops the levels from index upwards and keeps their changes. Detached maps are not simply freed,
// because a rollback to the enclosing level may still need them. With index 0 there is no
// enclosing level, and the maps stay with the levels that are freed at the end.
int releaseSavepoint(ProllyBtree* p, int32_t index) {
  for (int32_t i = 0; i < p->catalog.count; i++) {
    // The maps' savepoint argument is one more than the level's index: releasing level 0 passes 1.
    // Both rollback paths below use the same offset.
    if (p->catalog.entries[i].pending != nullptr) prollyMutMapReleaseSavepoint(p->catalog.entries[i].pending, index + 1);
  }
  bool anyDetached = false;
  for (int32_t l = index; l < p->savepointCount; l++) anyDetached |= p->savepoints[l].detachedCount > 0;
  if (index > 0 && anyDetached) {
    ProllySavepoint* below = &p->savepoints[index - 1];
    // The loop below asks levelRecord which tables the enclosing level knows, so that level needs
    // its capture before any map is handed down.
    int rc = captureSavepointTables(p, below);
    if (rc != SQLITE_OK) return rc;
    for (int32_t l = index; l < p->savepointCount; l++) {
      ProllySavepoint* level = &p->savepoints[l];
      while (level->detachedCount > 0) {
        DetachedPendingMap moved = level->detached[--level->detachedCount];
        // The enclosing level takes one map per table, and only for tables it captured. If levels
        // 2 and 3 both hold a map of table 7 and level 2 is released, level 2 is visited first and
        // its map goes to level 1; level 3's map then finds the place taken and is freed.
        if (levelRecord(below, moved.tableNumber) == nullptr || detachedIndex(below, moved.tableNumber) >= 0) {
          catFreePendingMap(moved.map);
          continue;
        }
        if (growForOneMore(below->detached, below->detachedCount, below->detachedCapacity, kFirstDetachedCapacity,
                           kMaxDetachedCapacity) != SQLITE_OK) {
          // The map was already popped from its level, so nothing else would free it. The
          // savepoint count is still unchanged at this point, and the levels keep the maps not yet
          // moved.
          catFreePendingMap(moved.map);
          return SQLITE_NOMEM;
        }
        below->detached[below->detachedCount++] = moved;
      }
    }
  }
  for (int32_t l = index; l < p->savepointCount; l++) freeSavepointTables(&p->savepoints[l]);
  p->savepointCount = index;
  return SQLITE_OK;
}

// Gives the btree the meta values of an empty database: all zero except file format 4 and UTF-8
// text, with table numbering starting at 2.
void resetEmptyMeta(ProllyBtree* p) {
  std::memset(p->meta, 0, sizeof(p->meta));
  p->meta[prolly::kMetaFileFormat] = 4;
  p->meta[prolly::kMetaTextEncoding] = SQLITE_UTF8;
  p->iNextTable = 2;
}

// Compares position by position, because the caller then pairs catalog entries and captured
// entries by index. The same numbers in another order count as different and lead to a rebuild.
bool sameTableNumbers(const TableCatalog& catalog, const ProllySavepoint* level) {
  if (catalog.count != level->capturedCount) return false;
  for (int32_t i = 0; i < catalog.count; i++) {
    if (catalog.entries[i].tableNumber != level->capturedTables[i].tableNumber) return false;
  }
  return true;
}

void restoreEntry(TableEntry& entry, const SavedTableEntry& saved) {
  entry.root = saved.root;
  entry.schemaHash = saved.schemaHash;
  entry.flags = saved.flags;
  entry.tableRootKnown = saved.tableRootKnown;
  entry.tableRoot = saved.tableRoot;
  // The append hint was gained on the tree that this root replaces, so it must not outlive it.
  entry.appendHintValid = 0;
}

// Replaces the catalog with fresh entries made from the capture. The caller must have moved the
// pending maps out of the old entries first. When memory runs out halfway, the partial catalog is
// dropped and the btree is left as an empty database.
int rebuildCatalogFromCapture(ProllyBtree* p, const ProllySavepoint* level) {
  catFree(&p->catalog);
  for (int32_t i = 0; i < level->capturedCount; i++) {
    const SavedTableEntry& saved = level->capturedTables[i];
    TableEntry* entry = catAdd(&p->catalog, saved.tableNumber, saved.flags);
    char* name = copyOwnedString(saved.name);
    // A null copy is an error only when there was a name to copy, since a captured table may have
    // none. The entry does not own the copy yet, so it is freed here.
    if (entry == nullptr || (saved.name != nullptr && name == nullptr)) {
      sqlite3_free(name);
      catFree(&p->catalog);
      resetEmptyMeta(p);
      return SQLITE_NOMEM;
    }
    restoreEntry(*entry, saved);
    entry->name = name;
  }
  return SQLITE_OK;
}

// Puts the captured catalog of the level back, with each table's pending map as the level holds it.
int restoreCapturedCatalog(ProllyBtree* p, int32_t index) {
  ProllySavepoint* level = &p->savepoints[index];
  for (int32_t i = 0; i < p->catalog.count; i++) {
    TableEntry& entry = p->catalog.entries[i];
    SavedPendingMap* record = levelRecord(level, entry.tableNumber);
    if (record != nullptr) {
      catFreePendingMap(record->map);
      // The live map is parked in the level's record while the catalog is replaced, and the map
      // the record held before is freed. The loop after the restore hands the parked map to the
      // restored entry.
      record->map = entry.pending;
    } else {
      // The table is not part of the captured catalog, so after the restore there is no entry this
      // map could belong to.
      catFreePendingMap(entry.pending);
    }
    entry.pending = nullptr;
  }
  int rc = SQLITE_OK;
  if (!level->hasTables) {
    catFree(&p->catalog);
    resetEmptyMeta(p);
  } else if (sameTableNumbers(p->catalog, level)) {
    for (int32_t i = 0; i < p->catalog.count; i++) restoreEntry(p->catalog.entries[i], level->capturedTables[i]);
  } else {
    rc = rebuildCatalogFromCapture(p, level);
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < level->capturedCount; i++) {
    SavedPendingMap& record = level->tables[i];
    TableEntry* entry = findTable(p, record.tableNumber);
    if (entry == nullptr) return SQLITE_CORRUPT;
    ProllyMutMap* map = record.map;
    record.map = nullptr;
    // No live entry handed over a map, for instance because the table was dropped after the level
    // opened. A map detached at this level or above is used instead; it has not been through the
    // caller's undo loop, so it is rolled back here.
    if (map == nullptr) {
      map = takeDetached(p, index, record.tableNumber);
      if (map != nullptr && (rc = prollyMutMapRollbackToSavepoint(map, index + 1)) != SQLITE_OK) {
        catFreePendingMap(map);
        return rc;
      }
    }
    entry->pending = map;
  }
  p->iNextTable = level->nextTable;
  return SQLITE_OK;
}

// Undoes everything since the level opened. Cursors are saved first, then the pending maps are
// undone, then the captured catalog and the session fields come back, and last the levels from
// index upwards are removed.
int rollbackToLevel(ProllyBtree* p, int32_t index) {
  // Asked first, because the state it compares is overwritten below and the level itself is freed.
  bool stale = schemaIsStaleSince(p, &p->savepoints[index]);
  ProllyStore* store = p->pStore;
  sqlite3* db = p->base.db;
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) != p) continue;
    // After a failed allocation a position cannot be saved reliably, so the cursor is tripped and
    // its map pointer dropped instead.
    if (db != nullptr && db->mallocFailed) {
      tripCursor(cur, SQLITE_NOMEM);
      dropCursorPendingMap(cur);
    } else if (cur->eState == prolly::kCursorValid) {
      int rc = saveCursorPosition(cur);
      if (rc != SQLITE_OK) return rc;
    }
  }
  for (int32_t i = 0; i < p->catalog.count; i++) {
    TableEntry& entry = p->catalog.entries[i];
    // A detached map takes the place of the entry's current one, which is freed. The undo below
    // then works on whichever map the entry ends up with, and this has to happen before
    // restoreCapturedCatalog parks the maps.
    ProllyMutMap* detached = takeDetached(p, index, entry.tableNumber);
    if (detached != nullptr) {
      catFreePendingMap(entry.pending);
      entry.pending = detached;
    }
    if (entry.pending != nullptr) {
      int rc = prollyMutMapRollbackToSavepoint(entry.pending, index + 1);
      if (rc != SQLITE_OK) return rc;
    }
  }
  ProllySavepoint* level = &p->savepoints[index];
  if (level->captured) {
    int rc = restoreCapturedCatalog(p, index);
    if (rc != SQLITE_OK) return rc;
  }
  if (level->sequencesKept) chunkStoreRestoreSequences(&store->chunkStore, &level->sequences);
  p->session.work = level->work;
  std::memcpy(p->meta, level->meta, sizeof(p->meta));
  // Must follow the copy, which would otherwise overwrite it: the largest root is kept in a field
  // of its own.
  p->meta[prolly::kMetaLargestRoot] = level->largestRoot;
  sqlite3_free(p->session.rebaseBranch1);
  sqlite3_free(p->session.rebaseBranch2);
  p->session.rebaseBranch1 = level->rebaseBranch1;
  p->session.rebaseBranch2 = level->rebaseBranch2;
  // The strings now belong to the session. Clearing the level's pointers keeps a single owner when
  // the level is freed.
  level->rebaseBranch1 = nullptr;
  level->rebaseBranch2 = nullptr;
  p->schemaChanged = level->schemaChanged;
  p->schemaTableWritten = level->schemaTableWritten;
  for (int32_t l = index; l < p->savepointCount; l++) freeSavepointTables(&p->savepoints[l]);
  // The level rolled back to is removed as well. A later SAVEPOINT_BEGIN pushes it again, as that
  // call fills up to the wanted depth.
  p->savepointCount = index;
  // The maps were freed or moved between entries above, so pointers the cursors still hold could
  // dangle.
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) == p) dropCursorPendingMap(cur);
  }
  // Clearing SQLite's parsed schema on its own would leave the connection believing it loaded
  // (and its statements pointing into it): only a stale schema goes, and then through a full reset.
  // The reset clears SQLite's note that the transaction changed the schema; like SQLite's own
  // ROLLBACK TO, keep it, so that the transaction's rollback resets the schema again and drops the
  // virtual-table instances made since (an FTS5 table would keep the rolled-back structure).
  if (stale) {
    discardConnectionSchemas(p);
    if (db != nullptr) db->mDbFlags |= DBFLAG_SchemaChange;
  }
  return SQLITE_OK;
}

int rollbackWholeTransaction(ProllyBtree* p) {
  ProllyStore* store = p->pStore;
  freeAllSavepoints(p);
  if (p->sequencesAtBeginKept) {
    chunkStoreRestoreSequences(&store->chunkStore, &p->sequencesAtBegin);
    p->sequencesAtBeginKept = 0;
  }
  // Has to be asked before restoreFromCommitted replaces the state the answer depends on.
  bool stale = schemaIsStale(p);
  int rc = restoreFromCommitted(p);
  // With the committed state not restored, the schemas are discarded whether or not they were
  // found stale.
  if (rc != SQLITE_OK) {
    forgetCommittedState(p);
    invalidateCursors(store, 0, SQLITE_ABORT);
    discardConnectionSchemas(p);
    return rc;
  }
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    // Cursors of the whole store are tripped here, not just those of this btree. One already in
    // the fault state keeps its first error code.
    if (cur->eState != prolly::kCursorFault) tripCursor(cur, SQLITE_ABORT);
  }
  if (stale) discardConnectionSchemas(p);
  sqlite3* db = p->base.db;
  // If the transaction was opened by an outermost SAVEPOINT, the stored working set is brought in
  // line with the restored state too.
  if (db != nullptr && db->isTransactionSavepoint) return syncStoredWorkingState(p);
  return SQLITE_OK;
}

}  // namespace

int prollyBtreeSavepoint(Btree* handle, int op, int iSavepoint) {
  ProllyBtree* p = prollyBtreeOf(handle);
  if (p->txnState != prolly::kTxnWrite) return SQLITE_OK;
  if (p->tableStream != nullptr || p->tableStreamError != SQLITE_OK) {
    if (op == SAVEPOINT_ROLLBACK && iSavepoint < p->tableStreamErrorLevel) {
      dropTableStream(p);  // the levels rolled back restore the table from before the stream
    } else {
      int rc = settleTableStream(p);
      if (rc != SQLITE_OK) return rc;
    }
  }
  if (op == SAVEPOINT_BEGIN) {
    // Pushes as many levels as are lacking: with one level open and iSavepoint 3, two are added. A
    // depth already reached adds none, so repeated calls do no harm.
    while (p->savepointCount < iSavepoint) {
      int rc = pushSavepoint(p, 0);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
  if (op == SAVEPOINT_ROLLBACK && iSavepoint < 0) return rollbackWholeTransaction(p);
  // The level was not opened on this btree, so there is nothing to release or undo. A release with
  // a negative index ends here too.
  if (iSavepoint < 0 || iSavepoint >= p->savepointCount) return SQLITE_OK;
  return op == SAVEPOINT_RELEASE ? releaseSavepoint(p, iSavepoint) : rollbackToLevel(p, iSavepoint);
}
