#include "remote/sync_chunks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "chunkstore/hashing/blake3_batch.h"
#include "objects/chunk_kinds.h"
#include "prolly/job_thread.h"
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
  VaskmereRemote* source;  // what the read of this batch reads from
  bool requested;          // its read was started on the walk's thread (see requestChunks)
  bool intact;             // the read found every chunk whole (deliveredIntact)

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

// Reads the batch's wanted chunks: in one call when the source reads batches, else one by one. What
// a source does not check as it reads is checked by the walk before it writes any of it
// (deliveredIntact).
int readWanted(VaskmereRemote* source, SyncBatch* batch) {
  const int32_t n = batch->wantedCount;
  std::memset(batch->data, 0, sizeof(batch->data[0]) * size_t(n));
  if (source->getChunks != nullptr) {
    const int rc = source->getChunks(source, batch->wanted, n, batch->data, batch->lengths);
    if (rc != SQLITE_OK) return failOn(source, rc);
    for (int32_t i = 0; i < n; ++i) {
      if (batch->data[i] == nullptr) {
        remoteCaptureMissingChunk(source);
        return SQLITE_NOTFOUND;
      }
      if (batch->lengths[i] < 0) return protocolFailure(source);
    }
    return SQLITE_OK;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int rc = source->getChunk(source, &batch->wanted[i], &batch->data[i], &batch->lengths[i]);
    if (rc != SQLITE_OK) return failOn(source, rc);
    if (batch->data[i] == nullptr || batch->lengths[i] < 0) return protocolFailure(source);
  }
  return SQLITE_OK;
}

// Whether every chunk of a batch read whole hashes to its address: checked here, where the chunks
// arrive in the walk, unless the source checked them as it read them. The read does it on the
// reader's thread, on chunks it has just touched, while the walk writes the batch before.
bool deliveredIntact(VaskmereRemote* source, const SyncBatch& batch) {
  if (remoteReadsCheckedChunks(source)) return true;
  bool matches[kSyncBatchSize];
  hashDelivered(batch, matches);
  return std::all_of(matches, matches + batch.wantedCount, [](bool match) { return match; });
}

