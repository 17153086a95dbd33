/*
 * Releases the heap memory held by a store's fields and clears the freed pointers, so that a later
 * cleanup does not free them twice.
 */
#include "chunkstore/store/chunk_store.h"

#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"

void chunkStoreFreeStoreMemory(ChunkStore* store) {
  sqlite3_free(store->path);
  store->path = nullptr;
  chunkIndexReplaceEntries(&store->index, nullptr, 0);
  chunkStoreFreeStagingTable(&store->pending);
  chunkStoreFreeStagingTable(&store->recent);
  sqlite3_free(store->writeBuffer.bytes);
  // Resets used and capacity together with the freed pointer.
  store->writeBuffer = ChunkWriteBuffer{};
  sqlite3_free(store->readAheadWindow);
  store->readAheadWindow = nullptr;
  chunkStoreFreeRefsState(&store->refs);
}
