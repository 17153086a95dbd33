#include "remote/sync_chunks.h"

#include <cstring>

#include "chunkstore/blake3_batch.h"
#include "gc/chunk_kinds.h"
#include "remote/remote_capture.h"
#include "remote/sync_queue.h"

namespace {

// One batch: its hashes, the destination's answers, and the chunks read for it.
struct SyncBatch {
  ProllyHash hashes[kSyncBatchSize];
  uint8_t present[kSyncBatchSize];
  ProllyHash wanted[kSyncBatchSize];
  bool needsPut[kSyncBatchSize];
  uint8_t* data[kSyncBatchSize];
  int32_t lengths[kSyncBatchSize];
  int32_t count;
  int32_t wantedCount;

  void freeData() {
    for (int32_t i = 0; i < wantedCount; ++i) {
      sqlite3_free(data[i]);
      data[i] = nullptr;
    }
  }
};

bool hashesTo(const uint8_t* data, int32_t length, const ProllyHash& hash) {
  ProllyHash actual;
  prollyHashCompute(data, uint64_t(length), &actual);
  return actual == hash;
}

// Whether each of the batch's delivered chunks hashes to its address: the short ones hashed together
// (one at a time, a chunk of a few KiB leaves most of BLAKE3's lanes idle), the long ones alone.
void hashDelivered(const SyncBatch& batch, bool* matches) {
  const uint8_t* inputs[kSyncBatchSize];
  uint32_t lengths[kSyncBatchSize];
  int32_t slots[kSyncBatchSize];
  ProllyHash actual[kSyncBatchSize];
  size_t together = 0;
  for (int32_t i = 0; i < batch.wantedCount; ++i) {
    matches[i] = false;
    if (batch.data[i] == nullptr || batch.lengths[i] < 0) continue;
    if (batch.lengths[i] > BLAKE3_BATCH_INPUT_MAX) {
      matches[i] = hashesTo(batch.data[i], batch.lengths[i], batch.wanted[i]);
      continue;
    }
    inputs[together] = batch.data[i];
    lengths[together] = uint32_t(batch.lengths[i]);
    slots[together++] = i;
  }
  if (together > 0) blake3_hash_batch(inputs, lengths, together, actual[0].bytes, kProllyHashSize);
  for (size_t k = 0; k < together; ++k) matches[slots[k]] = actual[k] == batch.wanted[slots[k]];
}

int failOn(VaskmereRemote* remote, int rc) {
  remoteCaptureMethodFailure(remote, rc);
  return rc;
}

int protocolFailure(VaskmereRemote* source) {
  remoteCaptureProtocolFailure(source, SQLITE_CORRUPT);
  return SQLITE_CORRUPT;
}

// Reads the batch's wanted chunks: in one call when the source reads batches, else one by one. Each
// is checked against its hash here, where it arrives, unless the source checked it as it read it.
int readWanted(VaskmereRemote* source, SyncBatch* batch) {
  const int32_t n = batch->wantedCount;
  const bool check = !remoteReadsCheckedChunks(source);
  std::memset(batch->data, 0, sizeof(batch->data[0]) * size_t(n));
  if (source->getChunks != nullptr) {
    const int rc = source->getChunks(source, batch->wanted, n, batch->data, batch->lengths);
    if (rc != SQLITE_OK) return failOn(source, rc);
    bool matches[kSyncBatchSize];
    if (check) hashDelivered(*batch, matches);
    for (int32_t i = 0; i < n; ++i) {
      if (batch->data[i] == nullptr) {
        remoteCaptureMissingChunk(source);
        return SQLITE_NOTFOUND;
      }
      if (batch->lengths[i] < 0 || (check && !matches[i])) return protocolFailure(source);
    }
    return SQLITE_OK;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int rc = source->getChunk(source, &batch->wanted[i], &batch->data[i], &batch->lengths[i]);
    if (rc != SQLITE_OK) return failOn(source, rc);
    if (batch->data[i] == nullptr || batch->lengths[i] < 0 ||
        (check && !hashesTo(batch->data[i], batch->lengths[i], batch->wanted[i]))) {
      return protocolFailure(source);
    }
  }
  return SQLITE_OK;
}

// Writes what the destination lacks and queues the children of every chunk read.
// Every chunk was checked on arrival: a destination that can take it as checked does not hash it again.
int storeAndDescend(VaskmereRemote* source, VaskmereRemote* destination, SyncBatch* batch, SyncWalk* walk) {
  const auto put = remoteTakesCheckedChunks(destination) ? storeRemotePutChecked : destination->putChunk;
  for (int32_t i = 0; i < batch->wantedCount; ++i) {
    int rc = SQLITE_OK;
    if (batch->needsPut[i]) {
      rc = put(destination, &batch->wanted[i], batch->data[i], batch->lengths[i]);
      if (rc != SQLITE_OK) return failOn(destination, rc);
    }
    rc = vaskmereEnumerateChunkChildren(batch->data[i], batch->lengths[i], syncChildCb, walk);
    if (rc == SQLITE_CORRUPT) remoteCaptureProtocolFailure(source, rc);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int syncBatches(VaskmereRemote* source, VaskmereRemote* destination, SyncWalk* walk, SyncBatch* batch) {
  bool first = true;
  bool deep = false;
  SyncQueue& queue = walk->queue;
  while (queue.read < queue.count) {
    batch->count = queue.count - queue.read < kSyncBatchSize ? queue.count - queue.read : kSyncBatchSize;
    std::memcpy(batch->hashes, queue.items + queue.read, sizeof(ProllyHash) * size_t(batch->count));
    queue.read += batch->count;
    int rc = destination->hasChunks(destination, batch->hashes, batch->count, batch->present);
    if (rc != SQLITE_OK) return failOn(destination, rc);
    if (first) {
      bool all = true;
      for (int32_t i = 0; i < batch->count; ++i) all = all && batch->present[i] != 0;
      deep = (destination->flags & kRemoteWalkPresentRoots) != 0 && all;
      first = false;
    }
    batch->wantedCount = 0;
    for (int32_t i = 0; i < batch->count; ++i) {
      if (batch->present[i] != 0 && !deep) continue;
      batch->wanted[batch->wantedCount] = batch->hashes[i];
      batch->needsPut[batch->wantedCount++] = batch->present[i] == 0;
    }
    if (batch->wantedCount == 0) continue;
    rc = readWanted(source, batch);
    if (rc == SQLITE_OK) rc = storeAndDescend(source, destination, batch, walk);
    batch->freeData();
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

int vaskmereSyncChunks(VaskmereRemote* source, VaskmereRemote* destination, const ProllyHash* roots, int32_t count,
                       SyncQueue* reached) {
  SyncWalk walk;
  int rc = syncWalkInit(&walk);
  if (rc != SQLITE_OK) return rc;
  for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) rc = syncWalkQueue(&walk, roots[i]);
  auto* batch = static_cast<SyncBatch*>(sqlite3_malloc(sizeof(SyncBatch)));
  if (rc == SQLITE_OK && batch == nullptr) rc = SQLITE_NOMEM;
  if (rc == SQLITE_OK) {
    std::memset(static_cast<void*>(batch), 0, sizeof(SyncBatch));
    rc = syncBatches(source, destination, &walk, batch);
  }
  sqlite3_free(batch);
  if (rc == SQLITE_OK && reached != nullptr) {
    *reached = walk.queue;
    walk.queue = SyncQueue{};
  }
  syncWalkFree(&walk);
  return rc;
}
