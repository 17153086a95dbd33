/*
 * Runs a change of refs as all or nothing. The store is locked and refreshed, a snapshot of its
 * in-memory refs is taken, and then expectations, mutation, conflict check, serialization and
 * commit follow, each only if the one before succeeded. The connection-level entry finds the store
 * behind the main database and supplies the check that reads stored working sets.
 */
#include "vc/refs_transaction.h"

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/disk_state.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc/branch_head.h"

namespace {

int checkExpectations(ChunkStore* store, const VaskmereRefsExpectation* expectations, int count) {
  for (int i = 0; i < count; ++i) {
    ProllyHash tip{};
    int found = 0;
    // The tip is read from disk and not from the in-memory refs, so it shows what other writers
    // have committed.
    const int rc = chunkStoreReadDiskBranchTip(store, expectations[i].branch, &tip, &found);
    if (rc != SQLITE_OK) return rc;
    const ProllyHash* expected = expectations[i].tip;
    // A null tip demands absence: a branch found on disk then fails with SQLITE_BUSY. With a tip
    // given, both a missing branch and a different tip fail.
    const bool holds = expected != nullptr ? found && tip == *expected : !found;
    if (!holds) return SQLITE_BUSY;
  }
  return SQLITE_OK;
}

int refuseConflictedWorkingSets(ChunkStore* store, VaskmereWorkingSetConflicts workingSetConflicts) {
  // Goes through the in-memory branches as the mutation left them, so a branch it added is checked
  // and one it removed is not.
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    bool hasConflicts = false;
    const int rc = workingSetConflicts(store, store->refs.branches[i], &hasConflicts);
    if (rc != SQLITE_OK) return rc;
    if (hasConflicts) return SQLITE_CONSTRAINT;
  }
  return SQLITE_OK;
}

// A branch's stored working set holds unresolved conflicts; a branch without one holds none.
int storedWorkingSetConflicts(ChunkStore* store, const ChunkStoreBranch& branch, bool* hasConflicts) {
  *hasConflicts = false;
  BranchState state;
  int rc = btreeLoadWorkingSetBlob(store, branch.name, &state);
  if (rc == SQLITE_OK) *hasConflicts = !prollyHashIsEmpty(&state.conflicts);
  // Runs whether or not the load succeeded, and only after the conflicts hash has been read from
  // the state.
  btreeClearBranchState(&state);
  return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

}  // namespace

int vaskmereMutateRefsExpectedOnStore(sqlite3* db, ChunkStore* store, const VaskmereRefsExpectation* expectations,
                                      int count, VaskmereRefsMutation mutation, void* context,
                                      VaskmereWorkingSetConflicts workingSetConflicts) {
  if (store == nullptr || mutation == nullptr || workingSetConflicts == nullptr || count < 0 ||
      (count > 0 && expectations == nullptr)) {
    return SQLITE_MISUSE;
  }
  int rc = vaskmereLockAndRefreshForRefs(store, db);
  if (rc != SQLITE_OK) return rc;
  ChunkStoreRefsSnapshot snapshot{};
  // Taken before the mutation can touch anything. If it fails there is nothing to restore, so only
  // the lock has to be given back.
  rc = chunkStoreSnapshotRefs(store, &snapshot);
  if (rc != SQLITE_OK) {
    chunkStoreUnlock(store);
    return rc;
  }
  // Checked under the lock that is held until after the commit, so no other writer can move a tip
  // between the check and the commit.
  rc = checkExpectations(store, expectations, count);
  if (rc == SQLITE_OK) rc = mutation(db, store, context);
  if (rc == SQLITE_OK) rc = refuseConflictedWorkingSets(store, workingSetConflicts);
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  if (rc == SQLITE_OK) {
    chunkStoreDiscardRefsSnapshot(store, &snapshot);
  } else {
    // Restores before unlocking, so the abandoned edits are gone from the in-memory refs by the
    // time the lock is released.
    chunkStoreRestoreRefsSnapshot(store, &snapshot);
  }
  chunkStoreUnlock(store);
  return rc;
}

int vaskmereMutateRefsExpected(sqlite3* db, const VaskmereRefsExpectation* expectations, int count,
                               VaskmereRefsMutation mutation, void* context) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || mutation == nullptr || count < 0 || (count > 0 && expectations == nullptr)) {
    return SQLITE_MISUSE;
  }
  if (p->session.readOnlyRevision) return SQLITE_READONLY;
  return vaskmereMutateRefsExpectedOnStore(db, &p->pStore->chunkStore, expectations, count, mutation, context,
                                           storedWorkingSetConflicts);
}
