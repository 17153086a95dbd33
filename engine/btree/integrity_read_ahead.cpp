/*
 * Reads and hashes the integrity walk's chunks in two batches that swap roles, so that one can be
 * filled from the store while the other is hashed. The reader's thread uses next_ and store_ from
 * startReadNext until waitRead returns, so advance, which swaps the batches, has to come after
 * waitRead. Where a thread or an arena cannot be had, the work falls back to the calling thread or
 * to the walk's single reads.
 */
#include "btree/integrity_read_ahead.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "chunkstore/hashing/blake3_batch.h"
#include "prolly/job_thread.h"
#include "prolly/leaf_hasher.h"

namespace {

// Less than this many bytes per part is hashed sooner on one thread than handed out.
constexpr uint64_t kMinBytesPerPart = 32768;
// The walk's thread and the reader's are busy beside the hashing threads.
constexpr unsigned kThreadsBesideHashers = 2;

int32_t hashersWanted() {
  const unsigned cores = std::thread::hardware_concurrency();
  // Also covers a core count of 0 (unknown) and keeps the unsigned subtraction from wrapping. 4
  // cores give 2 hashers, 8 give 3.
  if (cores <= kThreadsBesideHashers) return 0;
  return static_cast<int32_t>(std::min<unsigned>(cores - kThreadsBesideHashers, IntegrityReadAhead::kMaxHashers));
}

bool walkInterrupted(void* db) { return sqlite3_is_interrupted(static_cast<sqlite3*>(db)) != 0; }

}  // namespace

IntegrityReadAhead::IntegrityReadAhead(sqlite3* db) : db_(db) {}

IntegrityReadAhead::~IntegrityReadAhead() {
  // The reader may still be writing into an arena, and reader_ itself is destroyed only after this
  // body.
  waitRead();
  for (IntegrityBatch& batch : batches_) sqlite3_free(batch.arena);
}

int IntegrityReadAhead::readNext(void* readAhead) {
  auto* self = static_cast<IntegrityReadAhead*>(readAhead);
  self->readBatch(self->store_, self->next_);
  return SQLITE_OK;
}

bool IntegrityReadAhead::readable(IntegrityBatch* batch) {
  // One chunk is read alone, which checks it as it reads it; so is every chunk when there is no
  // memory for the arena.
  if (batch->wantedCount < 2) return false;
  if (batch->arena == nullptr) batch->arena = static_cast<uint8_t*>(sqlite3_malloc64(kBatchArenaSize));
  return batch->arena != nullptr;
}

void IntegrityReadAhead::readBatch(ChunkStore* store, IntegrityBatch* batch) {
  const ReadAheadArena arena{batch->arena, kBatchArenaSize, db_ != nullptr ? walkInterrupted : nullptr, db_};
  batch->readCount = chunkStoreReadAheadInto(store, batch->wanted, batch->wantedCount, arena, batch->read);
}

void IntegrityReadAhead::readCurrent(ChunkStore* store) {
  if (readable(current_)) readBatch(store, current_);
}

void IntegrityReadAhead::startReadNext(ChunkStore* store) {
  // readCount is still 0 from clear(), so the walk finds nothing served and reads the chunks
  // alone.
  if (!readable(next_)) return;
  if (!readerTried_) {
    reader_.reset(JobThread::start());
    // Set even when the start failed, so that later batches read here without trying again.
    readerTried_ = true;
  }
  if (reader_ == nullptr) {
    readBatch(store, next_);
    return;
  }
  store_ = store;
  reader_->run(readNext, this);
  reading_ = true;
}

void IntegrityReadAhead::waitRead() {
  if (!reading_) return;
  reader_->wait();
  reading_ = false;
}

void IntegrityReadAhead::hashCurrent() {
  IntegrityBatch& batch = *current_;
  uint64_t bytes = 0;
  for (int32_t i = 0; i < batch.readCount; ++i) {
    batch.inputs[i] = batch.read[i].data;
    batch.lengths[i] = static_cast<uint32_t>(batch.read[i].length);
    bytes += batch.lengths[i];
  }
  if (!hashersTried_ && bytes >= 2 * kMinBytesPerPart) {
    for (int32_t want = hashersWanted(); hasherCount_ < want; ++hasherCount_) {
      hashers_[hasherCount_].reset(LeafHasher::start());
      if (hashers_[hasherCount_] == nullptr) break;
    }
    hashersTried_ = true;
  }
  // 25 chunks of 4096 bytes are 102400 bytes: 3 parts, given at least two hashers.
  const int32_t parts =
      static_cast<int32_t>(std::clamp<uint64_t>(bytes / kMinBytesPerPart, 1, static_cast<uint64_t>(hasherCount_) + 1));
  // Each hashing thread takes about bytes / parts in chunk order; this thread takes what is left.
  int32_t first = 0;
  int32_t handed = 0;
  uint64_t taken = 0;
  for (; handed < parts - 1; ++handed) {
    // The target is cumulative, so one part's overshoot shrinks the next. In that example the
    // targets 34133 and 68266 give parts of 9, 8 and 8 chunks.
    const uint64_t target = bytes * static_cast<uint64_t>(handed + 1) / static_cast<uint64_t>(parts);
    int32_t end = first;
    while (end < batch.readCount && taken < target) taken += batch.lengths[end++];
    hashers_[handed]->hash(batch.inputs + first, batch.lengths + first, static_cast<size_t>(end - first),
                           batch.actual + first * kProllyHashSize, kProllyHashSize);
    first = end;
  }
  blake3_hash_batch(batch.inputs + first, batch.lengths + first, static_cast<size_t>(batch.readCount - first),
                    batch.actual + first * kProllyHashSize, kProllyHashSize);
  // The hashers write to separate ranges of actual, which matches() may read only once they are
  // done.
  for (int32_t i = 0; i < handed; ++i) hashers_[i]->wait();
}

void IntegrityReadAhead::advance() {
  current_->clear();
  std::swap(current_, next_);
}
