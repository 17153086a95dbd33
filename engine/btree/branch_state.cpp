/*
 * Turns a branch name into a BranchState and back: the refs give the hash of the branch's
 * working-set chunk, and the chunk's blob parses into the state. Edits load the state, change
 * fields in memory, put a new chunk and then point the branch at its hash. A loaded state is
 * handed to btreeClearBranchState once its fields have been used or stored.
 */
#include "btree/branch_state.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

int storeWithRebaseNames(ChunkStore* store, const char* branch, const BranchState& state, const char* name1,
                         const char* name2) {
  // Shallow copy that borrows both names just for the store call. It is never cleared, so the
  // caller still owns the names it passed and those inside its own state.
  BranchState copy = state;
  copy.rebaseName1 = const_cast<char*>(name1);
  copy.rebaseName2 = const_cast<char*>(name2);
  return btreeStoreWorkingSetBlob(store, branch, &copy);
}

int btreeLoadWorkingSetBlob(ChunkStore* store, const char* branch, BranchState* out) {
  // Zeroed ahead of every return, so a caller may read or clear the state even when no working set
  // is found.
  std::memset(out, 0, sizeof(*out));
  if (branch == nullptr || store->refs.branchCount == 0) return SQLITE_NOTFOUND;
  ProllyHash workingSet{};
  int rc = chunkStoreGetBranchWorkingSet(store, branch, &workingSet);
  if (rc != SQLITE_OK) return rc;
  if (prollyHashIsEmpty(&workingSet)) return SQLITE_NOTFOUND;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  rc = chunkStoreGet(store, &workingSet, &blob, &length);
  // The refs name it, so a missing blob is damage; not found means the branch has no working set.
  if (rc == SQLITE_NOTFOUND) return SQLITE_CORRUPT;
  if (rc != SQLITE_OK) return rc;
  rc = parseWorkingSetBlob(blob, length, out);
  sqlite3_free(blob);
  return rc;
}

int btreeStoreWorkingSetBlob(ChunkStore* store, const char* branch, const BranchState* state) {
  uint8_t blob[working_set::kSizeV5];
  int rc = btreeFillWorkingSetBlob(blob, state);
  if (rc != SQLITE_OK) return rc;
  ProllyHash hash{};
  // The chunk goes in before the refs change: if the put fails, the branch still points at its
  // previous working set.
  rc = chunkStorePut(store, blob, working_set::kSizeV5, &hash);
  if (rc != SQLITE_OK) return rc;
  ProllyHash existing{};
  // Just the result code matters here; the head found is not used.
  if (chunkStoreFindBranch(store, branch, &existing) == SQLITE_NOTFOUND) {
    rc = chunkStoreAddBranch(store, branch, &state->head);
    if (rc != SQLITE_OK) return rc;
  }
  return chunkStoreSetBranchWorkingSet(store, branch, &hash);
}

int btreeWriteWorkingState(ChunkStore* store, const char* branch, const ProllyHash* working,
                           const ProllyHash* head) {
  BranchState state;
  int rc = btreeLoadWorkingSetBlob(store, branch, &state);
  if (rc == SQLITE_NOTFOUND) {
    std::memset(&state, 0, sizeof(state));
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  state.working = *working;
  if (head != nullptr) {
    state.head = *head;
  } else {
    // A null head erases the recorded one instead of keeping it.
    std::memset(&state.head, 0, sizeof(state.head));
  }
  rc = btreeStoreWorkingSetBlob(store, branch, &state);
  btreeClearBranchState(&state);
  return rc;
}

int chunkStoreReadBranchWorkingCatalog(ChunkStore* store, const char* branch, ProllyHash* working,
                                       ProllyHash* head) {
  BranchState state;
  int rc = btreeLoadWorkingSetBlob(store, branch, &state);
  // Copied whatever the load returned: after SQLITE_NOTFOUND both outputs are zero hashes, so
  // callers must check the result code.
  if (working != nullptr) *working = state.working;
  if (head != nullptr) *head = state.head;
  btreeClearBranchState(&state);
  return rc;
}

int btreeClearRebaseMetadataOnBranch(ChunkStore* store, const char* branch) {
  if (branch == nullptr || branch[0] == '\0') return SQLITE_OK;
  BranchState state;
  int rc = btreeLoadWorkingSetBlob(store, branch, &state);
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  // Without this flag nothing is stored and the metadata stays; with it the whole rebase state is
  // reset, not just the flag.
  if (rc == SQLITE_OK && (state.rebaseState & working_set::kRebaseMetadataMoved)) {
    state.rebaseState = 0;
    std::memset(&state.rebaseCommit1, 0, sizeof(ProllyHash));
    std::memset(&state.rebaseCommit2, 0, sizeof(ProllyHash));
    // Null names go in through the copy, while this state keeps its own pointers for the clear
    // below to release.
    rc = storeWithRebaseNames(store, branch, state, nullptr, nullptr);
  }
  btreeClearBranchState(&state);
  return rc;
}

int vaskmereUpdateBranchWorkingState(sqlite3* db, const char* branch, const ProllyHash* working,
                                     const ProllyHash* head) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  return btreeWriteWorkingState(&p->pStore->chunkStore, branch, working, head);
}

int vaskmereWriteBranchCleanWorkingState(sqlite3* db, const char* branch, const ProllyHash* working,
                                         const ProllyHash* head) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_ERROR;
  // Starts from zero instead of the stored state, so any rebase metadata on the branch is dropped.
  BranchState state{};
  state.working = *working;
  if (head != nullptr) state.head = *head;
  return btreeStoreWorkingSetBlob(&p->pStore->chunkStore, branch, &state);
}
