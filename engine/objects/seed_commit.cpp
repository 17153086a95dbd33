#include "objects/seed_commit.h"

#include <cstring>

#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

// Whether the store's branches leave `branch` to be seeded: none at all, or only that one and
// without a head. SQLITE_OK with the answer, or a lookup error.
int needsSeed(ChunkStore* store, const char* branch, bool* needed) {
  *needed = false;
  if (store->refs.branchCount == 0) {
    *needed = true;
    return SQLITE_OK;
  }
  if (store->refs.branchCount > 1 || branch == nullptr) return SQLITE_OK;
  ProllyHash head{};
  const int rc = chunkStoreFindBranch(store, branch, &head);
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  if (rc == SQLITE_OK) *needed = prollyHashIsEmpty(&head) != 0;
  return rc;
}

// Stores the seed commit and points the branch at it. On failure the caller rolls the store back.
int writeSeed(ChunkStore* store, const VaskmereSessionAuthor& session, const char* branch, ProllyHash* commitHash) {
  VaskmereCommitRequest request{};
  request.message = kSeedCommitMessage;
  int rc = vaskmereCreateAndStoreCommitOnStore(store, session, request, commitHash);
  if (rc != SQLITE_OK) return rc;
  if (store->refs.branchCount == 0) {
    rc = chunkStoreAddBranch(store, branch, commitHash);
    if (rc == SQLITE_OK) rc = chunkStoreSetDefaultBranch(store, branch);
  } else {
    rc = chunkStoreUpdateBranch(store, branch, commitHash);
  }
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  return rc;
}

// Whether the branch's head is a seed commit another connection wrote: no parent, the empty catalog
// and the seed message. Taking it over leaves the caller exactly as seeding itself would have.
bool headIsForeignSeed(ChunkStore* store, const char* branch, ProllyHash* head) {
  if (branch == nullptr || chunkStoreFindBranch(store, branch, head) != SQLITE_OK || prollyHashIsEmpty(head)) {
    return false;
  }
  VaskmereCommit commit{};
  if (vaskmereLoadCommitFromStore(store, head, &commit) != SQLITE_OK) return false;
  const bool seed = commit.parentCount == 0 && prollyHashIsEmpty(&commit.catalog) && commit.message != nullptr &&
                    std::strcmp(commit.message, kSeedCommitMessage) == 0;
  vaskmereCommitClear(&commit);
  return seed;
}

}  // namespace

int vaskmereSeedStoreIfNeeded(ChunkStore* store, const VaskmereSessionAuthor& session, const char* branch,
                              ProllyHash* commitHash, int* seeded) {
  *seeded = 0;
  bool needed = false;
  if (store->readOnly || needsSeed(store, branch, &needed) != SQLITE_OK || !needed) return SQLITE_OK;
  int rc = chunkStoreLockAndRefreshChanged(store, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = needsSeed(store, branch, &needed);
  if (rc == SQLITE_OK && needed) {
    rc = writeSeed(store, session, branch, commitHash);
    if (rc == SQLITE_OK) {
      *seeded = 1;
    } else {
      chunkStoreRollback(store);
    }
  } else if (rc == SQLITE_OK && headIsForeignSeed(store, branch, commitHash)) {
    // Another process seeded the file first; the refresh under the lock brought its refs in.
    *seeded = 1;
  }
  chunkStoreUnlock(store);
  return rc;
}
