/*
 * Gathers the chunk records a log walk meets and, once the last commit boundary is known, moves
 * the new ones into the store. Adding only appends to an array; publishing sorts it, drops
 * repeats, chunks the store already knows and records past the boundary, and passes the rest
 * straight to the eager index or through the pending table. Publishing reorders the array and may
 * give it away, so it comes last.
 */
#include "chunkstore/log/internal/replayed_chunks.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/memory/huge_pages.h"
#include "encoding/big_endian.h"

namespace {

constexpr int32_t kInitialCapacity = 1024;

// Hash order, and of equal hashes the earlier record first.
bool hashThenOffsetLess(const ChunkIndexEntry& a, const ChunkIndexEntry& b) {
  // Read as big-endian numbers, the first eight bytes order as memcmp would order them, so the
  // full comparison runs only on a tie.
  const uint64_t aLeading = decodeBigEndian64(a.hash.bytes);
  const uint64_t bLeading = decodeBigEndian64(b.hash.bytes);
  if (aLeading != bLeading) return aLeading < bLeading;
  const int c = std::memcmp(a.hash.bytes, b.hash.bytes, kProllyHashSize);
  return c != 0 ? c < 0 : a.offset < b.offset;
}

// Sorts by hash, and of equal hashes by offset. The hashes are uniform: one pass by their first byte
// leaves buckets of about count / 256 entries, each then sorted by comparison.
void sortByHashThenOffset(ChunkIndexEntry* entries, int32_t count) {
  constexpr int32_t kBuckets = 256;
  if (count < 16 * kBuckets) {
    std::sort(entries, entries + count, hashThenOffsetLess);
    return;
  }
  int32_t starts[kBuckets + 1] = {};
  // Counting one slot up lets the running sum turn starts[b] into the first index of bucket b:
  // three hashes beginning with 0 and two with 1 give 0, 3, 5.
  for (int32_t i = 0; i < count; ++i) ++starts[entries[i].hash.bytes[0] + 1];
  for (int32_t b = 0; b < kBuckets; ++b) starts[b + 1] += starts[b];
  int32_t next[kBuckets];
  std::copy(starts, starts + kBuckets, next);
  for (int32_t b = 0; b < kBuckets; ++b) {
    while (next[b] < starts[b + 1]) {
      ChunkIndexEntry moving = entries[next[b]];
      // Swaps the entry in hand into the next free slot of its own bucket and carries on with the
      // one displaced, until one belongs to b. Each swap settles one entry, so the pass is linear
      // and needs no second array.
      for (int32_t home = moving.hash.bytes[0]; home != b; home = moving.hash.bytes[0]) {
        std::swap(moving, entries[next[home]++]);
      }
      entries[next[b]++] = moving;
    }
  }
  for (int32_t b = 0; b < kBuckets; ++b) std::sort(entries + starts[b], entries + starts[b + 1], hashThenOffsetLess);
}

}  // namespace

ReplayedChunks::~ReplayedChunks() { sqlite3_free(entries_); }

int ReplayedChunks::add(const ProllyHash& hash, int64_t offset, uint32_t length) {
  if (count_ == capacity_) {
    // Doubled in 64 bits and then capped, so the capacity cannot overflow; an array already full
    // at the cap fails with SQLITE_NOMEM.
    const int64_t capacity = capacity_ == 0 ? std::max<int64_t>(kInitialCapacity, expectedRecords_) : int64_t{capacity_} * 2;
    if (count_ >= kMaxStagingEntries) return SQLITE_NOMEM;
    const int64_t bounded = std::min<int64_t>(capacity, kMaxStagingEntries);
    auto* grown = static_cast<ChunkIndexEntry*>(
        sqlite3_realloc64(entries_, sizeof(ChunkIndexEntry) * static_cast<uint64_t>(bounded)));
    // The old array still belongs to entries_ here, and the destructor frees it.
    if (grown == nullptr) return SQLITE_NOMEM;
    chunkStoreAdviseHugePages(grown, sizeof(ChunkIndexEntry) * static_cast<uint64_t>(bounded));
    entries_ = grown;
    capacity_ = static_cast<int32_t>(bounded);
  }
  entries_[count_++] = ChunkIndexEntry{hash, length, offset};
  return SQLITE_OK;
}

