/*
 * Provides growth and hash search for the pending and recent tables, and growth for the write
 * buffer. A table is two parallel arrays plus a chained lookup that is built lazily: nothing is
 * linked when an entry is appended, and the next search of a large enough table links what is new.
 * Chains hold positions, not pointers, so they survive a reallocation of the entries.
 */
#include "chunkstore/index/chunk_staging.h"

#include <algorithm>
#include <cstring>

#include "encoding/little_endian.h"

namespace {

// Must be a power of two, since bucketOf masks with bucketCount - 1; growing by factors of 4 keeps
// it one.
constexpr int32_t kInitialBuckets = 4096;
constexpr int32_t kBucketGrowth = 4;  // entries per bucket before the bucket array grows, and its factor
constexpr int32_t kMinimumNextLinks = 64;
constexpr int32_t kPendingScanBelow = 16;
constexpr int32_t kRecentScanBelow = 64;
constexpr int32_t kInitialStagingCapacity = 16;
constexpr int64_t kInitialWriteBuffer = 4096;
constexpr int64_t kWriteBufferDoublingLimit = 64 * 1024 * 1024;

void freeLookup(ChunkLookupTable* lookup) {
  sqlite3_free(lookup->buckets);
  sqlite3_free(lookup->next);
  *lookup = ChunkLookupTable{};
}

void emptyBuckets(ChunkLookupTable* lookup) {
  // The value -1 ends a chain, so a bucket holding it is empty.
  std::fill(lookup->buckets, lookup->buckets + lookup->bucketCount, -1);
  lookup->linked = 0;
}

int32_t bucketOf(const ProllyHash& hash, int32_t bucketCount) {
  // With 4096 buckets the low 12 bits decide: a value of 0x12345678 falls into bucket 0x678, which
  // is 1656.
  return static_cast<int32_t>(decodeFixed32(hash.bytes) & static_cast<uint32_t>(bucketCount - 1));
}

int resizeBuckets(ChunkLookupTable* lookup, int32_t bucketCount) {
  auto* buckets = static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * static_cast<uint64_t>(bucketCount)));
  if (buckets == nullptr) return SQLITE_NOMEM;
  // The old chains are dropped, not copied: a new bucket count changes where hashes belong, and
  // with linked back at 0 the caller links every entry again.
  sqlite3_free(lookup->buckets);
  lookup->buckets = buckets;
  lookup->bucketCount = bucketCount;
  emptyBuckets(lookup);
  return SQLITE_OK;
}

// Links the table's entries that are not linked yet, growing the lookup first where needed.
int linkEntries(ChunkStagingTable* table) {
  ChunkLookupTable* lookup = &table->lookup;
  if (lookup->buckets == nullptr && resizeBuckets(lookup, kInitialBuckets) != SQLITE_OK) return SQLITE_NOMEM;
  // Sized by the table's capacity rather than its count, so the links are reallocated only after
  // the table itself has grown.
  const int32_t needed = std::max(table->capacity, kMinimumNextLinks);
  if (lookup->nextCapacity < needed) {
    auto* next = static_cast<int32_t*>(sqlite3_realloc64(lookup->next, sizeof(int32_t) * static_cast<uint64_t>(needed)));
    if (next == nullptr) return SQLITE_NOMEM;
    lookup->next = next;
    lookup->nextCapacity = needed;
  }
  // 4096 buckets serve up to 16384 entries; entry 16385 raises the number to 16384 buckets, which
  // last until 65536 entries.
  if (table->count > int64_t{lookup->bucketCount} * kBucketGrowth) {
    int64_t bucketCount = lookup->bucketCount;
    while (table->count > bucketCount * kBucketGrowth) bucketCount *= kBucketGrowth;
    if (resizeBuckets(lookup, static_cast<int32_t>(bucketCount)) != SQLITE_OK) return SQLITE_NOMEM;
  }
  // Entries removed from the end since they were linked (rollback) leave stale links: start over.
  if (lookup->linked > table->count) emptyBuckets(lookup);
  // Starting at linked, a search pays only for entries appended since the last one; each becomes
  // the head of its bucket's chain.
  for (int32_t i = lookup->linked; i < table->count; ++i) {
    const int32_t bucket = bucketOf(table->entries[i].hash, lookup->bucketCount);
    lookup->next[i] = lookup->buckets[bucket];
    lookup->buckets[bucket] = i;
  }
  lookup->linked = table->count;
  return SQLITE_OK;
}

int32_t scanOldestFirst(const ChunkStagingTable& table, const ProllyHash& hash) {
  for (int32_t i = 0; i < table.count; ++i) {
    if (table.entries[i].hash == hash) return i;
  }
  return -1;
}

int32_t scanNewestFirst(const ChunkStagingTable& table, const ProllyHash& hash) {
  for (int32_t i = table.count - 1; i >= 0; --i) {
    if (table.entries[i].hash == hash) return i;
  }
  return -1;
}

