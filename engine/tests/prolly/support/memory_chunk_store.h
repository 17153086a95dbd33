// A test-only, in-memory stand-in for the chunk store calls the prolly layer uses (declared in
// prolly/chunk_store_services.h). Chunks stored with a zero tail are kept short, as the file store
// keeps them. Counters and fault switches let tests see and break what the tree code does.
#pragma once

#include <cstdint>
#include <vector>

#include "prolly/chunk_store_services.h"

struct MemoryChunkStoreStats {
  int64_t puts = 0;       // put calls
  int64_t newChunks = 0;  // chunks that were not present yet
  int64_t newBytes = 0;   // declared bytes of those chunks
  int64_t gets = 0;       // get and get-sparse calls
};

ChunkStore* memoryChunkStoreCreate();
void memoryChunkStoreDestroy(ChunkStore* store);
MemoryChunkStoreStats& memoryChunkStoreStats(ChunkStore* store);
int64_t memoryChunkStoreCount(ChunkStore* store);

// The next `count` puts succeed, then every put fails with SQLITE_NOMEM; -1 turns it off.
void memoryChunkStoreFailPutsAfter(ChunkStore* store, int64_t count);
// Replaces the bytes stored under a hash (no hash check), to plant damaged chunks.
void memoryChunkStoreOverwrite(ChunkStore* store, const ProllyHash& hash, std::vector<uint8_t> bytes);
void memoryChunkStoreRemove(ChunkStore* store, const ProllyHash& hash);