// Writes what the destination lacks and queues the children of every chunk read.
// Every chunk was checked on arrival: a destination that can take it as checked does not hash it again.
// *undecodable tells a chunk of the source that does not decode, for the caller to record once the
// source is its own again.
int storeAndDescend(VaskmereRemote* destination, SyncBatch* batch, SyncWalk* walk, bool* undecodable) {
  *undecodable = false;
  const auto put = remoteTakesCheckedChunks(destination) ? storeRemotePutChecked : destination->putChunk;
  for (int32_t i = 0; i < batch->wantedCount; ++i) {
    int rc = SQLITE_OK;
    if (batch->needsPut[i]) {
      rc = put(destination, &batch->wanted[i], batch->data[i], batch->lengths[i]);
      if (rc != SQLITE_OK) return failOn(destination, rc);
    }
    rc = vaskmereEnumerateChunkChildren(batch->data[i], batch->lengths[i], syncChildCb, walk);
    *undecodable = rc == SQLITE_CORRUPT;
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// The walk's state between batches: whether the first batch was taken, and whether the destination
// held every root and still has the graph below them walked (see kRemoteWalkPresentRoots).
struct WalkStart {
  bool first = true;
  bool deep = false;
};

// Takes batches off the queue until one holds a chunk to read: true then, false when the queue ran
// out first. Chunks the destination holds are left out, unless the walk goes deep.
int takeWanted(VaskmereRemote* destination, SyncWalk* walk, WalkStart* start, SyncBatch* batch, bool* found) {
  *found = false;
  batch->requested = false;
  SyncQueue& queue = walk->queue;
  while (queue.read < queue.count) {
    batch->count = queue.count - queue.read < kSyncBatchSize ? queue.count - queue.read : kSyncBatchSize;
    std::memcpy(batch->hashes, queue.items + queue.read, sizeof(ProllyHash) * size_t(batch->count));
    queue.read += batch->count;
    const int rc = destination->hasChunks(destination, batch->hashes, batch->count, batch->present);
    if (rc != SQLITE_OK) return failOn(destination, rc);
    if (start->first) {
      bool all = true;
      for (int32_t i = 0; i < batch->count; ++i) all = all && batch->present[i] != 0;
      start->deep = (destination->flags & kRemoteWalkPresentRoots) != 0 && all;
      start->first = false;
    }
    batch->wantedCount = 0;
    for (int32_t i = 0; i < batch->count; ++i) {
      if (batch->present[i] != 0 && !start->deep) continue;
      batch->wanted[batch->wantedCount] = batch->hashes[i];
      batch->needsPut[batch->wantedCount++] = batch->present[i] == 0;
    }
    if (batch->wantedCount > 0) {
      *found = true;
      return SQLITE_OK;
    }
  }
  return SQLITE_OK;
}

int readJob(void* batch) {
  auto* b = static_cast<SyncBatch*>(batch);
  const int rc = readWanted(b->source, b);
  b->intact = rc == SQLITE_OK && deliveredIntact(b->source, *b);
  return rc;
}

// Starts the batch's read here, on the walk's own thread, when the source does part of a read there.
int requestBatch(VaskmereRemote* source, SyncBatch* batch) {
  batch->source = source;
  if (source->requestChunks == nullptr || source->getChunks == nullptr) return SQLITE_OK;
  const int rc = source->requestChunks(source, batch->wanted, batch->wantedCount);
  batch->requested = rc == SQLITE_OK;
  return rc;
}

// Reads the batch: on the reader's thread when there is one (wait() then gives the result), else here.
// Its read was started on the walk's thread first.
int runRead(SyncBatch* batch, JobThread* reader, bool* started) {
  *started = false;
  if (reader == nullptr) return readJob(batch);
  reader->run(readJob, batch);
  *started = true;
  return SQLITE_OK;
}

// When the source starts reads ahead and the queue holds a whole batch beyond the one about to be
// read, takes it and starts its read, so that the source works on it while the answer before is read.
// A read that does not start is forgotten, record and all: it starts again at its turn, where its
// failure is the walk's. Only a failure of the destination's presence answer is returned.
int requestAhead(VaskmereRemote* source, VaskmereRemote* destination, SyncWalk* walk, WalkStart* start,
                 SyncBatch* after, bool* taken) {
  *taken = false;
  if (source->requestChunks == nullptr || source->getChunks == nullptr) return SQLITE_OK;
  if (walk->queue.count - walk->queue.read < kSyncBatchSize) return SQLITE_OK;
  const int rc = takeWanted(destination, walk, start, after, taken);
  if (rc != SQLITE_OK || !*taken) return rc;
  if (requestBatch(source, after) != SQLITE_OK) {
    after->requested = false;
    remoteCaptureDiscard(source);
  }
  return SQLITE_OK;
}

// Breadth first, in stages: once a batch is read, the next one (taken from what is queued so far) is
// read on the reader's thread while this one is written and its children queued; a source that
// starts reads ahead has the batch after that under way as well. The thread starts when a walk first
// has two batches at once (a small fetch or push never does); without one the walk reads every batch
// itself, one after the other.
int syncBatches(VaskmereRemote* source, VaskmereRemote* destination, SyncWalk* walk, SyncBatch* batches) {
  std::unique_ptr<JobThread> reader;
  bool readerTried = false;
  WalkStart start;
  SyncBatch* current = &batches[0];
  SyncBatch* next = &batches[1];
  SyncBatch* after = &batches[2];
  bool haveNext = false;
  int rc = takeWanted(destination, walk, &start, current, &haveNext);
  if (rc != SQLITE_OK || !haveNext) return rc;
  bool started = false;
  rc = requestBatch(source, current);
  if (rc == SQLITE_OK) rc = runRead(current, nullptr, &started);
  haveNext = false;
  while (rc == SQLITE_OK) {
    if (!haveNext) rc = takeWanted(destination, walk, &start, next, &haveNext);
    int readRc = SQLITE_OK;
    bool haveAfter = false;
    started = false;
    if (rc == SQLITE_OK && haveNext && !readerTried) {
      reader.reset(JobThread::start());
      readerTried = true;
    }
    if (rc == SQLITE_OK && haveNext) {
      if (!next->requested) readRc = requestBatch(source, next);
      if (readRc == SQLITE_OK) rc = requestAhead(source, destination, walk, &start, after, &haveAfter);
      if (readRc == SQLITE_OK && rc == SQLITE_OK) readRc = runRead(next, reader.get(), &started);
    }
    bool damaged = false;
    bool undecodable = false;
    if (rc == SQLITE_OK) {
      damaged = !current->intact;
      rc = damaged ? SQLITE_CORRUPT : storeAndDescend(destination, current, walk, &undecodable);
    }
    if (started) readRc = reader->wait();
    // This batch's failure is the walk's: neither the record nor the source's text keeps anything of
    // the read that went ahead.
    if (rc != SQLITE_OK && readRc != SQLITE_OK) remoteCaptureDiscard(source);
    if (damaged || undecodable) remoteCaptureProtocolFailure(source, SQLITE_CORRUPT);
    current->freeData();
    if (rc != SQLITE_OK || !haveNext) {
      // The queue ran out before this batch's children were queued: the walk goes on from them.
      if (rc == SQLITE_OK) rc = takeWanted(destination, walk, &start, next, &haveNext);
      if (rc != SQLITE_OK || !haveNext) break;
      readRc = requestBatch(source, next);
      if (readRc == SQLITE_OK) readRc = runRead(next, nullptr, &started);
    }
    // The batch after becomes the next; the slot of the one just written takes the one after that.
    std::swap(current, next);
    std::swap(next, after);
    haveNext = haveAfter;
    rc = readRc;
  }
  current->freeData();
  next->freeData();
  after->freeData();
  return rc;
}

}  // namespace

int vaskmereSyncChunks(VaskmereRemote* source, VaskmereRemote* destination, const ProllyHash* roots, int32_t count,
                       SyncQueue* reached) {
  SyncWalk walk;
  int rc = syncWalkInit(&walk);
  if (rc != SQLITE_OK) return rc;
  for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) rc = syncWalkQueue(&walk, roots[i]);
  constexpr size_t kBatches = 3;  // written, read, and under way at a source that starts reads ahead
  auto* batches = static_cast<SyncBatch*>(sqlite3_malloc(kBatches * sizeof(SyncBatch)));
  if (rc == SQLITE_OK && batches == nullptr) rc = SQLITE_NOMEM;
  if (rc == SQLITE_OK) {
    std::memset(static_cast<void*>(batches), 0, kBatches * sizeof(SyncBatch));
    rc = syncBatches(source, destination, &walk, batches);
  }
  sqlite3_free(batches);
  if (rc == SQLITE_OK && reached != nullptr) {
    *reached = walk.queue;
    walk.queue = SyncQueue{};
  }
  syncWalkFree(&walk);
  return rc;
}
