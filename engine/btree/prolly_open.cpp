// Opening a database: the kind decision, the stock open, the versioned open sequence (chunk store,
// node cache, pager shim, the branch or revision to show, its catalog) and the registration of the
// engine's SQL surface that follows every successful open.
#include <cstring>

#include "btree/branch_state.h"
#include "btree/btree_kind.h"
#include "btree/catalog_blob.h"
#include "btree/prolly_btree_slots.h"
#include "btree/prolly_register.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "objects/revision.h"

namespace {

// Written into the meta array of each newly opened versioned handle, before any stored catalog is
// installed.
constexpr uint32_t kOpenedFileFormat = 4;

// Frees what a versioned open made before the handle was bound, writing nothing to the file.
void discardUnbound(ProllyBtree* p, ProllyStore* store, bool storeOpen) {
  // The shim was created over the chunk store's file, so it goes before the chunk store is
  // discarded. Any part may be untouched here: both structs come zeroed from sqlite3MallocZero,
  // and storeOpen is false only when chunkStoreOpen itself failed.
  if (store->pPager != nullptr) pagerShimDestroy(store->pPager);
  prollyCacheFree(&store->cache);
  if (storeOpen) chunkStoreDiscard(&store->chunkStore);
  sqlite3_free(store);
  catFree(&p->catalog);
  freeSessionStrings(&p->session);
  sqlite3_free(p);
}

// The state the open shows: a branch's working state, or one commit read-only.
int loadOpenedState(ProllyBtree* p, const char* revision, BranchState* state, char** branch) {
  ChunkStore* chunks = &p->pStore->chunkStore;
  const char* branchName = nullptr;
  if (revision != nullptr) {
    ProllyHash commit{};
    ProllyHash catalog{};
    uint8_t isBranch = 0;
    int rc = vaskmereResolveOpenRevision(chunks, revision, &commit, &catalog, &isBranch);
    // Running out of memory keeps its own code. Any other failure to resolve the name becomes
    // SQLITE_ERROR with a message that quotes the revision.
    if (rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) return rc;
    if (rc != SQLITE_OK) {
      sqlite3ErrorWithMsg(p->base.db, SQLITE_ERROR, "unable to select branch \"%s\"", revision);
      return SQLITE_ERROR;
    }
    // A revision that is not a branch has no working state of its own, so working and staged both
    // take the commit's catalog and the session becomes read-only. A branch name falls through and
    // is loaded below like the default branch.
    if (!isBranch) {
      std::memset(state, 0, sizeof(*state));
      state->working = catalog;
      state->staged = catalog;
      state->head = commit;
      p->session.readOnlyRevision = 1;
    }
    branchName = revision;
  }
  if (!p->session.readOnlyRevision) {
    // Without a revision the store's recorded default branch is used, and the built-in name only
    // when the refs record none.
    if (branchName == nullptr) branchName = chunks->refs.defaultBranch;
    if (branchName == nullptr) branchName = prolly::kDefaultBranchName;
    int rc = btreeLoadBranchState(chunks, branchName, 1, state);
    if (rc != SQLITE_OK) return rc;
  }
  if (branchName == nullptr) {
    branchName = chunks->refs.defaultBranch != nullptr ? chunks->refs.defaultBranch : prolly::kDefaultBranchName;
  }
  *branch = copyOwnedString(branchName);
  // The name is a copy that the caller owns until it is stored in the session. The caller clears
  // the state as well, also after an error.
  return *branch != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

// Reads the working catalog's chunk and rebuilds the handle's table list from it. An empty hash
// means nothing has been stored yet; the catalog then stays empty and openVersioned adds the
// schema table itself.
int installOpenedCatalog(ProllyBtree* p, const BranchState& state) {
  if (prollyHashIsEmpty(&state.working)) return SQLITE_OK;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkReferencedResult(chunkStoreGet(&p->pStore->chunkStore, &state.working, &blob, &length));
  if (rc == SQLITE_OK) rc = deserializeCatalog(p, blob, length);
  sqlite3_free(blob);
  return rc;
}

// Builds the handle and its store in stages. Until pOps is set, each failure is undone by
// discardUnbound; after that the handle is complete and has to go through prollyBtreeClose. *out
// is set only on success.
int openVersioned(sqlite3_vfs* vfs, const char* name, const char* revision, sqlite3* db, int vfsFlags,
                  ProllyBtree** out) {
  auto* p = static_cast<ProllyBtree*>(sqlite3MallocZero(sizeof(ProllyBtree)));
  auto* store = static_cast<ProllyStore*>(sqlite3MallocZero(sizeof(ProllyStore)));
  if (p == nullptr || store == nullptr) {
    sqlite3_free(p);
    sqlite3_free(store);
    return SQLITE_NOMEM;
  }
  p->pStore = store;
  p->base.db = db;
  int rc = chunkStoreOpen(&store->chunkStore, vfs, name, vfsFlags);
  if (rc != SQLITE_OK) {
    discardUnbound(p, store, false);
    return rc;
  }
  // The damage mark is held aside so that the loading below runs with it clear. It is put back
  // once the handle is bound, and it then keeps the open from seeding the store.
  bool logDamaged = store->chunkStore.logDamaged;
  store->chunkStore.logDamaged = false;
  rc = prollyCacheInit(&store->cache, prolly::kCacheCapacity, prolly::kCacheBuckets);
  if (rc == SQLITE_OK) {
    store->pPager = pagerShimCreate(vfs, name, store->chunkStore.file);
    if (store->pPager == nullptr) rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) {
    discardUnbound(p, store, true);
    return SQLITE_NOMEM;
  }
  store->pPager->pStore = store;
  store->db = db;
  store->pageSize = prolly::kDefaultPageSize;
  store->commitGeneration = 1;
  store->refCount = 1;
  if (store->chunkStore.readOnly) store->flags |= prolly::kStoreReadOnly;
  p->maxPageCount = prolly::kNoMaxPageCount;
  p->meta[prolly::kMetaFileFormat] = kOpenedFileFormat;
  p->meta[prolly::kMetaTextEncoding] = SQLITE_UTF8;

  BranchState state{};
  char* branch = nullptr;
  rc = loadOpenedState(p, revision, &state, &branch);
  if (rc == SQLITE_OK) rc = installOpenedCatalog(p, state);
  if (rc != SQLITE_OK) {
    btreeClearBranchState(&state);
    sqlite3_free(branch);
    discardUnbound(p, store, true);
    return rc;
  }
  // These lines read from state, so they come before btreeClearBranchState.
  p->session.head = state.head;
  p->committedCatalog = state.working;
  takeStoredWorkingState(&p->session, &state);
  btreeClearBranchState(&state);
  // With no stored tables, numbering starts at 2, the same value a rollback to an empty catalog
  // uses.
  if (p->catalog.count == 0) p->iNextTable = 2;
  if (findTable(p, catalog_blob::kSchemaTableNumber) == nullptr &&
      catAdd(&p->catalog, catalog_blob::kSchemaTableNumber, prolly::kTableIntKey) == nullptr) {
    sqlite3_free(branch);
    discardUnbound(p, store, true);
    return SQLITE_NOMEM;
  }
  // A rollback returns to what is captured here, so the catalog, meta values and session must
  // already be filled in.
  captureCommittedState(p);
  p->base.pOps = &prollyBtreeOps;
  p->txnState = prolly::kTxnNone;
  p->knownGeneration = store->commitGeneration;
  // The session owns the branch name from here on; the error paths above had to free it
  // themselves.
  p->session.branchName = branch;
  if (prollyHashIsEmpty(&p->session.head)) chunkStoreFindBranch(&store->chunkStore, branch, &p->session.head);
  store->chunkStore.logDamaged = logDamaged;

  // A main btree that is already present means this open is for a further database, which is
  // seeded here, and a failed seed fails the open. The main database is seeded later, by
  // registerVaskmereFunctionsAfterOpen.
  bool attached = db != nullptr && db->nDb > 0 && db->aDb[0].pBt != nullptr;
  if (attached && !p->session.readOnlyRevision && !logDamaged && !store->chunkStore.notAStore) {
    rc = prollyBtreeSeedIfNeeded(p);
    if (rc != SQLITE_OK) {
      prollyBtreeClose(&p->base);
      return rc;
    }
  }
  *out = p;
  return SQLITE_OK;
}

}  // namespace

// Picks the versioned or the stock implementation and returns either behind the same Btree
// pointer. *ppBtree stays null on every error.
int vaskmereBtreeOpen(sqlite3_vfs* vfs, const char* name, sqlite3* db, Btree** ppBtree, int flags, int vfsFlags) {
  *ppBtree = nullptr;
  BtreeKind kind;
  int rc = chooseBtreeKind(vfs, name, db, flags, vfsFlags, &kind);
  if (rc != SQLITE_OK) return rc;
  Btree* handle = nullptr;
  if (kind.versioned) {
    if (vfs == nullptr) vfs = sqlite3_vfs_find(nullptr);
    ProllyBtree* p = nullptr;
    rc = openVersioned(vfs, kind.filePart != nullptr ? kind.filePart : name, kind.revision, db, vfsFlags, &p);
    if (p != nullptr) {
      prollyStoreLimitNodeCache(p->pStore, name);
      handle = &p->base;
    }
  } else {
    rc = origBtreeVtOpen(vfs, name, db, &handle, flags, vfsFlags);
  }
  sqlite3_free(kind.filePart);
  if (rc != SQLITE_OK) return rc;
  *ppBtree = handle;
  // The handle is already stored in *ppBtree at this point, because the registration compares
  // db->aDb[0].pBt with it to tell a main database from an attached one.
  rc = registerVaskmereFunctionsAfterOpen(db, handle);
  if (rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) {
    *ppBtree = nullptr;
    // Closing through the handle's own method table works for both kinds of btree.
    handle->pOps->Close(handle);
    return rc;
  }
  return SQLITE_OK;
}
