/*
 * Pushes one branch to a remote: reads the remote's refs, checks for a fast-forward, sends the
 * chunks, then replaces the refs and commits. The chunks go before the refs so that the refs do
 * not name a commit the remote has yet to receive. The refs are read twice: the hash of the first
 * reading is the condition for the replacement, while the new blob is built from the second.
 */
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"
#include "remote/graph_checks.h"
#include "remote/refs_update_checks.h"
#include "remote/remote_capture.h"
#include "remote/sync_chunks.h"
#include "remote/transfer.h"

namespace {

// The remote's refs blob; a remote without refs answers with none and an all-zero hash.
int readRemoteRefs(VaskmereRemote* remote, uint8_t** blob, int32_t* length) {
  const int rc = remote->getRefs(remote, blob, length);
  if (rc == SQLITE_NOTFOUND) {
    // No refs yet is a normal answer here, so what the call captured as a failure is dropped.
    remoteCaptureDiscard(remote);
    *blob = nullptr;
    *length = 0;
    return SQLITE_OK;
  }
  if (rc != SQLITE_OK) remoteCaptureMethodFailure(remote, rc);
  return rc;
}

int decodeRemoteRefs(VaskmereRemote* remote, const uint8_t* blob, int32_t length, RefsState* refs) {
  const int rc = chunkStoreDeserializeRefsIntoTemp(refs, blob, length);
  // Only a corrupt blob is the remote's doing; other errors, such as running out of memory, are
  // not recorded as a protocol failure.
  if (rc == SQLITE_CORRUPT) remoteCaptureProtocolFailure(remote, rc);
  return rc;
}

// SQLITE_DONE when the remote branch is at the local commit already.
int checkFastForward(ChunkStore* store, VaskmereRemote* remote, const uint8_t* blob, int32_t length,
                     const char* branch, const ProllyHash& local, uint32_t force) {
  // A remote without refs has nothing to overwrite.
  if (blob == nullptr || length < 1) return SQLITE_OK;
  RefsState refs{};
  int rc = decodeRemoteRefs(remote, blob, length, &refs);
  if (rc != SQLITE_OK) return rc;
  const ChunkStoreBranch* there = remoteRefsFindBranch(refs, branch);
  // A missing branch, or one without a commit, is simply created, so no ancestry is needed.
  if (there != nullptr && !prollyHashIsEmpty(&there->commitHash)) {
    // Tested before `force`, so a forced push of the same commit also ends as done.
    if (there->commitHash == local) {
      rc = SQLITE_DONE;
    } else if (force == 0) {
      const int ancestor = syncIsAncestor(store, there->commitHash, local);
      // With history A, B, C, a remote at A and a local branch at C give 1 and the push goes on. 0
      // means the remote's commit would be lost, and a negative result is a lack of memory.
      rc = ancestor < 0 ? SQLITE_NOMEM : ancestor == 1 ? SQLITE_OK : SQLITE_CONSTRAINT;
      if (rc == SQLITE_CONSTRAINT) remoteCaptureMethodFailure(remote, rc);
    }
  }
  chunkStoreFreeRefsState(&refs);
  return rc;
}

int sendBranch(ChunkStore* store, VaskmereRemote* remote, const ProllyHash& local) {
  StoreRemote source;
  // A source only reads: it never takes the lock.
  int rc = vaskmereLocalRemoteInit(&source, store, nullptr);
  if (rc != SQLITE_OK) return rc;
  remoteCaptureSetPhase(remote, kRemotePhaseTransfer);
  rc = vaskmereSyncChunks(&source.base, remote, &local, 1);
  // The source is closed whether or not the transfer succeeded.
  source.base.close(&source.base);
  return rc;
}

// The remote's refs with the branch moved to the local commit (its working set emptied) and the
// sequences raised to the local ones; from a remote without refs, the branch as the default one.
int buildPushedRefs(ChunkStore* store, VaskmereRemote* remote, const uint8_t* blob, int32_t length,
                    const char* branch, const ProllyHash& local, uint8_t** pushed, int32_t* pushedLength) {
  // A zeroed store of which only the refs are used: the refs operations edit it without touching
  // the local store, and only its refs need freeing.
  ChunkStore model{};
  int rc = SQLITE_OK;
  if (blob != nullptr && length > 0) {
    rc = decodeRemoteRefs(remote, blob, length, &model.refs);
  } else {
    rc = chunkStoreSetDefaultBranch(&model, branch);
  }
  if (rc == SQLITE_OK) {
    rc = chunkStoreUpdateBranch(&model, branch, &local);
    // Moving the branch comes first; it is added only when the remote does not know it.
    if (rc == SQLITE_NOTFOUND) rc = chunkStoreAddBranch(&model, branch, &local);
  }
  const ProllyHash none{};
  if (rc == SQLITE_OK) rc = chunkStoreSetBranchWorkingSet(&model, branch, &none);
  for (int32_t i = 0; rc == SQLITE_OK && i < store->refs.sequenceCount; ++i) {
    const ChunkStoreSequence& sequence = store->refs.sequences[i];
    if (sequence.name != nullptr) (void)chunkStoreBumpSequence(&model, sequence.name, sequence.value);
  }
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefsBlob(&model.refs, pushed, pushedLength);
  chunkStoreFreeRefsState(&model.refs);
  return rc;
}

int replaceRemoteRefs(VaskmereRemote* remote, const ProllyHash& expected, const char* branch, uint32_t force,
                      const uint8_t* blob, int32_t length) {
  // setRefsIf is optional; a remote without it gets the plain replacement, and `expected` is
  // unused.
  const int rc = remote->setRefsIf != nullptr ? remote->setRefsIf(remote, &expected, branch, force, blob, length)
                                              : remote->setRefs(remote, branch, force, blob, length);
  if (rc != SQLITE_OK) remoteCaptureMethodFailure(remote, rc);
  return rc;
}

}  // namespace

