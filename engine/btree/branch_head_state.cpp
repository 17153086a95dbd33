/*
 * Works out which catalog a branch stands on, and stores rebase metadata with it. The stored
 * working state is used while it still matches the branch's head commit; otherwise the catalog of
 * that commit takes its place. Hashes of all zeros stand for "none" throughout.
 */
#include "btree/branch_state.h"

#include <cstring>

#include "chunkstore/refs/refs_operations.h"
#include "objects/commit_object.h"

namespace {

// The branch's head commit; an empty hash when the branch does not exist.
ProllyHash branchHead(ChunkStore* store, const char* branch) {
  ProllyHash head{};
  if (chunkStoreFindBranch(store, branch, &head) != SQLITE_OK) std::memset(&head, 0, sizeof(head));
  return head;
}

}  // namespace

// Either output may be null. Both are zeroed first, so a failure leaves empty hashes rather than
// old values.
int btreeLoadBranchHeadCatalog(ChunkStore* store, const char* branch, ProllyHash* catalog, ProllyHash* head) {
  if (catalog != nullptr) std::memset(catalog, 0, sizeof(*catalog));
  if (head != nullptr) std::memset(head, 0, sizeof(*head));
  if (store == nullptr || branch == nullptr) return SQLITE_ERROR;
  if (store->refs.branchCount == 0) return SQLITE_NOTFOUND;
  ProllyHash commitHash{};
  int rc = chunkStoreFindBranch(store, branch, &commitHash);
  if (rc != SQLITE_OK) return rc;
  VaskmereCommit commit;
  rc = vaskmereLoadCommitFromStore(store, &commitHash, &commit);
  // The refs name it, so a missing head is damage; not found means no such branch.
  if (rc == SQLITE_NOTFOUND) return SQLITE_CORRUPT;
  if (rc != SQLITE_OK) return rc;
  // The catalog hash is copied out before the commit is cleared.
  if (catalog != nullptr) *catalog = commit.catalog;
  if (head != nullptr) *head = commitHash;
  vaskmereCommitClear(&commit);
  return SQLITE_OK;
}

// Any lookup failure in branchHead counts as having no head, so a branch without one can still
// load: it gets an empty head and SQLITE_OK. acceptWithoutHead keeps a stored state in that case
// even though its recorded head differs.
int btreeLoadBranchState(ChunkStore* store, const char* branch, int acceptWithoutHead, BranchState* out) {
  std::memset(out, 0, sizeof(*out));
  ProllyHash head = branchHead(store, branch);
  int rc = btreeLoadWorkingSetBlob(store, branch, out);
  if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) {
    btreeClearBranchState(out);
    return rc;
  }
  if (rc == SQLITE_NOTFOUND) {
    btreeClearBranchState(out);
  } else if (!(out->head == head) && !(acceptWithoutHead && prollyHashIsEmpty(&head))) {
    // Recorded against another head: the branch moved since, so the stored state is stale.
    btreeClearBranchState(out);
  } else if (!prollyHashIsEmpty(&out->working)) {
    // Changes something only when acceptWithoutHead let a different head through; the result then
    // reports the current, empty head.
    out->head = head;
    return SQLITE_OK;
  }
  // Reached when nothing was stored, when the state was stale, or when it matched but had no
  // working catalog. In the last case its other fields are kept and only working is filled in.
  if (!prollyHashIsEmpty(&head)) {
    rc = btreeLoadBranchHeadCatalog(store, branch, &out->working, nullptr);
    if (rc != SQLITE_OK) {
      btreeClearBranchState(out);
      return rc;
    }
  }
  out->head = head;
  return SQLITE_OK;
}

int btreePutRebaseMetadataOnBranch(ChunkStore* store, const char* branch, uint8_t rebaseState,
                                   const ProllyHash* rebaseCommit1, const ProllyHash* rebaseCommit2,
                                   const char* rebaseName1, const char* rebaseName2) {
  if (branch == nullptr || branch[0] == '\0') return SQLITE_OK;
  BranchState state;
  int rc = btreeLoadWorkingSetBlob(store, branch, &state);
  // Without a stored state, one is started from the head commit, so the metadata is saved beside a
  // real catalog and head. Unlike btreeLoadBranchState, a stored state is taken here without
  // comparing its head.
  if (rc == SQLITE_NOTFOUND) {
    std::memset(&state, 0, sizeof(state));
    rc = btreeLoadBranchHeadCatalog(store, branch, &state.working, &state.head);
  }
  if (rc != SQLITE_OK) {
    btreeClearBranchState(&state);
    return rc;
  }
  state.rebaseState = rebaseState;
  // Both commits are reset first, so passing null erases the earlier value instead of keeping it.
  std::memset(&state.rebaseCommit1, 0, sizeof(ProllyHash));
  std::memset(&state.rebaseCommit2, 0, sizeof(ProllyHash));
  if (rebaseCommit1 != nullptr) state.rebaseCommit1 = *rebaseCommit1;
  if (rebaseCommit2 != nullptr) state.rebaseCommit2 = *rebaseCommit2;
  rc = storeWithRebaseNames(store, branch, state, rebaseName1, rebaseName2);
  btreeClearBranchState(&state);
  return rc;
}