int ReplayedChunks::settle(ChunkStore* store, int64_t boundary, bool incremental, int32_t* kept) {
  *kept = 0;
  sortByHashThenOffset(entries_, count_);
  // The first record of each chunk, gathered at the front.
  int32_t distinct = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (distinct == 0 || !(entries_[i].hash == entries_[distinct - 1].hash)) entries_[distinct++] = entries_[i];
  }
  // What the store knows is asked before it takes anything, so that every answer is about the store
  // as it was before the replay.
  std::unique_ptr<bool, decltype(&sqlite3_free)> known(
      static_cast<bool*>(sqlite3_malloc64(std::max<uint64_t>(static_cast<uint64_t>(distinct), 1))), sqlite3_free);
  if (!known) return SQLITE_NOMEM;
  for (int32_t i = 0; i < distinct; ++i) {
    const ProllyHash& hash = entries_[i].hash;
    bool found = chunkStoreSearchIndex(store->index.entries, store->index.count, &hash) >= 0;
    if (!found && store->pending.count > 0) {
      const int32_t pending = chunkStoreSearchPending(store, &hash);
      if (pending == kStagingSearchNoMem) return SQLITE_NOMEM;
      found = pending >= 0;
    }
    if (!found && incremental) {
      const int32_t recent = chunkStoreSearchRecent(store, &hash);
      if (recent == kStagingSearchNoMem) return SQLITE_NOMEM;
      found = recent >= 0;
    }
    known.get()[i] = found;
  }
  if (!incremental) {
    const int rc = chunkStoreLazyLookupSorted(store, entries_, distinct, known.get());
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < distinct; ++i) {
    // Offsets point at the length field, 21 bytes into the record: with the boundary at 1000, a
    // record starting there has offset 1021 and is dropped. Testing only the earliest copy is
    // enough, since if that lies past the boundary, so do all later ones.
    if (!known.get()[i] && entries_[i].offset < boundary) entries_[(*kept)++] = entries_[i];
  }
  return SQLITE_OK;
}

// A failure midway leaves the entries added so far counted in the table; the replay's restore sets
// the count back.
int ReplayedChunks::appendToPending(ChunkStore* store, int32_t kept) {
  ChunkStagingTable& table = store->pending;
  for (int32_t i = 0; i < kept; ++i) {
    const int rc = chunkStoreGrowPending(store);
    if (rc != SQLITE_OK) return rc;
    table.entries[table.count] = entries_[i];
    table.zeroTails[table.count] = 0;
    ++table.count;
  }
  return SQLITE_OK;
}

int ReplayedChunks::mergeIntoIndex(ChunkStore* store, int32_t kept) {
  ChunkIndex& index = store->index;
  // Also keeps the resize below from asking for zero bytes, which would free the array.
  if (kept == 0) return SQLITE_OK;
  if (index.count > 0) {
    ChunkIndexEntry* merged;
    int32_t mergedCount;
    const int rc = chunkStoreMergeIndexEntries(&index, entries_, kept, &merged, &mergedCount);
    if (rc != SQLITE_OK) return rc;
    // The replaced array is not freed here: the replay still holds it in its saved state, to put
    // back on failure or free on success.
    index.entries = merged;
    index.count = mergedCount;
    return SQLITE_OK;
  }
  // An empty eager index (a log never compacted, or a paged checkpoint read lazily) becomes the
  // sorted chunks themselves, without another copy of them.
  auto* fitted = static_cast<ChunkIndexEntry*>(
      sqlite3_realloc64(entries_, sizeof(ChunkIndexEntry) * static_cast<uint64_t>(kept)));
  if (fitted == nullptr) return SQLITE_NOMEM;
  index.entries = fitted;
  index.count = kept;
  // The index owns the array now; without this the destructor would free it under the index.
  entries_ = nullptr;
  count_ = capacity_ = 0;
  return SQLITE_OK;
}

int ReplayedChunks::publish(ChunkStore* store, int64_t boundary, bool incremental) {
  int32_t kept = 0;
  int rc = settle(store, boundary, incremental, &kept);
  if (rc != SQLITE_OK) return rc;
  ChunkStagingTable& pending = store->pending;
  if (!incremental && pending.count == 0) return mergeIntoIndex(store, kept);
  // The recent table keeps log order, as if each chunk had been taken as the walk met it.
  if (incremental) {
    std::sort(entries_, entries_ + kept,
              [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return a.offset < b.offset; });
  }
  rc = appendToPending(store, kept);
  if (rc != SQLITE_OK) return rc;
  if (incremental) {
    // Sized by the whole pending table, because chunks that were pending before the replay move
    // along with the replayed ones.
    rc = chunkStoreGrowRecent(store, pending.count);
    if (rc != SQLITE_OK) return rc;
    ChunkStagingTable& recent = store->recent;
    std::copy(pending.entries, pending.entries + pending.count, recent.entries + recent.count);
    std::fill(recent.zeroTails + recent.count, recent.zeroTails + recent.count + pending.count, 0);
    recent.count += pending.count;
  } else {
    ChunkIndexEntry* merged;
    int32_t mergedCount;
    rc = chunkStoreMergeIndex(store, &merged, &mergedCount);
    if (rc != SQLITE_OK) return rc;
    store->index.entries = merged;
    store->index.count = mergedCount;
  }
  // Emptied only after every step that can fail, when the entries have been taken over by the
  // recent table or the merged index.
  pending.count = 0;
  chunkStorePendHTReset(store);
  return SQLITE_OK;
}
