#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "chunkstore/refs/refs_operations.h"
#include "remote/graph_checks.h"
#include "remote/refs_update_checks.h"
#include "remote/remote_capture.h"
#include "remote/remote_refs.h"
#include "remote/remote_lock.h"
#include "remote/sync_chunks.h"
#include "remote/transfer.h"

void (*remoteBeforeInstallHook)(ChunkStore* store) = nullptr;

namespace {

int installUnderLock(ChunkStore* store, const RefsState& fetched, const char* remoteName, const char* branch,
                     const ProllyHash& commit, const ReceivedGraph& received) {
  int rc = remoteCheckReachedChunks(store, received.reloadsBefore, received.reached.items, received.reached.count);
  if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND) return SQLITE_BUSY_SNAPSHOT;
  if (rc != SQLITE_OK) return rc;
  ChunkStoreRefsSnapshot saved{};
  if ((rc = chunkStoreSnapshotRefs(store, &saved)) != SQLITE_OK) return rc;
  for (int32_t i = 0; rc == SQLITE_OK && i < fetched.sequenceCount; ++i) {
    const ChunkStoreSequence& sequence = fetched.sequences[i];
    if (sequence.name != nullptr) rc = chunkStoreBumpSequence(store, sequence.name, sequence.value);
  }
  if (rc == SQLITE_OK) rc = chunkStoreUpdateTracking(store, remoteName, branch, &commit);
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefs(store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(store);
  if (rc == SQLITE_OK) {
    chunkStoreDiscardRefsSnapshot(store, &saved);
  } else {
    chunkStoreRestoreRefsSnapshot(store, &saved);
  }
  return rc;
}

// The walk of a transfer into the store through `local`, which keeps the writer lock of its first write
// and commits nothing.
int receiveUncommitted(VaskmereRemote* remote, StoreRemote* local, const ProllyHash* roots, int32_t count,
                       ReceivedGraph* received) {
  received->reloadsBefore = local->store->reloadCount;
  remoteCaptureSetPhase(remote, kRemotePhaseTransfer);
  return vaskmereSyncChunks(remote, &local->base, roots, count, &received->reached);
}

}  // namespace

int remoteReceiveInto(sqlite3* db, ChunkStore* store, VaskmereRemote* remote, const ProllyHash* roots, int32_t count,
                      ReceivedGraph* received) {
  StoreRemote local;
  int rc = vaskmereLocalRemoteInit(&local, store, db);
  if (rc == SQLITE_OK) rc = receiveUncommitted(remote, &local, roots, count, received);
  if (rc == SQLITE_OK) rc = local.base.commit(&local.base);
  local.base.close(&local.base);
  return rc;
}

bool remoteSequencesWouldAdvance(ChunkStore* store, const RefsState& fetched) {
  for (int32_t i = 0; i < fetched.sequenceCount; ++i) {
    const ChunkStoreSequence& sequence = fetched.sequences[i];
    if (sequence.name != nullptr && sequence.value > chunkStoreGetSequenceValue(store, sequence.name)) return true;
  }
  return false;
}

int installFetchedRefs(sqlite3* db, ChunkStore* store, const RefsState& fetched, const char* remoteName,
                       const char* branch, const ProllyHash& commit, const ReceivedGraph& received) {
  int rc = remoteLockStoreForWrite(store, db);
  if (rc != SQLITE_OK) return rc;
  rc = installUnderLock(store, fetched, remoteName, branch, commit, received);
  chunkStoreUnlock(store);
  return rc;
}

int vaskmereFetch(sqlite3* db, ChunkStore* store, VaskmereRemote* remote, const char* remoteName,
                  const char* branch) {
  RefsState fetched{};
  int rc = remoteReadRefs(remote, &fetched);
  if (rc != SQLITE_OK) return rc;
  const ChunkStoreBranch* there = remoteRefsFindBranch(fetched, branch);
  if (there == nullptr || prollyHashIsEmpty(&there->commitHash)) {
    remoteCaptureBranchMissing(remote);
    chunkStoreFreeRefsState(&fetched);
    return SQLITE_NOTFOUND;
  }
  const ProllyHash commit = there->commitHash;
  ProllyHash tracked{};
  if (chunkStoreFindTracking(store, remoteName, branch, &tracked) == SQLITE_OK && tracked == commit &&
      !remoteSequencesWouldAdvance(store, fetched)) {
    chunkStoreFreeRefsState(&fetched);
    return SQLITE_OK;
  }
  if (remoteBeforeInstallHook != nullptr) remoteBeforeInstallHook(store);
  // The received chunks stay uncommitted under the writer lock of the walk's first write, and the
  // install commits them with the tracking entry: a fetch reaches the disk in one store commit, and no
  // other writer comes between the chunks and the entry that keeps them.
  ReceivedGraph received;
  StoreRemote local;
  rc = vaskmereLocalRemoteInit(&local, store, db);
  if (rc == SQLITE_OK) rc = receiveUncommitted(remote, &local, &commit, 1, &received);
  if (rc == SQLITE_OK) rc = installFetchedRefs(db, store, fetched, remoteName, branch, commit, received);
  if (rc == SQLITE_OK && local.locked) {
    // Committed by the install: the walk's lock goes as after a commit of its own.
    chunkStoreUnlock(store);
    local.locked = 0;
  }
  local.base.close(&local.base);  // what a failed install did not commit goes with the lock
  syncQueueFree(&received.reached);
  chunkStoreFreeRefsState(&fetched);
  return rc;
}
