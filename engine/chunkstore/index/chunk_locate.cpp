/*
 * Finds where one chunk is, or which of many are present. Both paths first ask the tables in
 * memory through locateInMemory, where the first hit wins. Only hashes missed there go to the lazy
 * index pages, and only when the lazy view is on: singly for a location, as one sorted batch for
 * presence.
 */
#include "chunkstore/index/chunk_locate.h"

#include <algorithm>

#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/memory/sqlite_array.h"

namespace {

// Searches pending, then recent, then the eager index: everything but the lazy pages.
int locateInMemory(ChunkStore* store, const ProllyHash* hash, ChunkLocation* location) {
  *location = ChunkLocation{ChunkHome::kAbsent, ChunkIndexEntry{}, 0};
  const int32_t pending = chunkStoreSearchPending(store, hash);
  // Lack of memory is not absence: searching on could report an older location or wrongly call the
  // chunk absent.
  if (pending == kStagingSearchNoMem) return SQLITE_NOMEM;
  if (pending >= 0) {
    *location = ChunkLocation{ChunkHome::kPending, store->pending.entries[pending], store->pending.zeroTails[pending]};
    return SQLITE_OK;
  }
  const int32_t recent = chunkStoreSearchRecent(store, hash);
  if (recent == kStagingSearchNoMem) return SQLITE_NOMEM;
  if (recent >= 0) {
    *location = ChunkLocation{ChunkHome::kRecent, store->recent.entries[recent], store->recent.zeroTails[recent]};
    return SQLITE_OK;
  }
  const int32_t indexed = chunkStoreSearchIndex(store->index.entries, store->index.count, hash);
  if (indexed >= 0) *location = ChunkLocation{ChunkHome::kIndex, store->index.entries[indexed], 0};
  return SQLITE_OK;
}

// Looks the hashes at slots[0, count) up through the lazy pages, distinct and in hash order, and marks
// those found present.
int presentInPages(ChunkStore* store, const ProllyHash* hashes, int32_t* slots, int32_t count, uint8_t* present) {
  // Sorting positions rather than hashes leaves the caller's array alone, keeps the way back to
  // present[], and brings equal hashes together for the loop below.
  std::sort(slots, slots + count,
            [hashes](int32_t a, int32_t b) { return prollyHashCompare(hashes[a], hashes[b]) < 0; });
  auto wanted = allocateArray<ChunkIndexEntry>(count);
  auto found = allocateArray<bool>(count);
  auto distinctOf = allocateArray<int32_t>(count);
  if (!wanted || !found || !distinctOf) return SQLITE_NOMEM;
  int32_t distinct = 0;
  // For sorted hashes A, A, B, wanted becomes A, B and distinctOf becomes 0, 0, 1, so both
  // requests for A share one lookup and one answer.
  for (int32_t k = 0; k < count; ++k) {
    const ProllyHash& hash = hashes[slots[k]];
    if (distinct == 0 || !(wanted.get()[distinct - 1].hash == hash)) {
      wanted.get()[distinct] = ChunkIndexEntry{hash, 0, 0};
      found.get()[distinct++] = false;
    }
    distinctOf.get()[k] = distinct - 1;
  }
  const int rc = chunkStoreLazyLookupSorted(store, wanted.get(), distinct, found.get());
  if (rc != SQLITE_OK) return rc;
  for (int32_t k = 0; k < count; ++k) present[slots[k]] = found.get()[distinctOf.get()[k]] ? 1 : 0;
  return SQLITE_OK;
}

}  // namespace

int chunkStoreLocateChunk(ChunkStore* store, const ProllyHash* hash, ChunkLocation* location) {
  int rc = locateInMemory(store, hash, location);
  // A hit in memory ends the search, so the pages are read only for a hash that is absent so far.
  if (rc != SQLITE_OK || location->home != ChunkHome::kAbsent || !store->index.lazy.on) return rc;
  bool found = false;
  rc = chunkStoreIndexLookup(store, hash, &location->entry, &found);
  if (rc != SQLITE_OK) return rc;
  // The home changes only on a hit, so callers must look at it before they use the entry.
  if (found) location->home = ChunkHome::kIndex;
  return SQLITE_OK;
}

int chunkStoreChunksPresent(ChunkStore* store, const ProllyHash* hashes, int32_t count, uint8_t* present) {
  auto slots = allocateArray<int32_t>(count);
  if (!slots) return SQLITE_NOMEM;
  int32_t paged = 0;
  for (int32_t i = 0; i < count; ++i) {
    ChunkLocation at;
    const int rc = locateInMemory(store, &hashes[i], &at);
    if (rc != SQLITE_OK) return rc;
    // A 0 is provisional while the lazy view is on, since presentInPages may still raise it to 1.
    // After an error the array may be partly filled and must not be used.
    present[i] = at.home == ChunkHome::kAbsent ? 0 : 1;
    if (present[i] == 0 && store->index.lazy.on) slots.get()[paged++] = i;
  }
  return paged > 0 ? presentInPages(store, hashes, slots.get(), paged, present) : SQLITE_OK;
}
