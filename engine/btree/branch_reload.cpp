#include "btree/branch_reload.h"

#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/prolly_register.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// After a reload: the loaded state is what a rollback returns to, and this btree has seen it.
void adoptReloadedState(ProllyBtree* p, const ProllyHash& working) {
  p->committedCatalog = working;
  captureCommittedState(p);
  p->reloadNeeded = 0;
  p->knownGeneration = p->pStore->commitGeneration;
  p->knownReloads = p->pStore->chunkStore.reloadCount;
  if (p->pStore->pPager != nullptr) {
    p->pStore->pPager->dataVersion++;
  } else {
    p->dataVersionOffset++;
  }
}

int installStoredCatalog(ProllyBtree* p, const ProllyHash& catalog) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkReferencedResult(chunkStoreGet(&p->pStore->chunkStore, &catalog, &blob, &length));
  if (rc != SQLITE_OK) return rc;
  rc = deserializeCatalog(p, blob, length);
  sqlite3_free(blob);
  return rc;
}

struct BranchRefs {
  bool known = false;
  ProllyHash head{};
  ProllyHash workingSet{};
};

BranchRefs readBranchRefs(ChunkStore* store, const char* branch) {
  BranchRefs refs;
  refs.known = chunkStoreFindBranch(store, branch, &refs.head) == SQLITE_OK;
  if (refs.known) chunkStoreGetBranchWorkingSet(store, branch, &refs.workingSet);
  return refs;
}

// Whether the branch as stored has moved on from the head and working catalog this btree last
// loaded or committed.
int branchMovedOn(ProllyBtree* p, bool* moved) {
  *moved = false;
  BranchState state;
  int rc = btreeLoadBranchState(&p->pStore->chunkStore, sessionBranchName(p), 0, &state);
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  *moved = !(state.working == p->committedCatalog) ||
           (!prollyHashIsEmpty(&state.head) && !(state.head == p->session.head));
  btreeClearBranchState(&state);
  return SQLITE_OK;
}

// Whether the store reloaded from disk since this btree last looked and its branch moved on
// meanwhile. A collection, a backup or a command takes the writer lock outside this btree's
// transaction starts; the commits of other writers it adopts into the store leave no other trace
// here, and a write on the old view would replace them.
int branchMovedInReload(ProllyBtree* p, bool* moved) {
  *moved = false;
  const ChunkStore& store = p->pStore->chunkStore;
  const uint32_t reloads = store.reloadCount;
  if (p->knownReloads == reloads) return SQLITE_OK;
  // Refs that failed to load tell nothing about the branch: the reload reads them again.
  if (store.refsLoadFailed) {
    *moved = true;
    return SQLITE_OK;
  }
  const int rc = branchMovedOn(p, moved);
  if (rc == SQLITE_OK && !*moved) p->knownReloads = reloads;
  return rc;
}

}  // namespace

int btreeReloadBranchWorkingStateInto(ProllyBtree* p, int loadCatalog, ProllyHash* working) {
  ChunkStore* store = &p->pStore->chunkStore;
  if (store->refsLoadFailed) {
    int rc = chunkStoreReloadRefs(store);
    if (rc != SQLITE_OK) return rc;
    store->refsLoadFailed = false;
  }
  BranchState state;
  int rc = btreeLoadBranchState(store, sessionBranchName(p), 0, &state);
  if (rc != SQLITE_OK) return rc;
  if (loadCatalog && !prollyHashIsEmpty(&state.working) && !(p->committedCatalog == state.working)) {
    rc = installStoredCatalog(p, state.working);
    if (rc != SQLITE_OK) {
      btreeClearBranchState(&state);
      return rc;
    }
  }
  // A branch before its first commit loads no head; the session keeps the one it knows.
  if (!prollyHashIsEmpty(&state.head) || prollyHashIsEmpty(&p->session.head)) p->session.head = state.head;
  if (working != nullptr) *working = state.working;
  takeStoredWorkingState(&p->session, &state);
  btreeClearBranchState(&state);
  return SQLITE_OK;
}

int btreeRefreshSharedWorkingState(ProllyBtree* p) {
  if (p->session.readOnlyRevision) return SQLITE_OK;
  if (p->knownGeneration == p->pStore->commitGeneration) {
    bool moved = false;
    const int rc = branchMovedInReload(p, &moved);
    if (rc != SQLITE_OK || !moved) return rc;
    // Other btrees of this store have not seen the adopted commits either.
    p->pStore->commitGeneration = nextCommitGeneration(p->pStore->commitGeneration);
  }
  ProllyHash working{};
  int rc = btreeReloadBranchWorkingStateInto(p, 1, &working);
  if (rc != SQLITE_OK) return rc;
  adoptReloadedState(p, working);
  return SQLITE_OK;
}

