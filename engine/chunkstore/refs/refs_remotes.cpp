// The remotes of the refs model and their remote-tracking branches.
#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

// Deletes every tracking entry of the remote, scanning from the last entry to the first and moving the
// last entry into each freed slot (it was already looked at, so it stays).
void deleteTrackingOfRemote(RefsState& refs, const char* remoteName) {
  // With entries for origin, other, origin and origin deleted, i = 2 drops the last entry, i = 1
  // stays, and i = 0 is replaced by other, leaving a count of 1.
  for (int32_t i = refs.trackingCount - 1; i >= 0; --i) {
    // Copied out because the removal overwrites the slot while its strings still have to be freed.
    ChunkStoreTracking removed = refs.tracking[i];
    if (!chunkStoreRefsSameString(removed.remoteName, remoteName)) continue;
    chunkStoreRefsRemoveByMovingLast(refs.tracking, &refs.trackingCount, i);
    chunkStoreRefsFreeTrackingEntry(&removed);
  }
}

}  // namespace

int chunkStoreAddRemote(ChunkStore* store, const char* name, const char* url) {
  if (name == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  if (chunkStoreRefsFindRemote(&refs, name) >= 0) return SQLITE_ERROR;
  // Room is made before the strings are copied. If a copy fails later, the count is unchanged and
  // the array holds the same remotes as before.
  int rc = chunkStoreRefsGrowByOne(&refs.remotes, refs.remoteCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  // Zeroed so that the cleanup after a failed copy meets null, which sqlite3_free ignores, for a
  // string not reached yet.
  ChunkStoreRemote remote{};
  rc = chunkStoreRefsCopyString(name, &remote.name);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(url, &remote.url);
  if (rc != SQLITE_OK) {
    chunkStoreRefsFreeRemoteEntry(&remote);
    return rc;
  }
  // The entry joins the array only when it owns both strings, so no half-built remote becomes
  // visible.
  refs.remotes[refs.remoteCount++] = remote;
  return SQLITE_OK;
}

int chunkStoreSetRemoteURL(ChunkStore* store, const char* name, const char* url) {
  const int32_t i = chunkStoreRefsFindRemote(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  char* copy;
  const int rc = chunkStoreRefsCopyString(url, &copy);
  if (rc != SQLITE_OK) return rc;
  // The old URL is released only after the copy succeeded, so a failure keeps it and url may point
  // to it.
  sqlite3_free(store->refs.remotes[i].url);
  store->refs.remotes[i].url = copy;
  return SQLITE_OK;
}

int chunkStoreDeleteRemote(ChunkStore* store, const char* name) {
  RefsState& refs = store->refs;
  const int32_t i = chunkStoreRefsFindRemote(&refs, name);
  // Tracking entries stored under an unknown remote name stay, as the cascade is not reached.
  if (i < 0) return SQLITE_NOTFOUND;
  // The caller's name may be the entry's own string: free it only after the cascade used it.
  ChunkStoreRemote removed = refs.remotes[i];
  chunkStoreRefsRemoveByMovingLast(refs.remotes, &refs.remoteCount, i);
  deleteTrackingOfRemote(refs, removed.name);
  chunkStoreRefsFreeRemoteEntry(&removed);
  return SQLITE_OK;
}

int chunkStoreFindTracking(ChunkStore* store, const char* remoteName, const char* branchName, ProllyHash* commit) {
  const int32_t i = chunkStoreRefsFindTracking(&store->refs, remoteName, branchName);
  if (i < 0) return SQLITE_NOTFOUND;
  if (commit != nullptr) *commit = store->refs.tracking[i].commitHash;
  return SQLITE_OK;
}

// The remote itself is not looked up, so tracking entries can exist for a name that has no remote
// entry.
int chunkStoreUpdateTracking(ChunkStore* store, const char* remoteName, const char* branchName,
                             const ProllyHash* commit) {
  if (remoteName == nullptr || branchName == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  const int32_t i = chunkStoreRefsFindTracking(&refs, remoteName, branchName);
  if (i >= 0) {
    // Moving an entry allocates nothing, so this path cannot run out of memory.
    refs.tracking[i].commitHash = *commit;
    return SQLITE_OK;
  }
  int rc = chunkStoreRefsGrowByOne(&refs.tracking, refs.trackingCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  // Built aside and zeroed, as in chunkStoreAddRemote: a failure frees what was copied and leaves
  // the array's entries alone.
  ChunkStoreTracking entry{};
  entry.commitHash = *commit;
  rc = chunkStoreRefsCopyString(remoteName, &entry.remoteName);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(branchName, &entry.branchName);
  if (rc != SQLITE_OK) {
    chunkStoreRefsFreeTrackingEntry(&entry);
    return rc;
  }
  refs.tracking[refs.trackingCount++] = entry;
  return SQLITE_OK;
}
