// Where a chunk of an open store lives: in the pending table (its bytes in the write buffer), in the
// recent table or in the index (its bytes in the log, or in the write buffer of a store without file).
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

enum class ChunkHome { kAbsent, kPending, kRecent, kIndex };

struct ChunkLocation {
  ChunkHome home;
  ChunkIndexEntry entry;  // offset: the chunk's u32 length prefix
  int64_t zeroTail;       // zero bytes that follow the stored bytes and are not held
};

// Searches pending, then recent, then the index. SQLITE_OK with home kAbsent when nowhere; SQLITE_NOMEM
// or the index's read error.
int chunkStoreLocateChunk(ChunkStore* store, const ProllyHash* hash, ChunkLocation* location);

// Whether each of hashes[0, count) is in the store, as chunkStoreLocateChunk finds it: present[i] is 1 or 0.
// The hashes that only the lazy index pages can answer for are looked up there together, in hash
// order, each page on their paths read and checked once instead of once per hash. SQLITE_OK,
// SQLITE_NOMEM or the index's read error.
int chunkStoreChunksPresent(ChunkStore* store, const ProllyHash* hashes, int32_t count, uint8_t* present);
