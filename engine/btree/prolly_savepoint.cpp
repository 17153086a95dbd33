// The savepoint stack of a versioned btree: opening levels, capturing the catalog into a level and
// freeing levels. Rolling back to and releasing levels belong to the transaction code.
#include <cstring>

#include "btree/array_growth.h"
#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

// Bounds for the handle's array of savepoint levels, enforced when pushSavepoint grows it.
constexpr int32_t kFirstLevelCapacity = 8;
constexpr int32_t kMaxLevelCapacity = 8388607;

// Frees only what captureSavepointTables made; detached maps and sequences stay. The pointers and
// counts are reset, so a second call does nothing.
void freeCapturedTables(ProllySavepoint* level) {
  for (int32_t i = 0; i < level->capturedCount; i++) {
    if (level->capturedTables != nullptr) sqlite3_free(level->capturedTables[i].name);
    if (level->tables != nullptr) catFreePendingMap(level->tables[i].map);
  }
  sqlite3_free(level->capturedTables);
  sqlite3_free(level->tables);
  level->capturedTables = nullptr;
  level->tables = nullptr;
  level->capturedCount = 0;
  level->hasTables = 0;
  level->captured = 0;
}

}  // namespace

void freeSavepointTables(ProllySavepoint* level) {
  freeCapturedTables(level);
  for (int32_t i = 0; i < level->detachedCount; i++) catFreePendingMap(level->detached[i].map);
  sqlite3_free(level->detached);
  sqlite3_free(level->rebaseBranch1);
  sqlite3_free(level->rebaseBranch2);
  chunkStoreFreeSequences(&level->sequences);
  // Zeroing the level lets it be freed again or reused without touching old pointers.
  std::memset(level, 0, sizeof(*level));
}

void freeAllSavepoints(ProllyBtree* p) {
  for (int32_t i = 0; i < p->savepointCount; i++) freeSavepointTables(&p->savepoints[i]);
  // The array and its capacity stay for the next transaction.
  p->savepointCount = 0;
}

// Records each table's root, flags and name so that the level can be restored, in catalog order,
// on which the binary search in levelHasRecord depends. A level that is already captured is left
// as it is, so the first capture stands.
int captureSavepointTables(ProllyBtree* p, ProllySavepoint* level) {
  if (level->captured) return SQLITE_OK;
  freeCapturedTables(level);
  int32_t count = p->catalog.count;
  if (count > 0) {
    level->capturedTables =
        static_cast<SavedTableEntry*>(sqlite3_malloc64(sizeof(SavedTableEntry) * static_cast<size_t>(count)));
    level->tables =
        static_cast<SavedPendingMap*>(sqlite3_malloc64(sizeof(SavedPendingMap) * static_cast<size_t>(count)));
    if (level->capturedTables == nullptr || level->tables == nullptr) {
      freeCapturedTables(level);
      return SQLITE_NOMEM;
    }
    for (int32_t i = 0; i < count; i++) {
      const TableEntry& entry = p->catalog.entries[i];
      SavedTableEntry& saved = level->capturedTables[i];
      saved.tableNumber = entry.tableNumber;
      saved.root = entry.root;
      saved.schemaHash = entry.schemaHash;
      saved.flags = entry.flags;
      saved.tableRootKnown = entry.tableRootKnown;
      saved.tableRoot = entry.tableRoot;
      saved.name = copyOwnedString(entry.name);
      level->tables[i] = SavedPendingMap{entry.tableNumber, nullptr};
      // The count rises before the name is checked, so cleanup covers exactly the entries filled
      // so far. If the second of three names fails, the count is 2: the first name is freed and
      // the second is null.
      level->capturedCount = i + 1;
      // A table may have no name; only a missing copy of an existing name means memory ran out.
      if (entry.name != nullptr && saved.name == nullptr) {
        freeCapturedTables(level);
        return SQLITE_NOMEM;
      }
    }
  }
  level->hasTables = count > 0;
  // Set for an empty catalog too, which tells a level captured with no tables from one not
  // captured yet.
  level->captured = 1;
  return SQLITE_OK;
}

