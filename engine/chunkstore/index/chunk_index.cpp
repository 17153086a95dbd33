/*
 * Loads, checks, searches and merges the in-memory array of chunk entries. Everything rests on
 * strictly ascending hashes: chunkStoreValidateIndexEntries checks this for entries read from the
 * file, and chunkStoreSortUniqueEntries produces it for added ones. An in-place merge needs its
 * additions sorted and room reserved beforehand, while chunkStoreMergeIndexEntries does all the
 * steps on a copy. Arrays come from SQLite's allocator, and the one installed in an index belongs
 * to that index.
 */
#include "chunkstore/index/chunk_index.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/manifest/manifest.h"
#include "encoding/big_endian.h"

namespace {

constexpr int32_t kWindowedSearchFrom = 4096;
constexpr int32_t kWindowSlackDivisor = 64;
constexpr uint32_t kTopBit32 = 0x80000000u;
// The largest multiple of 32 within this bound is 32 * 0x3FFFFFF, so for whole entries it admits
// the same regions as kMaxIndexEntries.
constexpr int64_t kMaxIndexRegion = 0x7FFFFFFF;

using EntryArray = std::unique_ptr<ChunkIndexEntry, decltype(&sqlite3_free)>;

EntryArray allocateEntries(int64_t count) {
  // The pointer is null when memory runs out, so callers test it before use; otherwise the array
  // is freed on every early return until release() hands it over.
  return EntryArray(static_cast<ChunkIndexEntry*>(sqlite3_malloc64(sizeof(ChunkIndexEntry) * static_cast<uint64_t>(count))),
                    sqlite3_free);
}

bool hashLess(const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return prollyHashCompare(a.hash, b.hash) < 0; }

// The first eight bytes as a number that orders as the bytes do.
uint64_t leadingBytes(const ProllyHash& hash) { return decodeBigEndian64(hash.bytes); }

// prollyHashCompare's sign; the leading bytes of uniformly spread hashes almost always decide.
int compareHashes(const ProllyHash& a, uint64_t aLeading, const ProllyHash& b) {
  const uint64_t bLeading = leadingBytes(b);
  if (aLeading != bLeading) return aLeading < bLeading ? -1 : 1;
  // The first eight bytes are equal here, so only the last twelve are compared.
  return std::memcmp(a.bytes + sizeof aLeading, b.bytes + sizeof bLeading, kProllyHashSize - sizeof aLeading);
}

// Binary search of [low, high] (inclusive); -1 when absent.
int32_t binarySearch(const ChunkIndexEntry* entries, int32_t low, int32_t high, const ProllyHash& hash) {
  const uint64_t leading = leadingBytes(hash);
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    // The negation turns the result into the middle entry's order relative to the hash: negative
    // means the entry lies below it and the search goes on above.
    const int c = -compareHashes(hash, leading, entries[middle].hash);
    if (c == 0) return middle;
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

// First position whose hash is not below the hash.
int32_t lowerBound(const ChunkIndexEntry* entries, int32_t count, const ProllyHash& hash) {
  ChunkIndexEntry probe{};
  // Only the hash is filled in because hashLess looks at nothing else.
  probe.hash = hash;
  return static_cast<int32_t>(std::lower_bound(entries, entries + count, probe, hashLess) - entries);
}

}  // namespace

int chunkStoreValidateIndexEntries(const ChunkIndexEntry* entries, int32_t count, int64_t limit) {
  for (int32_t i = 0; i < count; ++i) {
    const ChunkIndexEntry& e = entries[i];
    // Testing the offset against limit - 4 first proves that the length prefix fits and keeps
    // offset + 4 from overflowing; only then is the chunk's own length added.
    if (e.offset < kMinimumLogStart || e.offset > limit - 4 || (e.length & kTopBit32) != 0 ||
        e.offset + 4 + int64_t{e.length} > limit) {
      return SQLITE_CORRUPT;
    }
    // Equal neighbours are refused too: a repeated hash would make the result of a search depend
    // on where it happens to land.
    if (i > 0 && prollyHashCompare(entries[i - 1].hash, e.hash) >= 0) return SQLITE_CORRUPT;
  }
  return SQLITE_OK;
}

int32_t chunkStoreSearchIndex(const ChunkIndexEntry* entries, int32_t count, const ProllyHash* hash) {
  if (count <= 0) return -1;
  if (count < kWindowedSearchFrom) return binarySearch(entries, 0, count - 1, *hash);
  const int64_t n = count;
  const int64_t b = hash->bytes[0];
  const int64_t slack = n / kWindowSlackDivisor + 1;
  // With 8192 entries and a first byte of 64, slack is 129 and the window runs from 2048 - 129 =
  // 1919 to 2080 + 129 = 2209, so 291 entries are searched instead of 8192.
  const auto windowStart = static_cast<int32_t>(std::max<int64_t>(0, b * n / 256 - slack));
  const auto windowEnd = static_cast<int32_t>(std::min<int64_t>(n - 1, (b + 1) * n / 256 + slack));
  const int32_t found = binarySearch(entries, windowStart, windowEnd, *hash);
  if (found >= 0) return found;
  // The window is only a guess. When the hash sorts before its first entry, or after its last one
  // below, the rest of that side is searched, so unevenly spread hashes cost time but never a
  // wrong answer.
  if (windowStart > 0 && prollyHashCompare(*hash, entries[windowStart].hash) < 0) {
    return binarySearch(entries, 0, windowStart - 1, *hash);
  }
  if (windowEnd < count - 1 && prollyHashCompare(*hash, entries[windowEnd].hash) > 0) {
    return binarySearch(entries, windowEnd + 1, count - 1, *hash);
  }
  return -1;
}

int chunkStoreReadIndex(ChunkStore* store) {
  // Emptying the index before any check is what leaves it empty on each failure return below.
  chunkIndexReplaceEntries(&store->index, nullptr, 0);
  if (store->indexSize == 0) return SQLITE_OK;
  if (store->indexedChunkCount == 0 || store->indexSize % kIndexEntrySize != 0) return SQLITE_CORRUPT;
  const int64_t count = store->indexSize / kIndexEntrySize;
  if (store->indexSize > kMaxIndexRegion || count > kMaxIndexEntries) return SQLITE_TOOBIG;
  // A negative size such as -32 passes the multiple-of-32 and upper-limit tests above, so it must
  // be stopped here before it sizes an allocation.
  if (store->indexedChunkCount < count || store->indexSize < 0 || store->indexOffset < 0) return SQLITE_CORRUPT;
  if (store->file == nullptr) return SQLITE_IOERR;
  int64_t fileSize = 0;
  int rc = chunkStoreFileSize(store, &fileSize);
  if (rc != SQLITE_OK) return rc;
  // Subtracting the offset from the file size avoids the overflow that offset + size could cause
  // with damaged values.
  if (fileSize > 0 && (fileSize < store->indexOffset || fileSize - store->indexOffset < store->indexSize)) {
    return SQLITE_CORRUPT;
  }
  EntryArray entries = allocateEntries(count);
  std::unique_ptr<uint8_t, decltype(&sqlite3_free)> piece(static_cast<uint8_t*>(sqlite3_malloc64(kMaxIoPiece)),
                                                          sqlite3_free);
  if (!entries || !piece) return SQLITE_NOMEM;
  constexpr int64_t kEntriesPerPiece = kMaxIoPiece / kIndexEntrySize;
  // Reading in pieces of whole entries bounds the raw buffer at kMaxIoPiece, and no entry
  // straddles two reads.
  for (int64_t first = 0; first < count; first += kEntriesPerPiece) {
    const int64_t n = std::min(kEntriesPerPiece, count - first);
    rc = chunkStoreReadAt(store, piece.get(), n * kIndexEntrySize, store->indexOffset + first * kIndexEntrySize);
    if (rc != SQLITE_OK) return rc;
    for (int64_t i = 0; i < n; ++i) {
      const ChunkIndexEntry entry = decodeIndexEntry(piece.get() + i * kIndexEntrySize);
      if (entry.length & kTopBit32) return SQLITE_CORRUPT;
      entries.get()[first + i] = entry;
    }
  }
  // The limit is the start of the index region, so an entry whose chunk would reach into the
  // region is corrupt.
  rc = chunkStoreValidateIndexEntries(entries.get(), static_cast<int32_t>(count), store->indexOffset);
  if (rc != SQLITE_OK) return rc;
  chunkIndexReplaceEntries(&store->index, entries.release(), static_cast<int32_t>(count));
  return SQLITE_OK;
}

int chunkStoreMergeIndex(ChunkStore* store, ChunkIndexEntry** merged, int32_t* mergedCount) {
  return chunkStoreMergeIndexEntries(&store->index, store->pending.entries, store->pending.count, merged, mergedCount);
}

int chunkStoreMergeIndexEntries(const ChunkIndex* index, const ChunkIndexEntry* added, int32_t addedCount,
                        ChunkIndexEntry** merged, int32_t* mergedCount) {
  *merged = nullptr;
  *mergedCount = 0;
  const int64_t total = int64_t{index->count} + addedCount;
  if (total > kMaxIndexEntries) return SQLITE_TOOBIG;
  if (total == 0) return SQLITE_OK;
  // At least one entry is requested because sqlite3_malloc64 returns null for zero bytes, which
  // would look like a lack of memory.
  EntryArray sorted = allocateEntries(std::max(addedCount, 1));
  EntryArray out = allocateEntries(total);
  if (!sorted || !out) return SQLITE_NOMEM;
  std::copy(added, added + addedCount, sorted.get());
  const int32_t sortedCount = chunkStoreSortUniqueEntries(sorted.get(), addedCount);
  std::copy(index->entries, index->entries + index->count, out.get());
  // A temporary index over the copy, which has room for total entries, meets the precondition of
  // the in-place merge and leaves the caller's index untouched.
  ChunkIndex result{out.get(), index->count, LazyIndexView{}};
  chunkStoreMergeIntoIndex(&result, sorted.get(), sortedCount);
  *merged = out.release();
  *mergedCount = result.count;
  return SQLITE_OK;
}

int32_t chunkStoreSortUniqueEntries(ChunkIndexEntry* entries, int32_t count) {
  // Entries that ascend strictly already (a replay hands its chunks over sorted) need no sort.
  const auto notAscending = [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return !hashLess(a, b); };
  if (std::adjacent_find(entries, entries + count, notAscending) == entries + count) return count;
  // The stable sort keeps equal hashes in their given order and std::unique keeps the first of
  // each run, so the earliest of several duplicates survives.
  std::stable_sort(entries, entries + count, hashLess);
  const auto last = std::unique(entries, entries + count,
                                [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return a.hash == b.hash; });
  return static_cast<int32_t>(last - entries);
}

int chunkStoreReserveIndex(ChunkIndex* index, int64_t addedCount) {
  const int64_t total = int64_t{index->count} + addedCount;
  if (total > kMaxIndexEntries) return SQLITE_TOOBIG;
  // Returning here avoids a reallocation to zero bytes, which would free the block and return
  // null.
  if (total == 0) return SQLITE_OK;
  // Growing the same block keeps its pages: a fresh array per commit would fault in every page again.
  auto* entries = static_cast<ChunkIndexEntry*>(
      sqlite3_realloc64(index->entries, sizeof(ChunkIndexEntry) * static_cast<uint64_t>(total)));
  // A failed reallocation leaves the old block valid, and index->entries still points to it.
  if (entries == nullptr) return SQLITE_NOMEM;
  index->entries = entries;
  return SQLITE_OK;
}

void chunkStoreMergeIntoIndex(ChunkIndex* index, const ChunkIndexEntry* sorted, int32_t sortedCount) {
  ChunkIndexEntry* entries = index->entries;
  const int64_t total = int64_t{index->count} + sortedCount;
  // From the largest hash down: the index entries above each added one move up as one block, so the
  // work is one pass over the index plus a binary search per added entry.
  int32_t unplaced = index->count;  // index entries [0, unplaced) are still where they were
  int64_t mergedFrom = total;       // the merged entries fill [mergedFrom, total)
  // Index 10, 20, 30 with 20 and 40 added: 40 goes to slot 4, 30 moves to slot 3, the new 20 goes
  // to slot 2 and the old 20 is dropped. Slot 1 is then the gap, so three entries move down by one
  // and the count is 4. Before each step at least j + 1 slots lie between unplaced and mergedFrom,
  // so no unmoved entry is overwritten.
  for (int32_t j = sortedCount - 1; j >= 0; --j) {
    const int32_t at = lowerBound(entries, unplaced, sorted[j].hash);
    // An index entry with the same hash is left out of the block that moves up, which is how the
    // added entry replaces it.
    const int32_t keptFrom = at < unplaced && entries[at].hash == sorted[j].hash ? at + 1 : at;
    const int32_t above = unplaced - keptFrom;
    mergedFrom -= above;
    if (above > 0) {
      std::memmove(entries + mergedFrom, entries + keptFrom, sizeof(ChunkIndexEntry) * static_cast<size_t>(above));
    }
    entries[--mergedFrom] = sorted[j];
    unplaced = at;
  }
  // Each replaced entry left one slot between the unmoved entries and the merged ones.
  const int64_t gap = mergedFrom - unplaced;
  if (gap > 0) {
    std::memmove(entries + unplaced, entries + mergedFrom,
                 sizeof(ChunkIndexEntry) * static_cast<size_t>(total - mergedFrom));
  }
  index->count = static_cast<int32_t>(total - gap);
}

void chunkIndexReplaceEntries(ChunkIndex* index, ChunkIndexEntry* entries, int32_t count) {
  // The old array is freed first, so entries must not be the array the index already holds.
  sqlite3_free(index->entries);
  index->entries = entries;
  index->count = count;
  index->lazy = LazyIndexView{};
}

int32_t chunkStoreCheckpointIndexInsert(ChunkIndexEntry* entries, int32_t count, const ChunkIndexEntry& entry) {
  const int32_t at = lowerBound(entries, count, entry.hash);
  // The entry already present stays, unlike in chunkStoreMergeIntoIndex, where the added one wins.
  if (at < count && entries[at].hash == entry.hash) return count;
  std::memmove(entries + at + 1, entries + at, sizeof(ChunkIndexEntry) * static_cast<size_t>(count - at));
  entries[at] = entry;
  return count + 1;
}

void chunkStoreReleaseIndexBuf(ChunkIndexEntry* entries) { sqlite3_free(entries); }
