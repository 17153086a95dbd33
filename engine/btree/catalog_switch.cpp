// Replacing a connection's working tables wholesale.
#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_serializer.h"
#include "btree/catalog_switch.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

// The 0 expires statements at once instead of letting running ones finish first. Dropping the
// parsed schemas makes the next prepare read them again from the current tables.
void expireStatementsAndSchemas(sqlite3* db) {
  sqlite3ExpirePreparedStatements(db, 0);
  sqlite3ResetAllSchemasOfConnection(db);
}

namespace {

// On success the caller owns the blob and releases it with sqlite3_free.
int readCatalogBlob(ProllyBtree* p, const ProllyHash& catalog, uint8_t** blob, int32_t* length) {
  return chunkReferencedResult(chunkStoreGet(&p->pStore->chunkStore, &catalog, blob, length));
}

// The session fields a hard reset must put back when it fails.
struct StagedAndMerge {
  ProllyHash staged;
  uint8_t mergeActive;
  ProllyHash mergeCommit;
  ProllyHash conflicts;

  // Copies by value, so the snapshot survives later changes to the working state. It has to be
  // taken before a new catalog is installed.
  explicit StagedAndMerge(const ProllyWorkingState& work)
      : staged(work.staged), mergeActive(work.mergeActive), mergeCommit(work.mergeCommit), conflicts(work.conflicts) {}

  void restore(ProllyWorkingState* work) const {
    work->staged = staged;
    work->mergeActive = mergeActive;
    work->mergeCommit = mergeCommit;
    work->conflicts = conflicts;
  }
};

// Writes the target as the branch's working catalog with no recorded head, and commits the store
// unless the caller commits it with more.
int persistResetTarget(ProllyBtree* p, const ProllyHash& target, HardResetCommit commit) {
  ChunkStore* store = &p->pStore->chunkStore;
  // The order matters: the working state is written first, the refs are serialized with it, and
  // only then may the store be committed. With kByCaller the first two steps still run, so the
  // caller's commit includes the reset.
  int rc = btreeWriteWorkingState(store, sessionBranchName(p), &target, nullptr);
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK && commit == HardResetCommit::kNow) rc = chunkStoreCommit(store);
  return rc;
}

}  // namespace

void announceCatalogChange(ProllyBtree* p) {
  // Even the same identity must look new to statements prepared against the old tables.
  p->meta[prolly::kMetaSchemaVersion] += 1;
  // With a pager, its shared counter goes up and this handle's offset goes down, so their sum
  // stays the same here: 7 + 0 becomes 8 - 1. A handle whose offset did not move sees 8. Without a
  // pager there is only the offset to raise.
  if (p->pStore->pPager != nullptr) {
    p->pStore->pPager->dataVersion++;
    p->dataVersionOffset--;
  } else {
    p->dataVersionOffset++;
  }
  // Without a connection there are no statements to expire, so only the btree's own parsed schema
  // is released, through its callback.
  if (p->base.db != nullptr) {
    expireStatementsAndSchemas(p->base.db);
  } else if (p->pSchema != nullptr && p->xFreeSchema != nullptr) {
    p->xFreeSchema(p->pSchema);
  }
}

int vaskmereSwitchCatalog(sqlite3* db, const ProllyHash* catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (catalog == nullptr || prollyHashIsEmpty(catalog)) return SQLITE_OK;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  // The blob is read before any cursor is tripped, so a catalog that cannot be read leaves the
  // cursors and the working tables alone.
  int rc = readCatalogBlob(p, *catalog, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  // Open cursors refer to the tables about to be replaced. They must be tripped before the new
  // catalog goes in, and report SQLITE_ABORT instead of reading on.
  invalidateCursors(p->pStore, 0, SQLITE_ABORT);
  rc = deserializeCatalog(p, blob, length);
  sqlite3_free(blob);
  if (rc != SQLITE_OK) return rc;
  announceCatalogChange(p);
  return SQLITE_OK;
}

int vaskmereStoreEmptyCatalog(sqlite3* db, ProllyHash* catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  // The single entry is the schema table with an empty root. Every field is constant, so each call
  // produces the same catalog.
  CatalogEntryRecord schemaTable{catalog_blob::kSchemaTableNumber, prolly::kTableIntKey, ProllyHash{}, ProllyHash{},
                                 "catalog", "sqlite_master", ""};
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = catalogBlobWrite(&schemaTable, 1, 0, 0, &blob, &length);
  if (rc != SQLITE_OK) return rc;
  rc = chunkStorePut(&p->pStore->chunkStore, blob, length, catalog);
  sqlite3_free(blob);
  return rc;
}

int vaskmereHardReset(sqlite3* db, const ProllyHash* catalog, HardResetCommit commit) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (catalog == nullptr || prollyHashIsEmpty(catalog)) return SQLITE_OK;
  uint8_t* undo = nullptr;
  int32_t undoLength = 0;
  // Flushing and serializing first gives an undo blob that includes pending edits. Without it, a
  // failure further down could not bring the replaced tables back.
  int rc = vaskmereFlushAndSerializeBtreeCatalog(p, &undo, &undoLength);
  if (rc != SQLITE_OK) return rc;
  uint8_t* target = nullptr;
  int32_t targetLength = 0;
  // The target is also loaded before anything changes, so on failure here only the undo buffer has
  // to be released.
  rc = readCatalogBlob(p, *catalog, &target, &targetLength);
  if (rc != SQLITE_OK) {
    sqlite3_free(undo);
    return rc;
  }
  StagedAndMerge saved(p->session.work);
  invalidateCursors(p->pStore, 0, SQLITE_ABORT);
  rc = deserializeCatalog(p, target, targetLength);
  sqlite3_free(target);
  if (rc != SQLITE_OK) {
    catFree(&p->catalog);
    deserializeCatalog(p, undo, undoLength);
    saved.restore(&p->session.work);
    sqlite3_free(undo);
    return rc;
  }
  // Announced before the reset is stored, so a failure in storing it needs a second announcement
  // once the old tables are back.
  announceCatalogChange(p);
  p->session.work.staged = *catalog;
  rc = persistResetTarget(p, *catalog, commit);
  if (rc != SQLITE_OK) {
    catFree(&p->catalog);
    if (deserializeCatalog(p, undo, undoLength) == SQLITE_OK) {
      saved.restore(&p->session.work);
      announceCatalogChange(p);
    }
    chunkStoreRollback(&p->pStore->chunkStore);
  } else {
    // The target is stored: a later statement that fails must roll back to it, not to the tables
    // it replaced.
    p->committedCatalog = *catalog;
  }
  sqlite3_free(undo);
  return rc;
}

