/*
 * Walks the session's stored conflicts and reports the tables in schema conflict, which are those
 * stored with a row count of zero. The yes-or-no check runs the same walk with a callback that
 * stops it at the first hit.
 */
#include "vc/schema_conflicts.h"

#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/conflicts_blob.h"

namespace {

int noteFirst(void* found, const char*) {
  *static_cast<bool*>(found) = true;
  // Non-zero ends the walk; one table is enough for the answer.
  return 1;
}

}  // namespace

// The whole blob is parsed before the first callback, so a malformed blob reports nothing.
int vaskmereForEachSchemaConflict(sqlite3* db, int (*callback)(void*, const char*), void* context) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_OK;
  ProllyHash conflicts{};
  vaskmereGetSessionConflictsCatalog(db, &conflicts);
  if (prollyHashIsEmpty(&conflicts)) return SQLITE_OK;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkStoreGet(&p->pStore->chunkStore, &conflicts, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  rc = deserializeAllConflicts(blob, length, &tables, &count);
  sqlite3_free(blob);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; i++) {
    if (tables[i].rowCount == 0) rc = callback(context, tables[i].name);
  }
  // Freed only after the loop, because the callbacks receive names held in these tables.
  freeConflictTables(tables, count);
  return rc;
}

int vaskmereSessionHasSchemaConflicts(sqlite3* db) {
  bool found = false;
  // The result code is dropped because it is also non-zero on a hit; only the flag decides.
  vaskmereForEachSchemaConflict(db, noteFirst, &found);
  return found ? 1 : 0;
}
