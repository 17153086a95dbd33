// The eager chunk index: a flat array of entries sorted by hash, loaded from the sorted index region
// of the file or from a checkpoint, searched by binary search narrowed by the first hash byte, and
// rebuilt by merging the chunks written after it.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// An index never holds more entries than this.
constexpr int32_t kMaxIndexEntries = 0x3FFFFFF;

// SQLITE_OK when every entry lies in the file before limit, after the header, and the hashes ascend
// strictly; else SQLITE_CORRUPT.
int chunkStoreValidateIndexEntries(const ChunkIndexEntry* entries, int32_t count, int64_t limit);

// Position of the entry with that hash, or -1. From 4096 entries on the first search is a window
// around where the first hash byte puts the hash, the hashes being uniform.
int32_t chunkStoreSearchIndex(const ChunkIndexEntry* entries, int32_t count, const ProllyHash* hash);

// Loads the sorted index region into the eager index (empty when the region is absent). On failure
// the eager index stays empty.
int chunkStoreReadIndex(ChunkStore* store);

// A new sorted array of the eager index and the pending entries (a pending entry wins over an eager
// one with the same hash); no array when both are empty. The store is not changed. SQLITE_TOOBIG
// above kMaxIndexEntries, SQLITE_NOMEM.
int chunkStoreMergeIndex(ChunkStore* store, ChunkIndexEntry** merged, int32_t* mergedCount);
// The same with any added entries in place of the pending table (of duplicates among them the first
// counts); the index is not changed.
int chunkStoreMergeIndexEntries(const ChunkIndex* index, const ChunkIndexEntry* added, int32_t addedCount,
                        ChunkIndexEntry** merged, int32_t* mergedCount);

// Sorts entries by hash and drops repeated hashes, keeping the first of each; returns the count kept.
int32_t chunkStoreSortUniqueEntries(ChunkIndexEntry* entries, int32_t count);

// Room in the eager array for addedCount more entries; the entries stay as they are. SQLITE_TOOBIG
// above kMaxIndexEntries, SQLITE_NOMEM. With the room taken first, a commit's merge cannot fail after
// its root record is durable.
int chunkStoreReserveIndex(ChunkIndex* index, int64_t addedCount);
// Merges entries sorted by chunkStoreSortUniqueEntries into the eager array, whose room was reserved; an added
// entry replaces an index entry with the same hash.
void chunkStoreMergeIntoIndex(ChunkIndex* index, const ChunkIndexEntry* sorted, int32_t sortedCount);

// Frees the old eager array, installs the new one and turns the lazy view off.
void chunkIndexReplaceEntries(ChunkIndex* index, ChunkIndexEntry* entries, int32_t count);

// Inserts the entry in hash order unless its hash is present; the array has room for one more.
// Returns the new count.
int32_t chunkStoreCheckpointIndexInsert(ChunkIndexEntry* entries, int32_t count, const ChunkIndexEntry& entry);

// Frees an entry array; null is allowed.
void chunkStoreReleaseIndexBuf(ChunkIndexEntry* entries);
