/*
 * Answers whether a branch has uncommitted work: the session's own branch goes to the live
 * uncommitted-change test, any other has its stored catalog hashes compared with its head
 * commit's.
 */
#include "vc/branch_dirty.h"

#include <cstring>

#include "btree/branch_state.h"
#include "btree/prolly_btree.h"
#include "objects/commit_object.h"
#include "vc/uncommitted_changes.h"

int vaskmereStoredBranchIsDirty(ChunkStore* store, const ChunkStoreBranch& branch, bool* dirty) {
  *dirty = false;
  if (prollyHashIsEmpty(&branch.workingSetHash)) return SQLITE_OK;
  BranchState state{};
  int rc = btreeLoadWorkingSetBlob(store, branch.name, &state);
  // The hashes are copied out before the state is cleared, and the load's code is tested only
  // afterwards, so the error path clears it too.
  const ProllyHash working = state.working;
  const ProllyHash staged = state.staged;
  const ProllyHash recordedHead = state.head;
  btreeClearBranchState(&state);
  if (rc != SQLITE_OK) return rc;
  // An all-zero hash records nothing on that side and cannot make the branch dirty: all-zero
  // working with staged equal to the head's catalog gives false.
  const bool hasWorking = !prollyHashIsEmpty(&working);
  const bool hasStaged = !prollyHashIsEmpty(&staged);
  if (prollyHashIsEmpty(&branch.commitHash)) {
    *dirty = hasWorking || hasStaged;
    return SQLITE_OK;
  }
  // Recorded against another head: the branch moved since, and loading it drops that state.
  if (!(recordedHead == branch.commitHash)) return SQLITE_OK;
  VaskmereCommit commit{};
  rc = vaskmereLoadCommitFromStore(store, &branch.commitHash, &commit);
  const ProllyHash catalog = commit.catalog;
  vaskmereCommitClear(&commit);
  if (rc != SQLITE_OK) return rc;
  *dirty = (hasWorking && !(working == catalog)) || (hasStaged && !(staged == catalog));
  return SQLITE_OK;
}

int vaskmereBranchIsDirty(sqlite3* db, const ChunkStoreBranch& branch, bool* dirty) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  if (std::strcmp(branch.name, sessionBranchName(p)) != 0) {
    return vaskmereStoredBranchIsDirty(&p->pStore->chunkStore, branch, dirty);
  }
  int changed = 0;
  const int rc = vaskmereHasUncommittedChanges(db, &changed);
  *dirty = changed != 0;
  return rc;
}