int btreeRefreshFromDisk(ProllyBtree* p) {
  ChunkStore* store = &p->pStore->chunkStore;
  sqlite3* db = p->base.db;
  // With nothing open on the connection, nothing depends on the old view: look at the file.
  bool lift = db != nullptr && db->autoCommit && db->pSavepoint == nullptr && p->txnState == prolly::kTxnNone;
  bool pinned = store->refreshPinned;
  if (lift) store->refreshPinned = false;
  int changed = 0;
  // Most transactions find nothing new and end here; only a change makes the branch's state worth
  // noting to compare with.
  int rc = chunkStoreLookForChanges(store, &changed);
  if (rc != SQLITE_OK || !changed) {
    if (lift) store->refreshPinned = pinned;
    return rc;
  }
  const char* branch = sessionBranchName(p);
  BranchRefs before;
  uint32_t reloads = store->reloadCount;
  if (!p->session.readOnlyRevision) before = readBranchRefs(store, branch);
  rc = chunkStoreRefreshIfChanged(store, &changed);
  if (lift) store->refreshPinned = pinned;
  if (rc != SQLITE_OK) return rc;
  if (!changed || p->session.readOnlyRevision) return SQLITE_OK;
  if (before.known && store->reloadCount == reloads && !p->reloadNeeded) {
    BranchRefs after = readBranchRefs(store, branch);
    if (after.known && after.head == before.head && after.workingSet == before.workingSet) return SQLITE_OK;
  }
  ProllyHash working{};
  rc = btreeReloadBranchWorkingStateInto(p, 1, &working);
  if (rc != SQLITE_OK) {
    p->knownGeneration = p->pStore->commitGeneration - 1;
    return rc;
  }
  p->pStore->commitGeneration = nextCommitGeneration(p->pStore->commitGeneration);
  adoptReloadedState(p, working);
  return SQLITE_OK;
}

int btreeLockStoreWaiting(sqlite3* db, ChunkStore* store, int* changed) {
  for (;;) {
    const int rc = chunkStoreLockAndRefreshChanged(store, changed);
    if (rc != SQLITE_BUSY || db == nullptr || sqlite3InvokeBusyHandler(&db->busyHandler) == 0) return rc;
  }
}

int btreeReloadIfBehind(ProllyBtree* p, bool adopted) {
  ProllyStore* store = p->pStore;
  const bool behind = adopted || store->commitGeneration != p->knownGeneration || p->reloadNeeded ||
                      (prollyHashIsEmpty(&p->committedCatalog) && p->catalog.count >= 2);
  if (!behind) return SQLITE_OK;
  ProllyHash working{};
  const int rc = btreeReloadBranchWorkingStateInto(p, 1, &working);
  if (rc != SQLITE_OK) return rc;
  p->committedCatalog = working;
  p->reloadNeeded = 0;
  p->knownGeneration = store->commitGeneration;
  p->knownReloads = store->chunkStore.reloadCount;
  return SQLITE_OK;
}

int btreeLockAndCatchUp(ProllyBtree* p) {
  ProllyStore* store = p->pStore;
  if (p->session.readOnlyRevision || (store->flags & prolly::kStoreReadOnly)) return SQLITE_READONLY;
  int changed = 0;
  int rc = btreeLockStoreWaiting(store->db, &store->chunkStore, &changed);
  if (rc != SQLITE_OK) return rc;
  // Other connections of this process share the store: they must notice what it adopted.
  if (changed) store->commitGeneration = nextCommitGeneration(store->commitGeneration);
  // The store may have adopted other writers' commits before (a refresh outside a transaction),
  // so whether this btree is behind cannot be told from this lock alone: the branch tells.
  if (store->pCursor == nullptr && p->txnState != prolly::kTxnWrite) {
    bool moved = changed != 0;
    if (!moved) rc = branchMovedOn(p, &moved);
    if (rc == SQLITE_OK) rc = btreeReloadIfBehind(p, moved);
    if (rc == SQLITE_OK) captureCommittedState(p);
  }
  if (rc == SQLITE_OK && p->seedPending) rc = prollyBtreeSeedIfNeeded(p);
  if (rc != SQLITE_OK) chunkStoreUnlock(&store->chunkStore);
  return rc;
}
