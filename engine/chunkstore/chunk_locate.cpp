/*
 * Finds where a chunk is held by trying the pending table, then the recent one, then the index.
 * The first hit wins, so a chunk that is both staged and indexed is reported from its staged
 * entry. A miss in all three returns SQLITE_OK with home still kAbsent.
 */
#include "chunkstore/chunk_locate.h"

#include "chunkstore/chunk_staging.h"
#include "chunkstore/index_pages.h"

int csLocateChunk(ChunkStore* store, const ProllyHash* hash, ChunkLocation* location) {
  *location = ChunkLocation{ChunkHome::kAbsent, ChunkIndexEntry{}, 0};
  const int32_t pending = csSearchPending(store, hash);
  if (pending == kStagingSearchNoMem) return SQLITE_NOMEM;
  if (pending >= 0) {
    *location = ChunkLocation{ChunkHome::kPending, store->pending.entries[pending], store->pending.zeroTails[pending]};
    return SQLITE_OK;
  }
  const int32_t recent = csSearchRecent(store, hash);
  if (recent == kStagingSearchNoMem) return SQLITE_NOMEM;
  if (recent >= 0) {
    *location = ChunkLocation{ChunkHome::kRecent, store->recent.entries[recent], store->recent.zeroTails[recent]};
    return SQLITE_OK;
  }
  bool found = false;
  const int rc = csIndexLookup(store, hash, &location->entry, &found);
  if (rc != SQLITE_OK) return rc;
  if (found) location->home = ChunkHome::kIndex;
  return SQLITE_OK;
}
