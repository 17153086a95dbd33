// The session's stored side: reading the branch's working set into the session, the conflicts
// catalog as other connections see it, and the hashes a session keeps reachable.
#include <cstring>

#include "btree/branch_state.h"
#include "btree/kept_hashes.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_local_edits.h"

namespace {

bool outsideAnyTransaction(sqlite3* db) {
  // The last test catches a statement running in autocommit: it holds a read or write transaction
  // on main although no BEGIN or SAVEPOINT was issued.
  return db->autoCommit && db->pSavepoint == nullptr && sqlite3_txn_state(db, "main") == SQLITE_TXN_NONE;
}

}  // namespace

int vaskmereLoadWorkingSet(sqlite3* db, const char* branch) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  BranchState state;
  int rc = btreeLoadWorkingSetBlob(&p->pStore->chunkStore, branch, &state);
  // A branch without a stored working set is no error: the state is taken over as after a
  // successful load, and the call answers SQLITE_OK.
  if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) {
    // The stored fields read as cleared; the session keeps its rebase names.
    ProllyWorkingState& work = p->session.work;
    // This flag is not part of the stored branch state, so a failed load says nothing about it and
    // the reset has to carry it across.
    uint8_t pendingReplay = work.pendingReplay;
    work = ProllyWorkingState{};
    work.pendingReplay = pendingReplay;
    btreeClearBranchState(&state);
    return rc;
  }
  takeStoredWorkingState(&p->session, &state);
  return SQLITE_OK;
}

void vaskmereGetSessionConflictsCatalog(sqlite3* db, ProllyHash* conflicts) {
  // Cleared first, so a missing btree or a failed load reads as no conflicts.
  std::memset(conflicts, 0, sizeof(*conflicts));
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return;
  // A transaction has to see its own changes to the field, which may not be stored yet.
  if (!outsideAnyTransaction(db)) {
    *conflicts = p->session.work.conflicts;
    return;
  }
  // Another connection may have resolved or recorded conflicts since this one last looked.
  ChunkStore* store = &p->pStore->chunkStore;
  // The refresh is best effort: if the lock cannot be had, the answer comes from the refs already
  // in memory.
  if (chunkStoreLockAndRefreshChanged(store, nullptr) == SQLITE_OK) {
    chunkStoreForceRefresh(store);
    chunkStoreUnlock(store);
  }
  BranchState state;
  if (btreeLoadWorkingSetBlob(store, sessionBranchName(p), &state) == SQLITE_OK && state.mergeFlag) {
    *conflicts = state.conflicts;
  }
  btreeClearBranchState(&state);
}

int vaskmereSeedSessionHashes(sqlite3* db, ChunkStore* store, int (*callback)(void*, const ProllyHash*),
                              void* context) {
  if (db == nullptr || store == nullptr || callback == nullptr) return SQLITE_OK;
  for (int i = 0; i < db->nDb; i++) {
    Btree* handle = db->aDb[i].pBt;
    if (handle == nullptr || handle->pOps != &prollyBtreeOps) continue;
    ProllyBtree* p = prollyBtreeOf(handle);
    // Attached databases count as well as main, but only those using this very store object.
    if (p->pStore == nullptr || &p->pStore->chunkStore != store) continue;
    const ProllyWorkingState& work = p->session.work;
    const ProllyHash* sessionHashes[] = {&p->session.head, &work.staged,        &work.mergeCommit, &work.conflicts,
                                         &work.rebaseCommit1, &work.rebaseCommit2, &work.violations};
    for (const ProllyHash* hash : sessionHashes) {
      // Empty hashes are passed on too, such as the merge commit after a merge state was cleared,
      // so the callback has to accept them.
      int rc = callback(context, hash);
      if (rc != 0) return rc;
    }
    for (int32_t t = 0; t < p->catalog.count; t++) {
      int rc = callback(context, &p->catalog.entries[t].root);
      if (rc != 0) return rc;
    }
  }
  // Reached only if no callback stopped the walk, and even when no database matched the store.
  return ProllyKeptHashes::forEach(db, store, callback, context);
}
