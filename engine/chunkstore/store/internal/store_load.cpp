/*
 * Brings an opened store's memory up to its last commit and refuses a file whose parts contradict
 * each other. Each step feeds the next through the ChunkStore: the manifest comes first, the
 * checkpoint or index and log replay build on it, and the root hash that results picks the refs
 * blob. The first error ends the load.
 */
#include "chunkstore/store/internal/store_load.h"

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/refs/refs_blob.h"

namespace {
constexpr const char* kDefaultBranchName = "main";

// Tries the recent table first. A negative result other than kStagingSearchNoMem is a plain miss
// there, and the index then decides.
int findCommittedChunk(ChunkStore* store, const ProllyHash& hash, ChunkIndexEntry* entry, bool* found) {
  const int32_t recent = chunkStoreSearchRecent(store, &hash);
  if (recent == kStagingSearchNoMem) return SQLITE_NOMEM;
  if (recent >= 0) {
    *entry = store->recent.entries[recent];
    *found = true;
    return SQLITE_OK;
  }
  return chunkStoreIndexLookup(store, &hash, entry, found);
}
}  // namespace

int chunkStoreLoadRefsFromRoot(ChunkStore* store) {
  if (!prollyHashIsEmpty(&store->rootHash)) {
    ChunkIndexEntry entry;
    bool found = false;
    int rc = findCommittedChunk(store, store->rootHash, &entry, &found);
    if (rc != SQLITE_OK) return rc;
    if (!found) return SQLITE_CORRUPT;  // a committed root whose refs blob is not in the store
    uint8_t* blob = nullptr;
    rc = chunkStoreReadChunkAt(store, entry, &blob);
    if (rc != SQLITE_OK) return rc;
    rc = chunkStoreDeserializeRefs(store, blob, entry.length);
    // Freed before rc is checked, so a blob that fails to parse is released too.
    sqlite3_free(blob);
    if (rc != SQLITE_OK) return rc;
  }
  // Also reached with an empty root; a branch name already set is kept.
  if (store->refs.defaultBranch == nullptr) {
    store->refs.defaultBranch = sqlite3_mprintf("%s", kDefaultBranchName);
    if (store->refs.defaultBranch == nullptr) return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int chunkStoreLoadStoreFile(ChunkStore* store) {
  int rc = chunkStoreReadManifest(store);
  if (rc != SQLITE_OK) return rc;
  bool loaded = false;
  int64_t skipStart = 0, skipEnd = 0;
  rc = chunkStoreTryLoadWalCheckpoint(store, &loaded, &skipStart, &skipEnd);
  if (rc != SQLITE_OK) return rc;
  if (!loaded) {
    rc = chunkStoreReadIndex(store);
    // Replay leaves out the log range that the checkpoint attempt handed back, which is empty if
    // both bounds are still 0.
    if (rc == SQLITE_OK) rc = chunkStoreReplayWalSkipping(store, skipStart, skipEnd);
    if (rc != SQLITE_OK) return rc;
  }
  // An empty root is accepted only while there is no index.
  if (prollyHashIsEmpty(&store->rootHash) && store->indexSize > 0) return SQLITE_CORRUPT;
  rc = chunkStoreLoadRefsFromRoot(store);
  if (rc != SQLITE_OK) return rc;
  // Set last, so a load that fails earlier leaves both fields as they were.
  store->logDamaged = store->logDamageFound;
  store->committedRootHash = store->rootHash;
  return SQLITE_OK;
}