int32_t search(ChunkStagingTable* table, const ProllyHash& hash, int32_t scanBelow, bool oldestFirst) {
  const auto scan = oldestFirst ? scanOldestFirst : scanNewestFirst;
  // A small table is scanned directly and needs no lookup memory.
  if (table->count < scanBelow) return scan(*table, hash);
  if (linkEntries(table) != SQLITE_OK) {
    // The scan needs no memory, so a present hash is still found; a miss is reported as a lack of
    // memory, not as absence.
    const int32_t found = scan(*table, hash);
    return found >= 0 ? found : kStagingSearchNoMem;
  }
  const ChunkLookupTable& lookup = table->lookup;
  for (int32_t i = lookup.buckets[bucketOf(hash, lookup.bucketCount)]; i >= 0; i = lookup.next[i]) {
    if (table->entries[i].hash == hash) return i;
  }
  return -1;
}

// Resizes both arrays of a staging table to capacity entries; the table is unchanged on failure.
int resizeStaging(ChunkStagingTable* table, int64_t capacity) {
  if (capacity > kMaxStagingEntries) return SQLITE_NOMEM;
  const auto n = static_cast<uint64_t>(capacity);
  auto* entries = static_cast<ChunkIndexEntry*>(sqlite3_realloc64(table->entries, sizeof(ChunkIndexEntry) * n));
  if (entries == nullptr) return SQLITE_NOMEM;
  table->entries = entries;  // the larger block is valid even if the second array cannot follow
  auto* zeroTails = static_cast<int64_t*>(sqlite3_realloc64(table->zeroTails, sizeof(int64_t) * n));
  if (zeroTails == nullptr) return SQLITE_NOMEM;
  table->zeroTails = zeroTails;
  // The capacity rises only after both arrays have grown, so a position below it is valid in both.
  table->capacity = static_cast<int32_t>(capacity);
  return SQLITE_OK;
}

}  // namespace

int32_t chunkStoreSearchPending(ChunkStore* store, const ProllyHash* hash) {
  return search(&store->pending, *hash, kPendingScanBelow, true);
}

int32_t chunkStoreSearchRecent(ChunkStore* store, const ProllyHash* hash) {
  return search(&store->recent, *hash, kRecentScanBelow, false);
}

int chunkStoreGrowPending(ChunkStore* store) {
  ChunkStagingTable* table = &store->pending;
  if (table->count < table->capacity) return SQLITE_OK;
  // Room is made for at least one more entry, with capacities of 16, 32, 64 and so on, so repeated
  // appends rarely reallocate.
  return resizeStaging(table, table->capacity == 0 ? kInitialStagingCapacity : int64_t{table->capacity} * 2);
}

int chunkStoreGrowRecent(ChunkStore* store, int32_t moreEntries) {
  ChunkStagingTable* table = &store->recent;
  const int64_t needed = int64_t{table->count} + moreEntries;
  if (needed <= table->capacity) return SQLITE_OK;
  if (needed > kMaxStagingEntries) return SQLITE_NOMEM;
  // With capacity 16, 10 entries and 40 more, 50 are needed and the capacity goes from 32 to 64.
  int64_t capacity = table->capacity == 0 ? kInitialStagingCapacity : int64_t{table->capacity} * 2;
  while (capacity < needed) capacity *= 2;
  // Doubling may overshoot the limit, but needed was checked against it, so the capped capacity
  // still suffices.
  return resizeStaging(table, std::min<int64_t>(capacity, kMaxStagingEntries));
}

int chunkStoreGrowWriteBuf(ChunkStore* store, int64_t moreBytes) {
  ChunkWriteBuffer* buffer = &store->writeBuffer;
  // Checked before the sum is formed, because signed overflow would be undefined.
  if (moreBytes < 0 || buffer->used > INT64_MAX - moreBytes) return SQLITE_NOMEM;
  const int64_t needed = buffer->used + moreBytes;
  if (needed <= buffer->capacity) return SQLITE_OK;
  int64_t capacity = buffer->capacity > 0 ? buffer->capacity : kInitialWriteBuffer;
  while (capacity < needed) {
    if (capacity > INT64_MAX / 2) return SQLITE_NOMEM;
    // The buffer doubles below 64 MiB and grows by half from there, for example from 64 to 96 to
    // 144 MiB, which limits the unused space in large buffers. The check above keeps this sum from
    // overflowing.
    capacity += capacity < kWriteBufferDoublingLimit ? capacity : capacity / 2;
  }
  auto* bytes = static_cast<uint8_t*>(sqlite3_realloc64(buffer->bytes, static_cast<uint64_t>(capacity)));
  if (bytes == nullptr) return SQLITE_NOMEM;
  buffer->bytes = bytes;
  buffer->capacity = capacity;
  return SQLITE_OK;
}

void chunkStorePendHTClear(ChunkStore* store) { freeLookup(&store->pending.lookup); }

void chunkStoreRecentHTClear(ChunkStore* store) { freeLookup(&store->recent.lookup); }

// Empties the pending lookup for reuse. A bucket array of the initial size is kept and refilled
// with -1, which saves an allocation; a larger one is freed together with its links, so one large
// batch does not burden later ones.
void chunkStorePendHTReset(ChunkStore* store) {
  ChunkLookupTable* lookup = &store->pending.lookup;
  if (lookup->buckets == nullptr) return;
  if (lookup->bucketCount <= kInitialBuckets) {
    emptyBuckets(lookup);
  } else {
    freeLookup(lookup);
  }
}

void chunkStoreFreeStagingTable(ChunkStagingTable* table) {
  sqlite3_free(table->entries);
  sqlite3_free(table->zeroTails);
  freeLookup(&table->lookup);
  *table = ChunkStagingTable{};
}
