/*
 * Clones a remote into a local store that is still empty. The remote's refs are read first, the
 * chunks reachable from its branches and tags are received next, and only then is the store
 * locked, checked again for emptiness and given the fetched refs. A snapshot of the store's refs
 * is taken before they are replaced and put back when a later step fails. The failure output names
 * the stage that went wrong, next to the SQLite result code.
 */
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "chunkstore/refs/refs_operations.h"
#include "objects/commit_object.h"
#include "remote/graph_checks.h"
#include "remote/refs_update_checks.h"
#include "remote/remote_capture.h"
#include "remote/remote_refs.h"
#include "remote/remote_lock.h"
#include "remote/transfer.h"

namespace {

constexpr int64_t kMaxCloneRoots = 0x6666666;
constexpr const char* kOrigin = "origin";

// Every branch's commit, then every tag's; all-zero ones left out. The caller frees the array.
int collectRoots(VaskmereRemote* remote, const RefsState& refs, ProllyHash** roots, int32_t* count) {
  *roots = nullptr;
  *count = 0;
  // Widened before adding, so two large 32-bit counts cannot overflow ahead of the limit check.
  const int64_t total = int64_t{refs.branchCount} + refs.tagCount;
  if (total >= kMaxCloneRoots) {
    remoteCaptureProtocolFailure(remote, SQLITE_CORRUPT);
    return SQLITE_CORRUPT;
  }
  if (total == 0) return SQLITE_OK;
  *roots = static_cast<ProllyHash*>(sqlite3_malloc64(sizeof(ProllyHash) * uint64_t(total)));
  if (*roots == nullptr) return SQLITE_NOMEM;
  for (int32_t i = 0; i < refs.branchCount; ++i) {
    // Skipped hashes leave count below total, so the array may be longer than its used part.
    if (!prollyHashIsEmpty(&refs.branches[i].commitHash)) (*roots)[(*count)++] = refs.branches[i].commitHash;
  }
  for (int32_t i = 0; i < refs.tagCount; ++i) {
    if (!prollyHashIsEmpty(&refs.tags[i].commitHash)) (*roots)[(*count)++] = refs.tags[i].commitHash;
  }
  return SQLITE_OK;
}

bool defaultBranchPresent(const RefsState& refs) {
  // A source that names no default branch is held to "main"; the branch must exist and point at a
  // commit.
  const char* name = refs.defaultBranch != nullptr ? refs.defaultBranch : "main";
  const ChunkStoreBranch* branch = remoteRefsFindBranch(refs, name);
  return branch != nullptr && !prollyHashIsEmpty(&branch->commitHash);
}

// The store's refs become the fetched model without the source's remotes and tracking entries, with
// empty working sets, the remote "origin" and one tracking entry per branch; committed with what the
// caller stores before the commit.
int adoptClonedRefs(ChunkStore* store, RefsState* fetched, const char* originUrl, CloneFailure* failure,
                    const CloneBeforeCommit& beforeCommit) {
  chunkStoreFreeRemotes(fetched);
  chunkStoreFreeTracking(fetched);
  // Working set hashes are cleared because collectRoots asks only for commits, not for what the
  // source's working sets point at.
  for (int32_t i = 0; i < fetched->branchCount; ++i) fetched->branches[i].workingSetHash = ProllyHash{};
  chunkStoreFreeRefsState(&store->refs);
  // The struct copy hands the fetched arrays to the store. Resetting *fetched right after keeps
  // vaskmereClone's final cleanup from freeing them a second time.
  store->refs = *fetched;
  *fetched = RefsState{};
  int rc = chunkStoreAddRemote(store, kOrigin, originUrl);
  for (int32_t i = 0; rc == SQLITE_OK && i < store->refs.branchCount; ++i) {
    const ChunkStoreBranch& branch = store->refs.branches[i];
    rc = chunkStoreUpdateTracking(store, kOrigin, branch.name, &branch.commitHash);
  }
  if (rc != SQLITE_OK) {
    *failure = CloneFailure::kOrigin;
    return rc;
  }
  // The callback gets the failure output so that it can name its own reason; it runs once the new
  // refs are in place and before they are serialized.
  if (beforeCommit && (rc = beforeCommit(failure)) != SQLITE_OK) return rc;
  rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  return rc;
}

int installClone(ChunkStore* store, RefsState* fetched, const ReceivedGraph& received, const char* originUrl,
                 CloneFailure* failure, const CloneBeforeCommit& beforeCommit) {
  // The chunks were received before the lock was taken, so they are checked again under it.
  // Corrupt or not found becomes SQLITE_BUSY_SNAPSHOT here; other errors pass through unchanged.
  int rc = remoteCheckReachedChunks(store, received.reloadsBefore, received.reached.items, received.reached.count);
  if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND) return SQLITE_BUSY_SNAPSHOT;
  if (rc != SQLITE_OK) return rc;
  // Kept apart from the refs snapshot, because a failed install must put back this flag as well as
  // the refs.
  const bool loadFailed = store->refsLoadFailed;
  ChunkStoreRefsSnapshot saved{};
  if ((rc = chunkStoreSnapshotRefs(store, &saved)) != SQLITE_OK) return rc;
  rc = adoptClonedRefs(store, fetched, originUrl, failure, beforeCommit);
  if (rc == SQLITE_OK) {
    store->refsLoadFailed = false;
    chunkStoreDiscardRefsSnapshot(store, &saved);
  } else {
    chunkStoreRestoreRefsSnapshot(store, &saved);
    store->refsLoadFailed = loadFailed;
  }
  return rc;
}

}  // namespace

