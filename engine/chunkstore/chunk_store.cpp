/*
 * Releases the heap memory a store holds and clears what pointed to it, leaving the ChunkStore
 * struct and its file handle alone.
 */
#include "chunkstore/chunk_store.h"

#include "chunkstore/chunk_index.h"
#include "chunkstore/chunk_staging.h"

void csFreeStoreMemory(ChunkStore* store) {
  sqlite3_free(store->path);
  store->path = nullptr;
  chunkIndexReplaceEntries(&store->index, nullptr, 0);
  csFreeStagingTable(&store->pending);
  csFreeStagingTable(&store->recent);
  sqlite3_free(store->writeBuffer.bytes);
  store->writeBuffer = ChunkWriteBuffer{};
  sqlite3_free(store->readAheadWindow);
  store->readAheadWindow = nullptr;
  csFreeRefsState(&store->refs);
}