int pushSavepoint(ProllyBtree* p, int statement) {
  int rc = growForOneMore(p->savepoints, p->savepointCount, p->savepointCapacity, kFirstLevelCapacity,
                           kMaxLevelCapacity);
  if (rc != SQLITE_OK) return rc;
  // Taken after the growth, which can move the array.
  ProllySavepoint* level = &p->savepoints[p->savepointCount];
  std::memset(level, 0, sizeof(*level));
  level->statement = statement ? 1 : 0;
  level->schemaChanged = p->schemaChanged;
  level->schemaTableWritten = p->schemaTableWritten;
  level->rebaseBranch1 = copyOwnedString(p->session.rebaseBranch1);
  level->rebaseBranch2 = copyOwnedString(p->session.rebaseBranch2);
  if ((p->session.rebaseBranch1 != nullptr && level->rebaseBranch1 == nullptr) ||
      (p->session.rebaseBranch2 != nullptr && level->rebaseBranch2 == nullptr)) {
    freeSavepointTables(level);
    return SQLITE_NOMEM;
  }
  level->nextTable = p->iNextTable;
  level->largestRoot = p->meta[prolly::kMetaLargestRoot];
  level->work = p->session.work;
  std::memcpy(level->meta, p->meta, sizeof(level->meta));
  // Copying every table for each statement would be costly, so statement levels wait until a flush
  // or capturePendingStatementLevels needs the capture.
  if (!statement) {
    rc = captureSavepointTables(p, level);
    if (rc != SQLITE_OK) {
      freeSavepointTables(level);
      return rc;
    }
  }
  // Counted only once complete, so a failed push leaves the stack as it was. Existing pending maps
  // are then marked with the new depth.
  p->savepointCount++;
  for (int32_t i = 0; i < p->catalog.count; i++) {
    ProllyMutMap* map = p->catalog.entries[i].pending;
    if (map != nullptr) map->savepointLevel = p->savepointCount;
  }
  return SQLITE_OK;
}

// Opens levels until there are as many as SQLite has savepoints and statement transactions; it
// does not remove any. With nSavepoint 2, nStatement 1 and one level open, it pushes index 1 as a
// savepoint and index 2 as a statement, since 2 >= nSavepoint.
int alignSavepoints(ProllyBtree* p) {
  sqlite3* db = p->base.db;
  if (db == nullptr || p->txnState != prolly::kTxnWrite || db->nVtabSavepointCall > 0) return SQLITE_OK;
  while (db->nSavepoint + db->nStatement > p->savepointCount) {
    int rc = pushSavepoint(p, p->savepointCount >= db->nSavepoint);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Call before the sequences change: every level without a copy is given the current values as its
// own.
int keepSequencesForRollbacks(ProllyBtree* p) {
  const ChunkStore* store = &p->pStore->chunkStore;
  int rc = SQLITE_OK;
  if (!p->sequencesAtBeginKept) {
    rc = chunkStoreCopySequences(store, &p->sequencesAtBegin);
    p->sequencesAtBeginKept = rc == SQLITE_OK;
  }
  if (rc == SQLITE_OK) rc = alignSavepoints(p);
  // Runs from the innermost level and stops at the first that has a copy. With levels 0 and 1 done
  // and 2 and 3 new, it fills 3, then 2, and stops at 1.
  for (int32_t i = p->savepointCount - 1; rc == SQLITE_OK && i >= 0 && !p->savepoints[i].sequencesKept; --i) {
    ProllySavepoint* level = &p->savepoints[i];
    rc = chunkStoreCopySequences(store, &level->sequences);
    level->sequencesKept = rc == SQLITE_OK;
  }
  return rc;
}

// Captures the statement levels that pushSavepoint left open. It has to run before table roots
// change, or the levels would record the changed ones.
int capturePendingStatementLevels(ProllyBtree* p) {
  for (int32_t i = 0; i < p->savepointCount; i++) {
    ProllySavepoint* level = &p->savepoints[i];
    if (!level->statement || level->captured) continue;
    int rc = captureSavepointTables(p, level);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// A null or stock handle has no levels of this kind and gets SQLITE_OK.
extern "C" int vaskmereBtreeCaptureStatement(Btree* handle) {
  if (handle == nullptr || handle->pOps != &prollyBtreeOps) return SQLITE_OK;
  return capturePendingStatementLevels(prollyBtreeOf(handle));
}
