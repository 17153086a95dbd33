/*
 * Keeps the session's constraint violations as one blob in the chunk store, named by a hash in the
 * session's working state. Every change loads the whole set, edits it in memory, stores a new blob
 * and then installs its hash; a set without rows installs the zero hash instead. A batch, opened
 * by Begin and closed by End, holds the set on the btree so that many appends and clears cost at
 * most one rewrite. Until End, loads still return the stored set and not the batch's changes.
 */
#include "merge/violations_store.h"

#include <cstring>
#include <new>

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "merge/conflict_rowid.h"
#include "merge/conflicts_store.h"
#include "merge/stored_tables_load.h"

// The set being edited between Begin and End. The append counter and the cleared flag tell End
// whether anything changed and a rewrite is needed.
struct ViolationBatch {
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  int64_t appended = 0;
  bool cleared = false;
};

namespace {

// The versioned main btree with its store, or null.
ProllyBtree* versionedMain(sqlite3* db) {
  ProllyBtree* p = db != nullptr ? mainProllyBtree(db) : nullptr;
  return p != nullptr && p->pStore != nullptr ? p : nullptr;
}

int fetchBlob(sqlite3* db, ChunkStore* store, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  ProllyBtree* p = versionedMain(db);
  // A zero hash means no violations are recorded: the result is a null blob and SQLITE_OK, and the
  // store is not needed.
  if (p == nullptr || prollyHashIsEmpty(&p->session.work.violations)) return SQLITE_OK;
  if (store == nullptr) return SQLITE_ERROR;
  const ProllyHash hash = p->session.work.violations;
  return chunkStoreGet(store, &hash, blob, length);
}

bool named(const char* name, const char* const* names, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    // Matches names without regard to ASCII case, as SQL does for table names, and skips null list
    // entries.
    if (names[i] != nullptr && sqlite3_stricmp(name, names[i]) == 0) return true;
  }
  return false;
}

// Drops the entries named in the list (all for a count of 0), keeping the others in order; true
// when one went.
bool dropTables(ViolationTable* tables, int32_t* count, const char* const* names, int32_t nameCount) {
  int32_t kept = 0;
  for (int32_t i = 0; i < *count; i++) {
    if (nameCount == 0 || named(tables[i].name, names, nameCount)) {
      freeViolationTable(&tables[i]);
    } else {
      // Compacts in place; kept never exceeds i, so only slots already handled are overwritten.
      // Dropping b from a, b, c moves c to slot 1 and gives a count of 2; slot 2 still holds the
      // old pointers but lies outside the count and must not be freed.
      tables[kept++] = tables[i];
    }
  }
  const bool dropped = kept != *count;
  *count = kept;
  return dropped;
}

}  // namespace

int loadAllViolations(sqlite3* db, ChunkStore* store, ViolationTable** tables, int32_t* count) {
  return loadStoredTables(db, store, fetchBlob, deserializeAllViolations, tables, count);
}

int loadViolationTable(sqlite3* db, ChunkStore* store, const char* table, ViolationTable* out, int* found) {
  *out = ViolationTable{};
  *found = 0;
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  const int rc = loadAllViolations(db, store, &tables, &count);
  if (rc != SQLITE_OK) return rc;
  for (int32_t i = 0; i < count; i++) {
    if (!*found && std::strcmp(tables[i].name, table) == 0) {
      *out = tables[i];
      // Ownership moves to the caller, so the slot is zeroed to keep the free below from releasing
      // the same buffers.
      tables[i] = ViolationTable{};
      *found = 1;
    }
  }
  freeViolationTables(tables, count);
  return SQLITE_OK;
}

int storeUpdatedViolations(sqlite3* db, ChunkStore* store, const ViolationTable* tables, int32_t count) {
  int64_t rows = 0;
  for (int32_t i = 0; i < count; i++) rows += tables[i].rowCount;
  ProllyHash hash{};
  // Entries without rows do not count as violations: if no row is left, nothing is stored and the
  // hash stays zero.
  if (rows > 0 && count > 0) {
    uint8_t* blob = nullptr;
    int32_t length = 0;
    int rc = encodeViolationsBlob(tables, count, &blob, &length);
    if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, &hash);
    sqlite3_free(blob);
    // Returning before the install leaves the session pointing at its previous set when encoding
    // or storing fails.
    if (rc != SQLITE_OK) return rc;
  }
  return vaskmereInstallSessionViolations(db, &hash);
}

int vaskmereAppendConstraintViolation(sqlite3* db, const char* table, uint8_t type, int64_t intKey,
                                      const uint8_t* key, int32_t keyLength, const uint8_t* record,
                                      int32_t recordLength, const char* info) {
  ProllyBtree* p = versionedMain(db);
  if (p == nullptr || table == nullptr) return SQLITE_ERROR;
  // In a batch the row is only added in memory. Without one, each call loads and rewrites the
  // whole set, so the cost of n single appends grows with the square of n.
  if (ViolationBatch* batch = p->violationBatch) {
    const int rc = cvAppendRow(&batch->tables, &batch->count, table, type, intKey, key, keyLength, record,
                               recordLength, info);
    if (rc == SQLITE_OK) batch->appended++;
    return rc;
  }
  ChunkStore* store = &p->pStore->chunkStore;
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  int rc = loadAllViolations(db, store, &tables, &count);
  if (rc == SQLITE_OK) rc = cvAppendRow(&tables, &count, table, type, intKey, key, keyLength, record, recordLength, info);
  if (rc == SQLITE_OK) rc = storeUpdatedViolations(db, store, tables, count);
  freeViolationTables(tables, count);
  return rc;
}

