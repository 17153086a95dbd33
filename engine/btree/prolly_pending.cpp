// A table's pending edits: creating its map on the first write, and flushing the map into the
// table's tree. A flush inside an open savepoint first hands the map to that savepoint level, so a
// rollback to the level can bring the edits back.
#include <cstring>

#include "btree/array_growth.h"
#include "btree/prolly_btree.h"
#include "btree/table_stream.h"
#include "prolly/mutate.h"

namespace {

// Bounds for a savepoint level's array of detached maps. When the array cannot grow,
// snapshotPendingForFlush reports SQLITE_NOMEM and leaves the table's map where it was.
constexpr int32_t kFirstDetachedCapacity = 4;
constexpr int32_t kMaxDetachedCapacity = 134217727;

// The caller owns the new map until it is stored in a table entry, and releases it with
// catFreePendingMap. Returns null when memory runs out.
ProllyMutMap* newPendingMap(int isIntKey, int32_t savepointLevel) {
  auto* map = static_cast<ProllyMutMap*>(sqlite3_malloc64(sizeof(ProllyMutMap)));
  if (map == nullptr) return nullptr;
  prollyMutMapInit(map, isIntKey, 0);
  map->savepointLevel = savepointLevel;
  return map;
}

// Points every cursor of this btree on the table at the map, with its pending position reset.
void attachToCursors(ProllyBtree* p, uint32_t tableNumber, ProllyMutMap* map) {
  // The cursor list belongs to the store, so cursors of other handles are skipped and keep their
  // own maps. A null map detaches the cursors.
  for (ProllyBtCursor* cur = p->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) != p || cur->iTable != tableNumber) continue;
    dropCursorPendingMap(cur);
    cur->pMutMap = map;
  }
}

// Binary search, so level->tables must be in ascending table number; captureSavepointTables copies
// the catalog's order. With tables 1, 3, 7 and a search for 5, mid is 1 (3 is too small, lo
// becomes 2), then 2 (7 is too large, hi becomes 2), and the answer is false.
bool levelHasRecord(const ProllySavepoint* level, uint32_t tableNumber) {
  int32_t lo = 0;
  int32_t hi = level->capturedCount;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (level->tables[mid].tableNumber == tableNumber) return true;
    if (level->tables[mid].tableNumber < tableNumber) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return false;
}

// Detached maps are appended in the order tables were flushed, not by number, so this scans them
// all.
bool levelHasDetached(const ProllySavepoint* level, uint32_t tableNumber) {
  for (int32_t i = 0; i < level->detachedCount; i++) {
    if (level->detached[i].tableNumber == tableNumber) return true;
  }
  return false;
}

}  // namespace

// Chooses the map to flush and decides who keeps it afterwards. The search runs from the innermost
// level outwards and stops at the first level that recorded the table. If that level already holds
// a detached map for it, the current map stays in its slot. Otherwise the level takes the current
// map and the slot gets an empty one.
int snapshotPendingForFlush(ProllyBtree* p, uint32_t tableNumber, ProllyMutMap** mapSlot, ProllyMutMap** toFlush,
                            int* moved) {
  if (toFlush == nullptr) return SQLITE_MISUSE;
  ProllyMutMap* current = *mapSlot;
  *toFlush = current;
  if (moved != nullptr) *moved = 0;
  if (p->savepointCount == 0 || current == nullptr || current->nEntry < 1) return SQLITE_OK;
  for (int32_t i = p->savepointCount - 1; i >= 0; i--) {
    ProllySavepoint* level = &p->savepoints[i];
    // Statement levels are opened without a capture. It has to happen now, because the flush is
    // about to replace the table root that the level must remember.
    if (level->statement && !level->captured) {
      int rc = captureSavepointTables(p, level);
      if (rc != SQLITE_OK) return rc;
    }
    if (!levelHasRecord(level, tableNumber)) continue;
    if (levelHasDetached(level, tableNumber)) return SQLITE_OK;
    ProllyMutMap* fresh = newPendingMap(current->isIntKey, current->savepointLevel);
    if (fresh == nullptr) return SQLITE_NOMEM;
    // The array grows before anything changes hands, so a failure only has to free the fresh map.
    if (growForOneMore(level->detached, level->detachedCount, level->detachedCapacity, kFirstDetachedCapacity,
                        kMaxDetachedCapacity) != SQLITE_OK) {
      catFreePendingMap(fresh);
      return SQLITE_NOMEM;
    }
    // The level owns the map from here and freeSavepointTables frees it. The caller still flushes
    // it through *toFlush but must neither clear nor free it.
    level->detached[level->detachedCount++] = DetachedPendingMap{tableNumber, current};
    *mapSlot = fresh;
    if (moved != nullptr) *moved = 1;
    return SQLITE_OK;
  }
  return SQLITE_OK;
}

