#include "vc/txn_state.h"

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

// The refs as of the save, unless another writer committed since: then the refs on disk win.
int restoreRefs(ChunkStore* store, const VaskmereTxnState& state) {
  if (!(store->committedRootHash == state.durableRefsRoot)) {
    store->rootHash = store->committedRootHash;
  } else {
    store->rootHash = state.refsRoot;
  }
  if (prollyHashIsEmpty(&store->rootHash)) {
    chunkStoreClearRefs(store);
    return SQLITE_OK;
  }
  return chunkStoreReloadRefs(store);
}

}  // namespace

int vaskmereSaveTxnState(sqlite3* db, VaskmereTxnState* state) {
  *state = VaskmereTxnState{};
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  const ChunkStore& store = p->pStore->chunkStore;
  const ProllySession& session = p->session;
  VaskmereTxnState saved{};
  saved.refsRoot = store.rootHash;
  saved.durableRefsRoot = store.committedRootHash;
  saved.head = session.head;
  saved.staged = session.work.staged;
  saved.mergeCommit = session.work.mergeCommit;
  saved.conflicts = session.work.conflicts;
  saved.violations = session.work.violations;
  saved.merging = session.work.mergeActive;
  saved.committed = p->committedCatalog;
  saved.branch = copyOwnedString(sessionBranchName(p));
  if (saved.branch == nullptr) return SQLITE_NOMEM;
  const int rc = vaskmereFlushBtreeCatalogToHash(p, &saved.working);
  if (rc != SQLITE_OK) {
    vaskmereTxnStateClear(&saved);
    return rc;
  }
  *state = saved;
  return SQLITE_OK;
}

int vaskmereRestoreTxnState(sqlite3* db, const VaskmereTxnState* state) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  ChunkStore* store = &p->pStore->chunkStore;
  const bool othersCommitted = !(store->committedRootHash == state->durableRefsRoot);
  int rc = restoreRefs(store, *state);
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, &state->working);
  // A command that caught up with other writers loaded their catalog: put back the one the saved
  // tables came from, or a reload would take those tables for the newer ones and keep them.
  if (rc == SQLITE_OK) p->committedCatalog = state->committed;
  if (rc == SQLITE_OK && state->branch != nullptr) rc = vaskmereSetSessionBranch(db, state->branch);
  if (rc == SQLITE_OK) rc = vaskmereRestoreTxnSessionFields(db, state);
  // The refs are the disk's but the session is as it was: without this the next transaction would
  // find nothing new and go on from a head the branch has left, so every retry would fail again.
  if (othersCommitted) p->knownGeneration = p->pStore->commitGeneration - 1;
  return rc;
}

int vaskmereRestoreTxnSessionFields(sqlite3* db, const VaskmereTxnState* state) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  p->session.head = state->head;
  int rc = vaskmereSetSessionStaged(db, &state->staged);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionMergeState(db, state->merging, &state->mergeCommit, &state->conflicts);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionConstraintViolationsCatalog(db, &state->violations);
  return rc;
}

int vaskmereRestoreTxnStateOnFailure(sqlite3* db, VaskmereTxnState* state, int rc) {
  const int restored = vaskmereRestoreTxnState(db, state);
  vaskmereTxnStateClear(state);
  return restored != SQLITE_OK ? restored : rc;
}

void vaskmereTxnStateClear(VaskmereTxnState* state) {
  sqlite3_free(state->branch);
  *state = VaskmereTxnState{};
}

VaskmereKeptTxnState::VaskmereKeptTxnState(sqlite3* db, const ChunkStore* store, const VaskmereTxnState& state)
    : hashes_{state.refsRoot, state.durableRefsRoot, state.head,       state.staged,
              state.mergeCommit, state.conflicts,    state.violations, state.working},
      kept_(db, store, hashes_, kCount) {}
