/*
 * Keeps one batch of leaf chunks in flight between a scan and a hashing thread. At an uncached
 * leaf, scanReadAheadBefore settles the batch holding it, or else reads a few leaves directly,
 * then passes the next uncached ones to read(). The thread uses the batch's buffers until wait()
 * returns, so settle() and drop() both wait before releasing any. A nonzero count_ means a batch
 * is held and its buffers are owned here.
 */
#include "prolly/scan_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "chunkstore/read_ahead/chunk_buffers.h"
#include "prolly/leaf_hasher.h"

using namespace prolly;

namespace {

// Leaves read and checked on the scan's thread when it reaches one that nothing read ahead: enough
// to keep the scan busy while the thread checks the batch after them.
constexpr int32_t kCheckedOnScanThread = 4;

}  // namespace

ScanReadAhead* ScanReadAhead::start() {
  auto* ahead = new (std::nothrow) ScanReadAhead();
  if (ahead == nullptr) return nullptr;
  ahead->hasher_ = LeafHasher::start();
  if (ahead->hasher_ == nullptr) {
    delete ahead;
    return nullptr;
  }
  return ahead;
}

ScanReadAhead::~ScanReadAhead() {
  // Must precede deleting the hasher, since drop() waits on it.
  drop();
  delete hasher_;
}

bool ScanReadAhead::holds(const ProllyHash& hash) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (std::memcmp(chunks_[i].hash.bytes, hash.bytes, kProllyHashSize) == 0) return true;
  }
  return false;
}

void ScanReadAhead::drop() {
  if (count_ == 0) return;
  hasher_->wait();  // the thread reads the buffers until then
  for (int32_t i = 0; i < count_; ++i) chunkBufferFree(chunks_[i].data);
  count_ = 0;
}

void ScanReadAhead::settle(ProllyCache* cache) {
  if (count_ == 0) return;
  hasher_->wait();
  int32_t kept = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (chunkReadAheadHashMatches(chunks_[i].hash, actual_[i])) {
      // Compacts in place: kept never exceeds i, so no unchecked chunk is overwritten. If the
      // second of three fails, the third moves to slot 1.
      chunks_[kept++] = chunks_[i];
    } else {
      chunkBufferFree(chunks_[i].data);
    }
  }
  // Cleared because the cache takes the kept buffers; a later drop() must not free them again.
  count_ = 0;
  prollyCacheReadAhead(cache, chunks_, kept, true);
}

void ScanReadAhead::read(ChunkStore* store, const ProllyHash* wanted, int32_t count) {
  drop();
  count_ = chunkStoreReadAheadUnhashed(store, wanted, count, kNodeReadSlack, chunks_);
  if (count_ == 0) return;
  chunkStoreSettleIndex(store);
  for (int32_t i = 0; i < count_; ++i) {
    inputs_[i] = chunks_[i].data;
    lengths_[i] = static_cast<uint32_t>(chunks_[i].length);
  }
  hasher_->hash(inputs_, lengths_, static_cast<size_t>(count_), actual_[0], kProllyHashSize);
}

void scanReadAheadBefore(ScanReadAhead** ahead, ChunkStore* store, ProllyCache* cache, const ProllyNode* node,
                         int from, int32_t most) {
  if (prollyChildCached(cache, node, from)) return;
  ProllyHash child;
  std::memcpy(child.bytes, nodeValue(node, from), kProllyHashSize);
  if (*ahead != nullptr && (*ahead)->holds(child)) {
    (*ahead)->settle(cache);
  } else {
    prollyReadAheadChildren(store, cache, node, from, std::min(most, kCheckedOnScanThread), true);
  }
  ProllyHash wanted[kReadAheadChildren];
  // Counted after the step above, so leaves it cached are skipped: with from 0 and children 0 to 3
  // now cached, the batch starts at child 4.
  const int32_t count = prollyUncachedChildren(cache, node, from + 1, std::min(most, kReadAheadChildren), wanted);
  if (count == 0) return;
  if (*ahead == nullptr) *ahead = ScanReadAhead::start();
  if (*ahead == nullptr) {
    prollyReadAheadChunks(store, cache, wanted, count, true);
    return;
  }
  (*ahead)->read(store, wanted, count);
}
