// Beginning transactions on a versioned btree. Readers take no lock and see the store as of their
// start; a writer holds the store's writer lock until its transaction ends and refuses to write
// over a commit it has not seen (SQLITE_BUSY_SNAPSHOT).
#include "btree/branch_reload.h"
#include "btree/pager_shim.h"
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_register.h"
#include "btree/prolly_transaction.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refresh/path_look.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

int schemaVersionOut(const ProllyBtree* p, int* pSchemaVersion) {
  if (pSchemaVersion != nullptr) *pSchemaVersion = static_cast<int>(p->meta[prolly::kMetaSchemaVersion]);
  return SQLITE_OK;
}

bool branchWasDeleted(ProllyBtree* p) {
  ChunkStore* store = &p->pStore->chunkStore;
  if (prollyHashIsEmpty(&p->session.head) || p->session.readOnlyRevision || store->refs.branchCount == 0) {
    return false;
  }
  ProllyHash head{};
  return chunkStoreFindBranch(store, sessionBranchName(p), &head) == SQLITE_NOTFOUND;
}

// In exclusive locking mode the store keeps the writer lock from the first transaction on, as SQLite
// keeps its file lock: no other connection or process can commit or replace the file meanwhile, so
// transactions need not look at it. Back in normal mode the lock goes at the next transaction start.
// A lock that cannot be had (another connection holds it, a directory without write access leaves
// no lock file) leaves this one a lockless reader, as in normal mode.
int settleKeptLock(ProllyBtree* p) {
  ProllyStore* store = p->pStore;
  ChunkStore* chunks = &store->chunkStore;
  const bool exclusive = store->pPager != nullptr && store->pPager->lockingMode == PAGER_LOCKINGMODE_EXCLUSIVE;
  if (!exclusive) {
    chunkStoreReleaseKeptLock(chunks);
    return SQLITE_OK;
  }
  if (chunks->lockKept || p->session.readOnlyRevision || (store->flags & prolly::kStoreReadOnly) ||
      chunks->readOnly || p->txnState != prolly::kTxnNone) {
    return SQLITE_OK;
  }
  int changed = 0;
  const int rc = chunkStoreKeepLock(chunks, &changed);
  if (rc != SQLITE_OK) return rc == SQLITE_NOMEM ? rc : SQLITE_OK;
  // Taking the lock adopted other writers' commits into the store; the btree reloads from it.
  if (changed) store->commitGeneration = nextCommitGeneration(store->commitGeneration);
  return SQLITE_OK;
}

int beginRead(ProllyBtree* p, int* pSchemaVersion) {
  int rc = settleKeptLock(p);
  if (rc == SQLITE_OK) rc = btreeRefreshFromDisk(p);
  if (rc == SQLITE_OK) rc = btreeRefreshSharedWorkingState(p);
  if (rc != SQLITE_OK) return rc;
  if (p->txnState == prolly::kTxnNone) p->txnState = prolly::kTxnRead;
  return schemaVersionOut(p, pSchemaVersion);
}

int beginWrite(ProllyBtree* p, bool upgrade, int* pSchemaVersion) {
  ProllyStore* store = p->pStore;
  ChunkStore* chunks = &store->chunkStore;
  if (p->session.readOnlyRevision || (store->flags & prolly::kStoreReadOnly)) return SQLITE_READONLY;
  int changed = 0;
  int rc = btreeLockStoreWaiting(store->db, chunks, &changed);
  if (rc != SQLITE_OK) return rc;
  if (upgrade) {
    int external = 0;
    rc = chunkStoreDetectExternalChanges(chunks, &external, nullptr);
    if (rc == SQLITE_OK && (external || changed)) rc = SQLITE_BUSY_SNAPSHOT;
    if (rc != SQLITE_OK) {
      chunkStoreUnlock(chunks);
      return rc;
    }
  }
  rc = btreeReloadIfBehind(p, upgrade || changed);
  if (rc != SQLITE_OK) {
    chunkStoreUnlock(chunks);
    return rc;
  }
  if (p->seedPending) rc = prollyBtreeSeedIfNeeded(p);
  if (rc != SQLITE_OK) {
    chunkStoreUnlock(chunks);
    return rc;
  }
  captureCommittedState(p);
  if (branchWasDeleted(p)) {
    chunkStoreUnlock(chunks);
    return SQLITE_BUSY_SNAPSHOT;
  }
  uint8_t previous = p->txnState;
  p->txnState = prolly::kTxnWrite;
  sqlite3* db = p->base.db;
  while (db != nullptr && p->savepointCount < db->nSavepoint) {
    rc = pushSavepoint(p, 0);
    if (rc != SQLITE_OK) {
      freeAllSavepoints(p);
      p->txnState = previous;
      chunkStoreUnlock(chunks);
      return rc;
    }
  }
  return schemaVersionOut(p, pSchemaVersion);
}

}  // namespace

int prollyBtreeBeginTrans(Btree* handle, int wrflag, int* pSchemaVersion) {
  ProllyBtree* p = prollyBtreeOf(handle);
  schemaVersionOut(p, pSchemaVersion);
  if (p->pStore->chunkStore.notAStore) return SQLITE_NOTADB;
  if (p->txnState == prolly::kTxnWrite) return SQLITE_OK;
  sqlite3* db = p->base.db;
  if (wrflag == 0) {
    if (p->txnState == prolly::kTxnRead) {
      // A read transaction left over in autocommit mode is stale: look at the store afresh.
      if (db == nullptr || !db->autoCommit || db->pSavepoint != nullptr) return SQLITE_OK;
      p->txnState = prolly::kTxnNone;
    }
    return beginRead(p, pSchemaVersion);
  }
  bool upgrade = p->txnState == prolly::kTxnRead;
  int rc = settleKeptLock(p);
  if (rc != SQLITE_OK) return rc;
  if (upgrade) {
    // The read began with the btree in line with its store (knownReloads). A command since then may
    // have taken the writer lock and adopted other writers' commits into the store: writing now
    // would write over what the transaction read from the older state.
    if (p->pStore->commitGeneration != p->knownGeneration ||
        p->pStore->chunkStore.reloadCount != p->knownReloads) {
      return SQLITE_BUSY_SNAPSHOT;
    }
  } else {
    rc = btreeRefreshSharedWorkingState(p);
    if (rc != SQLITE_OK) return rc;
  }
  return beginWrite(p, upgrade, pSchemaVersion);
}

int prollyBtreeBeginStmt(Btree* handle, int iStatement) {
  ProllyBtree* p = prollyBtreeOf(handle);
  if (p->txnState != prolly::kTxnWrite) return SQLITE_ERROR;
  sqlite3* db = p->base.db;
  while (p->savepointCount < iStatement) {
    int rc = pushSavepoint(p, db == nullptr || p->savepointCount >= db->nSavepoint);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}