int ensureMutMap(ProllyBtCursor* cur) {
  ProllyBtree* p = cursorBtree(cur);
  TableEntry* entry = findTable(p, cur->iTable);
  if (entry == nullptr) return SQLITE_INTERNAL;
  if (entry->pending == nullptr) {
    ProllyMutMap* map = newPendingMap(cur->curIntKey, p->savepointCount);
    if (map == nullptr) return SQLITE_NOMEM;
    entry->pending = map;
    attachToCursors(p, cur->iTable, map);
    cur->pMutMap = map;
    return SQLITE_OK;
  }
  ProllyMutMap* map = entry->pending;
  // An empty map holds no edits of an earlier level, so it can be moved to the current depth.
  if (map->nEntry == 0 && map->savepointLevel != p->savepointCount) map->savepointLevel = p->savepointCount;
  cur->pMutMap = map;
  return SQLITE_OK;
}

int flushPendingForTable(ProllyBtree* p, ProllyStore* store, TableEntry* entry, int keepMap) {
  // A table's streamed entries join its tree first; after a failed stream nothing may be flushed
  // as if the table were whole.
  int streamed = settleTableStreamOf(p, entry->tableNumber);
  if (streamed == SQLITE_OK) streamed = p->tableStreamError;
  if (streamed != SQLITE_OK) return streamed;
  if (entry->pending == nullptr || entry->pending->nEntry == 0) return SQLITE_OK;
  ProllyMutMap* flushed = nullptr;
  int moved = 0;
  int rc = snapshotPendingForFlush(p, entry->tableNumber, &entry->pending, &flushed, &moved);
  if (rc != SQLITE_OK) return rc;
  // The old map now belongs to the savepoint level, so cursors must move to the fresh one before
  // new edits arrive.
  if (moved) attachToCursors(p, entry->tableNumber, entry->pending);
  ProllyMutator mutator{};
  mutator.store = &store->chunkStore;
  mutator.cache = &store->cache;
  mutator.root = entry->root;
  mutator.edits = flushed;
  mutator.keyFlags = entry->flags & (prolly::kTableIntKey | prolly::kTableBlobKey);
  rc = prollyMutateFlush(&mutator);
  if (rc != SQLITE_OK) return rc;
  // The root changes only after the flush has succeeded; a failure leaves the entry on its old
  // tree.
  entry->root = mutator.newRoot;
  // True when no savepoint level took the map. One that was taken must keep its edits for a
  // rollback.
  if (entry->pending == flushed) {
    if (keepMap) {
      prollyMutMapClear(flushed);
    } else {
      entry->pending = nullptr;
      // Cursors let go of the map before it is freed, or they would hold a dangling pointer.
      attachToCursors(p, entry->tableNumber, nullptr);
      catFreePendingMap(flushed);
    }
  }
  return SQLITE_OK;
}

int flushMutMap(ProllyBtCursor* cur) {
  ProllyBtree* p = cursorBtree(cur);
  TableEntry* entry = findTable(p, cur->iTable);
  if (entry == nullptr) return SQLITE_INTERNAL;
  int rc = flushPendingForTable(p, p->pStore, entry, 1);
  // Only this cursor's root is brought up to date here.
  if (rc == SQLITE_OK) cur->tree.root = entry->root;
  return rc;
}
