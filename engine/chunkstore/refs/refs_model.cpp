/*
 * Releases the heap memory of a refs model, one array at a time or as a whole. The function for
 * each array passes freeArray a lambda that frees the strings of one entry, and freeArray does the
 * rest. Pointer and count are reset together, so a second call finds nothing to free.
 */
#include "chunkstore/refs/refs_model.h"

#include "sqlite3.h"

namespace {

template <typename Entry, typename FreeStrings>
void freeArray(Entry*& entries, int32_t& count, FreeStrings freeStrings) {
  // Strings go before the array, which holds the pointers to them. A null array is skipped
  // whatever its count.
  for (int32_t i = 0; entries != nullptr && i < count; ++i) freeStrings(entries[i]);
  sqlite3_free(entries);
  entries = nullptr;
  count = 0;
}

}  // namespace

void chunkStoreFreeBranches(RefsState* refs) {
  freeArray(refs->branches, refs->branchCount, [](ChunkStoreBranch& b) { sqlite3_free(b.name); });
}

void chunkStoreFreeTags(RefsState* refs) {
  freeArray(refs->tags, refs->tagCount, [](ChunkStoreTag& t) {
    sqlite3_free(t.name);
    sqlite3_free(t.tagger);
    sqlite3_free(t.email);
    sqlite3_free(t.message);
  });
}

void chunkStoreFreeRemotes(RefsState* refs) {
  freeArray(refs->remotes, refs->remoteCount, [](ChunkStoreRemote& r) {
    sqlite3_free(r.name);
    sqlite3_free(r.url);
  });
}

void chunkStoreFreeTracking(RefsState* refs) {
  freeArray(refs->tracking, refs->trackingCount, [](ChunkStoreTracking& t) {
    sqlite3_free(t.remoteName);
    sqlite3_free(t.branchName);
  });
}

void chunkStoreFreeSequences(RefsState* refs) {
  freeArray(refs->sequences, refs->sequenceCount, [](ChunkStoreSequence& s) { sqlite3_free(s.name); });
}

void chunkStoreFreeRefsState(RefsState* refs) {
  chunkStoreFreeBranches(refs);
  chunkStoreFreeTags(refs);
  chunkStoreFreeRemotes(refs);
  chunkStoreFreeTracking(refs);
  chunkStoreFreeSequences(refs);
  // None of the array functions touches this name, and the reset below would lose the pointer.
  sqlite3_free(refs->defaultBranch);
  *refs = RefsState{};
}
