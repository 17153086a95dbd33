// Committing a write transaction of a versioned btree: every table's pending edits become tree
// chunks, then the catalog, then the branch's working set, then the refs, and the chunk store
// commit makes all of it durable at once.
#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_transaction.h"
#include "btree/table_stream.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "prolly/cursor.h"

namespace {

// The blob and the scratch catalog a commit builds; freed unless adopted.
struct CommitArtifacts {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ProllyHash hash{};
  TableCatalog scratch{};
  uint32_t scratchNextTable = 0;
  uint32_t scratchMeta[prolly::kMetaCount] = {};
  bool scratchParsed = false;

  ~CommitArtifacts() {
    sqlite3_free(blob);
    catFree(&scratch);
  }
};

int flushAllTables(ProllyBtree* p, ProllyStore* store) {
  for (int32_t i = 0; i < p->catalog.count; i++) {
    int rc = flushPendingForTable(p, store, &p->catalog.entries[i], 0);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int storeCatalogAndWorkingSet(ProllyBtree* p, ProllyStore* store, CommitArtifacts& out) {
  store->commitInProgress = 1;
  int rc = serializeCatalogForCommit(p, &out.blob, &out.length);
  store->commitInProgress = 0;
  if (rc != SQLITE_OK) return rc;
  ChunkStore* chunks = &store->chunkStore;
  rc = chunkStorePut(chunks, out.blob, out.length, &out.hash);
  if (rc != SQLITE_OK) return rc;
  BranchState state = sessionBranchState(p, out.hash);
  rc = btreeStoreWorkingSetBlob(chunks, sessionBranchName(p), &state);
  if (rc != SQLITE_OK) return rc;
  return chunkStoreSerializeRefs(chunks);
}

// A schema change: the committed catalog is read back from the blob (the serializer may have
// renumbered tables), and cursors on the old numbering cannot continue.
int prepareSchemaChange(ProllyBtree* p, ProllyStore* store, CommitArtifacts& out) {
  std::memcpy(out.scratchMeta, p->meta, sizeof(out.scratchMeta));
  int rc = catalogBlobInstall(out.blob, out.length, &out.scratch, &out.scratchNextTable, out.scratchMeta);
  if (rc != SQLITE_OK) return rc;
  out.scratchParsed = true;
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) != p) {
      tripCursor(cur, SQLITE_ABORT);
      continue;
    }
    if (cur->eState == prolly::kCursorValid && saveCursorPosition(cur) != SQLITE_OK) tripCursor(cur, SQLITE_ABORT);
    dropCursorPendingMap(cur);
  }
  return SQLITE_OK;
}

void adoptReloadedCatalog(ProllyBtree* p, CommitArtifacts& artifacts) {
  if (!artifacts.scratchParsed) return;
  uint32_t schemaVersion = p->meta[prolly::kMetaSchemaVersion];
  catFree(&p->catalog);
  p->catalog = artifacts.scratch;
  artifacts.scratch = TableCatalog{};
  p->iNextTable = artifacts.scratchNextTable;
  std::memcpy(p->meta, artifacts.scratchMeta, sizeof(p->meta));
  p->meta[prolly::kMetaSchemaVersion] = schemaVersion;
  for (ProllyBtCursor* cur = p->pStore->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) == p && cur->eState == prolly::kCursorRequireSeek && findTable(p, cur->iTable) == nullptr) {
      tripCursor(cur, SQLITE_ABORT);
    }
  }
  clearSchemaObject(p);
  if (p->base.db != nullptr) {
    sqlite3ExpirePreparedStatements(p->base.db, 1);
    sqlite3ResetAllSchemasOfConnection(p->base.db);
  }
}

// Steps that changed only memory and the uncommitted store are undone; the btree stays in its write
// transaction for SQLite's rollback.
int abortBeforeCommit(ProllyStore* store, int rc) {
  chunkStoreRollback(&store->chunkStore);
  return rc;
}

int commitFailed(ProllyBtree* p, ProllyStore* store, int rc) {
  for (ProllyBtCursor* cur = store->pCursor; cur != nullptr; cur = cur->pNext) {
    if (cursorBtree(cur) == p) dropCursorPendingMap(cur);
  }
  if (restoreFromCommitted(p) != SQLITE_OK) {
    forgetCommittedState(p);
  } else {
    invalidateCursors(store, 0, rc);
  }
  discardConnectionSchemas(p);
  chunkStoreRollback(&store->chunkStore);
  endTransaction(p);
  return rc;
}

