// The staging area of a ChunkStore: growth of the pending and recent tables and the write buffer, and
// the searches through their lookup tables. Small tables are scanned instead of hashed: the pending
// table (oldest first) below 16 entries, the recent table (newest first) below 64.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// Staging tables never hold more entries than this.
constexpr int32_t kMaxStagingEntries = 0x3FFFFFF;

// Search result when the lookup table could not be built and the linear scan missed: the operation
// that asked reports SQLITE_NOMEM.
constexpr int32_t kStagingSearchNoMem = -2;

// Entry number of the chunk with that hash, -1 when absent, or kStagingSearchNoMem.
int32_t chunkStoreSearchPending(ChunkStore* store, const ProllyHash* hash);
int32_t chunkStoreSearchRecent(ChunkStore* store, const ProllyHash* hash);

// Room for one more pending entry: capacity 16, then doubling. SQLITE_OK or SQLITE_NOMEM.
int chunkStoreGrowPending(ChunkStore* store);
// Room for more recent entries at once. SQLITE_OK or SQLITE_NOMEM.
int chunkStoreGrowRecent(ChunkStore* store, int32_t moreEntries);
// Room for more bytes in the write buffer. SQLITE_OK or SQLITE_NOMEM.
int chunkStoreGrowWriteBuf(ChunkStore* store, int64_t moreBytes);

// Free the pending or the recent lookup table.
void chunkStorePendHTClear(ChunkStore* store);
void chunkStoreRecentHTClear(ChunkStore* store);
// Empties the pending lookup table: keeps up to 4096 buckets (refilled with -1), frees a larger one.
void chunkStorePendHTReset(ChunkStore* store);

// Frees a staging table's arrays and its lookup table and zeroes it.
void chunkStoreFreeStagingTable(ChunkStagingTable* table);