int vaskmereVacuumResetCurrentBranch(sqlite3* db, int databaseIndex, char** errorMessage) {
  // Frees any earlier message before setting the new one, so *errorMessage must be null or come
  // from SQLite's allocator. The code is handed back, which lets callers return fail(...)
  // directly.
  auto fail = [errorMessage](int rc, const char* message) {
    sqlite3_free(*errorMessage);
    *errorMessage = sqlite3_mprintf("%s", message);
    return rc;
  };
  if (db == nullptr || databaseIndex < 0 || databaseIndex >= db->nDb || db->aDb[databaseIndex].pBt == nullptr ||
      db->aDb[databaseIndex].pBt->pOps != &prollyBtreeOps) {
    return fail(SQLITE_ERROR, "unable to reset database");
  }
  Btree* handle = db->aDb[databaseIndex].pBt;
  ProllyBtree* p = prollyBtreeOf(handle);
  const BtreeOps* ops = handle->pOps;
  if (ops->IsReadonly(handle)) return fail(SQLITE_READONLY, "attempt to write a readonly database");
  // The three values are read while the old database is still there and written back after NewDb.
  u32 userVersion = ops->GetMeta(handle, prolly::kMetaUserVersion, nullptr);
  u32 applicationId = ops->GetMeta(handle, prolly::kMetaApplicationId, nullptr);
  u32 cacheSize = ops->GetMeta(handle, prolly::kMetaDefaultCacheSize, nullptr);
  if (prollyBtreeIsReadOnlyRevision(db->aDb[0].pBt)) return fail(SQLITE_READONLY, sqlite3ErrStr(SQLITE_READONLY));
  int rc = ops->BeginTrans(handle, 1, nullptr);
  if (rc != SQLITE_OK) return fail(rc, sqlite3ErrStr(rc));
  invalidateCursors(p->pStore, 0, SQLITE_ABORT);

  // The extra element keeps the request above zero bytes: sqlite3_malloc64(0) returns null, which
  // would look like running out of memory for an empty catalog.
  auto* numbers = static_cast<uint32_t*>(sqlite3_malloc64(sizeof(uint32_t) * size_t(p->catalog.count + 1)));
  if (numbers == nullptr) {
    ops->Rollback(handle, SQLITE_NOMEM, 0);
    return fail(SQLITE_NOMEM, "out of memory");
  }
  int32_t count = 0;
  // Table numbers are copied out first because dropping tables changes the catalog being walked.
  // Entries 1, 2 and 5 give the list 2, 5; table 1, the schema table, is left for NewDb.
  for (int32_t i = 0; i < p->catalog.count; i++) {
    if (p->catalog.entries[i].tableNumber != 1) numbers[count++] = p->catalog.entries[i].tableNumber;
  }
  for (int32_t i = 0; i < count && rc == SQLITE_OK; i++) {
    // Required by the DropTable signature but not read, since the collected numbers are used
    // unchanged.
    int moved = 0;
    rc = ops->DropTable(handle, static_cast<int>(numbers[i]), &moved);
  }
  sqlite3_free(numbers);
  if (rc == SQLITE_OK) {
    // Pending edits of the schema table describe the dropped tables and must not reach the new
    // one. Clearing the pointer keeps the freed map from being used again.
    if (TableEntry* schema = findTable(p, 1)) {
      catFreePendingMap(schema->pending);
      schema->pending = nullptr;
    }
    rc = ops->NewDb(handle);
  }
  if (rc == SQLITE_OK) rc = ops->UpdateMeta(handle, prolly::kMetaUserVersion, userVersion);
  if (rc == SQLITE_OK) rc = ops->UpdateMeta(handle, prolly::kMetaApplicationId, applicationId);
  if (rc == SQLITE_OK) rc = ops->UpdateMeta(handle, prolly::kMetaDefaultCacheSize, cacheSize);
  if (rc == SQLITE_OK) {
    // The cookie is read after NewDb and raised by one, for example 4 to 5, inside the same
    // transaction as the reset, so other connections can notice that their parsed schema is out of
    // date.
    u32 cookie = ops->GetMeta(handle, prolly::kMetaSchemaVersion, nullptr);
    rc = ops->UpdateMeta(handle, prolly::kMetaSchemaVersion, cookie + 1);
  }
  // A failed commit would otherwise keep the write transaction and its lock.
  if (rc == SQLITE_OK) rc = ops->Commit(handle);
  if (rc != SQLITE_OK) {
    ops->Rollback(handle, rc, 0);
    return fail(rc, sqlite3ErrStr(rc));
  }
  // Reached only after the commit, so statements and schemas are not thrown away for a reset that
  // was rolled back. *errorMessage is left untouched on success.
  expireStatementsAndSchemas(db);
  return SQLITE_OK;
}