// Empty means no branches and an empty root hash, or exactly one branch whose commit has no
// parents, as in a store holding only its first commit. A commit that cannot be loaded counts as
// not empty.
bool vaskmereCloneTargetEmpty(ChunkStore* store) {
  const RefsState& refs = store->refs;
  if (refs.branchCount == 0) return prollyHashIsEmpty(&store->rootHash) != 0;
  if (refs.branchCount != 1) return false;
  VaskmereCommit commit{};
  const bool first = vaskmereLoadCommitFromStore(store, &refs.branches[0].commitHash, &commit) == SQLITE_OK &&
                     commit.parentCount == 0;
  vaskmereCommitClear(&commit);
  return first;
}

// The failure output starts as the transfer stage and changes only where a more specific reason is
// known, so a failed lock or commit is reported as a transfer failure too. It becomes kNone only
// on success.
int vaskmereClone(sqlite3* db, ChunkStore* store, VaskmereRemote* remote, const char* originUrl,
                  CloneFailure* failure, const CloneBeforeCommit& beforeCommit) {
  *failure = CloneFailure::kTransfer;
  RefsState fetched{};
  int rc = remoteReadRefs(remote, &fetched);
  if (rc != SQLITE_OK) return rc;
  ProllyHash* roots = nullptr;
  int32_t count = 0;
  rc = collectRoots(remote, fetched, &roots, &count);
  // Tested before the transfer, so a source without a usable default branch costs no chunk
  // download.
  if (rc == SQLITE_OK && !defaultBranchPresent(fetched)) {
    *failure = CloneFailure::kDefaultBranch;
    rc = SQLITE_ERROR;
  }
  ReceivedGraph received;
  if (rc == SQLITE_OK && count > 0) {
    remoteReadWholeIndex(remote);  // a clone reads every chunk of the source
    rc = remoteReceiveInto(db, store, remote, roots, count, &received);
  }
  if (rc == SQLITE_OK) {
    // The hook runs between receiving and locking, the window in which another connection can
    // still change the store.
    if (remoteBeforeInstallHook != nullptr) remoteBeforeInstallHook(store);
    rc = remoteLockStoreForWrite(store, db);
    if (rc == SQLITE_OK) {
      // The lock brought in what other connections committed since the procedure found it empty.
      if (vaskmereCloneTargetEmpty(store)) {
        rc = installClone(store, &fetched, received, originUrl, failure, beforeCommit);
      } else {
        *failure = CloneFailure::kNotEmpty;
        rc = SQLITE_ERROR;
      }
      // Only a failure unlocks here; after a success this function returns without calling
      // chunkStoreUnlock.
      if (rc != SQLITE_OK) chunkStoreUnlock(store);
    }
  }
  if (rc == SQLITE_OK) *failure = CloneFailure::kNone;
  syncQueueFree(&received.reached);
  sqlite3_free(roots);
  // After an install that reached adoptClonedRefs this is an empty model; on earlier failures it
  // still owns the fetched refs.
  chunkStoreFreeRefsState(&fetched);
  return rc;
}