// The transaction left the store as its last commit left it: no chunk to write, the same refs.
// Committing it again would only append an empty batch and sync the file, which a transaction that
// merely read inside a command's write transaction (a nested statement ends it) must not cost.
bool nothingToMakeDurable(const ChunkStore& chunks) {
  return chunks.file != nullptr && chunks.fileEnd > 0 && !chunks.readOnly && !chunks.moved && !chunks.logDamaged &&
         !chunks.notAStore && chunkStoreHoldsNothingUncommitted(&chunks);
}

int commitPhaseTwoWrite(ProllyBtree* p, ProllyStore* store) {
  int rc = flushAllTables(p, store);
  if (rc != SQLITE_OK) return abortBeforeCommit(store, rc);
  CommitArtifacts artifacts;
  rc = storeCatalogAndWorkingSet(p, store, artifacts);
  if (rc == SQLITE_OK && p->schemaChanged) rc = prepareSchemaChange(p, store, artifacts);
  if (rc != SQLITE_OK) return abortBeforeCommit(store, rc);
  // Unresolved conflicts are committed like any other state: a commit that reports success keeps
  // its changes across a close or a crash.
  if (!nothingToMakeDurable(store->chunkStore)) rc = chunkStoreCommit(&store->chunkStore);
  if (rc != SQLITE_OK) return commitFailed(p, store, rc);
  p->committedCatalog = artifacts.hash;
  captureCommittedState(p);
  store->commitGeneration = nextCommitGeneration(store->commitGeneration);
  p->knownGeneration = store->commitGeneration;
  if (store->pPager != nullptr) store->pPager->dataVersion++;
  p->dataVersionOffset--;
  if (p->schemaChanged) adoptReloadedCatalog(p, artifacts);
  endTransaction(p);
  sqlite3_free(p->catalogBlob);
  p->catalogBlob = artifacts.blob;
  p->catalogBlobLength = artifacts.length;
  p->catalogBlobHash = artifacts.hash;
  artifacts.blob = nullptr;
  return SQLITE_OK;
}

}  // namespace

const char* const kUnresolvedConflictsRefusal = "cannot merge: unresolved conflicts cannot be committed";

bool prollyBtreeCommitBringsInConflicts(const ProllyBtree* p) {
  const sqlite3* db = p->base.db;
  if (p->txnState != prolly::kTxnWrite || p->pStore->commitInProgress) return false;
  if (db != nullptr && db->nVdbeExec > 1) return false;
  // Conflicts the file already holds are resolved a few rows at a time, each statement committing
  // what it settled.
  return !prollyHashIsEmpty(&p->session.work.conflicts) && prollyHashIsEmpty(&p->committedWork.conflicts);
}

int prollyBtreeCommitPhaseOne(Btree* handle, const char* zSuperJrnl) {
  (void)zSuperJrnl;
  ProllyBtree* p = prollyBtreeOf(handle);
  sqlite3* db = p->base.db;
  if (p->txnState != prolly::kTxnWrite || p->pStore->commitInProgress) return SQLITE_OK;
  int rc = settleTableStream(p);
  if (rc != SQLITE_OK) return rc;
  if (!prollyBtreeCommitBringsInConflicts(p)) return SQLITE_OK;
  if (db != nullptr) sqlite3ErrorWithMsg(db, SQLITE_CONSTRAINT, kUnresolvedConflictsRefusal);
  return SQLITE_CONSTRAINT;
}

int prollyBtreeCommitPhaseTwo(Btree* handle, int bCleanup) {
  (void)bCleanup;
  ProllyBtree* p = prollyBtreeOf(handle);
  ProllyStore* store = p->pStore;
  if (store->commitInProgress) return SQLITE_OK;
  if (p->txnState == prolly::kTxnWrite) return commitPhaseTwoWrite(p, store);
  endTransaction(p);
  return SQLITE_OK;
}

int prollyBtreeCommit(Btree* handle) {
  int rc = handle->pOps->CommitPhaseOne(handle, nullptr);
  if (rc == SQLITE_OK) rc = handle->pOps->CommitPhaseTwo(handle, 0);
  return rc;
}