int vaskmerePush(ChunkStore* store, VaskmereRemote* remote, const char* branch, uint32_t force) {
  ProllyHash local{};
  if (branch == nullptr || chunkStoreFindBranch(store, branch, &local) != SQLITE_OK) return SQLITE_ERROR;
  int rc = remoteCaptureSetPushTarget(remote, branch, local);
  if (rc != SQLITE_OK) return rc;
  remoteCaptureSetPhase(remote, kRemotePhaseRefs);
  uint8_t* before = nullptr;
  int32_t beforeLength = 0;
  if ((rc = readRemoteRefs(remote, &before, &beforeLength)) != SQLITE_OK) return rc;
  // Stays all zero when the remote has no refs, the hash that stands for none.
  ProllyHash expected{};
  if (before != nullptr) prollyHashCompute(before, uint64_t(beforeLength), &expected);
  rc = checkFastForward(store, remote, before, beforeLength, branch, local, force);
  sqlite3_free(before);
  // The remote has the commit already: success without a transfer, a refs update or a commit call.
  if (rc == SQLITE_DONE) return SQLITE_OK;
  if (rc == SQLITE_OK) rc = sendBranch(store, remote, local);
  if (rc != SQLITE_OK) return rc;
  remoteCaptureSetPhase(remote, kRemotePhaseRefs);
  uint8_t* current = nullptr;
  int32_t currentLength = 0;
  // The refs may have moved during the transfer. If the first reading hashed to H1 and they now
  // hash to H2, the replacement below still expects H1, so a remote that checks it refuses.
  if ((rc = readRemoteRefs(remote, &current, &currentLength)) != SQLITE_OK) return rc;
  uint8_t* pushed = nullptr;
  int32_t pushedLength = 0;
  rc = buildPushedRefs(store, remote, current, currentLength, branch, local, &pushed, &pushedLength);
  sqlite3_free(current);
  if (rc == SQLITE_OK) rc = replaceRemoteRefs(remote, expected, branch, force, pushed, pushedLength);
  sqlite3_free(pushed);
  if (rc != SQLITE_OK) return rc;
  // A remote may hold the refs update back until this call, so the push has not succeeded before
  // it returns SQLITE_OK.
  rc = remote->commit(remote);
  if (rc != SQLITE_OK) remoteCaptureMethodFailure(remote, rc);
  return rc;
}