int vaskmereClearConstraintViolationsForTables(sqlite3* db, const char* const* names, int32_t count) {
  ProllyBtree* p = versionedMain(db);
  // An empty list clears nothing here. The test is needed because dropTables takes a count of 0 as
  // all tables, which is what the batch version does with it.
  if (p == nullptr || count < 1) return SQLITE_OK;
  ChunkStore* store = &p->pStore->chunkStore;
  ViolationTable* tables = nullptr;
  int32_t tableCount = 0;
  int rc = loadAllViolations(db, store, &tables, &tableCount);
  if (rc == SQLITE_OK && dropTables(tables, &tableCount, names, count)) {
    rc = storeUpdatedViolations(db, store, tables, tableCount);
  }
  freeViolationTables(tables, tableCount);
  return rc;
}

int vaskmereConstraintViolationBatchBegin(sqlite3* db) {
  ProllyBtree* p = versionedMain(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (p->violationBatch != nullptr) return SQLITE_MISUSE;
  void* memory = sqlite3_malloc(sizeof(ViolationBatch));
  if (memory == nullptr) return SQLITE_NOMEM;
  auto* batch = new (memory) ViolationBatch();
  // The batch starts from the stored set, since End replaces the stored set as a whole and would
  // otherwise lose the earlier violations.
  const int rc = loadAllViolations(db, &p->pStore->chunkStore, &batch->tables, &batch->count);
  if (rc != SQLITE_OK) {
    batch->~ViolationBatch();
    sqlite3_free(batch);
    return rc;
  }
  // Attached only after the load succeeded, so a failed Begin leaves no batch open.
  p->violationBatch = batch;
  return SQLITE_OK;
}

int vaskmereConstraintViolationBatchClear(sqlite3* db, const char* const* names, int32_t count) {
  ProllyBtree* p = versionedMain(db);
  if (p == nullptr || p->violationBatch == nullptr) return SQLITE_MISUSE;
  ViolationBatch* batch = p->violationBatch;
  if (dropTables(batch->tables, &batch->count, names, count)) batch->cleared = true;
  return SQLITE_OK;
}

// Closes the batch, writing it only when store is nonzero and something changed; with 0 the
// changes are discarded. Without an open batch it does nothing and returns SQLITE_OK, so cleanup
// code can call it unconditionally.
int vaskmereConstraintViolationBatchEnd(sqlite3* db, int store) {
  ProllyBtree* p = versionedMain(db);
  if (p == nullptr || p->violationBatch == nullptr) return SQLITE_OK;
  ViolationBatch* batch = p->violationBatch;
  // Detached before the write, so the batch is closed and freed even when storing fails.
  p->violationBatch = nullptr;
  int rc = SQLITE_OK;
  if (store && (batch->appended > 0 || batch->cleared)) {
    rc = storeUpdatedViolations(db, &p->pStore->chunkStore, batch->tables, batch->count);
  }
  freeViolationTables(batch->tables, batch->count);
  // The struct was built by placement new in sqlite3_malloc memory, so it is destroyed explicitly
  // and released with sqlite3_free, not delete.
  batch->~ViolationBatch();
  sqlite3_free(batch);
  return rc;
}

int removeViolationRowFromCatalog(sqlite3* db, ChunkStore* store, const char* table, int64_t rowid) {
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  int rc = loadAllViolations(db, store, &tables, &count);
  if (rc != SQLITE_OK || count == 0) return rc;
  bool removed = false;
  for (int32_t t = 0; t < count && !removed; t++) {
    ViolationTable& entry = tables[t];
    if (std::strcmp(entry.name, table) != 0) continue;
    for (int32_t r = 0; r < entry.rowCount; r++) {
      // The rowid is computed from the row, not stored, so rows are compared one by one and the
      // first match goes. Without a match nothing is written and the result is SQLITE_OK.
      if (cvrViolationRowid(entry.rows[r]) != rowid) continue;
      freeViolationRow(&entry.rows[r]);
      // The row's buffers are freed first because the move overwrites its pointers. Removing index
      // 1 of 3 rows shifts 3 - 1 - 1 = 1 row down.
      std::memmove(&entry.rows[r], &entry.rows[r + 1], sizeof(ViolationRow) * (entry.rowCount - r - 1));
      entry.rowCount--;
      removed = true;
      break;
    }
    if (removed && entry.rowCount == 0) {
      freeViolationTable(&entry);
      std::memmove(&tables[t], &tables[t + 1], sizeof(ViolationTable) * (count - t - 1));
      count--;
    }
    // cvAppendRow keeps one entry per exact name, so no later entry needs a look.
    break;
  }
  if (removed) rc = storeUpdatedViolations(db, store, tables, count);
  freeViolationTables(tables, count);
  return rc;
}
