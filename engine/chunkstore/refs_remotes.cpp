// The remotes of the refs model and their remote-tracking branches.
#include "chunkstore/internal/refs_entries.h"
#include "chunkstore/refs_operations.h"

namespace {

// Deletes every tracking entry of the remote, scanning from the last entry to the first and moving the
// last entry into each freed slot (it was already looked at, so it stays).
void deleteTrackingOfRemote(RefsState& refs, const char* remoteName) {
  for (int32_t i = refs.trackingCount - 1; i >= 0; --i) {
    ChunkStoreTracking removed = refs.tracking[i];
    if (!csRefsSameString(removed.remoteName, remoteName)) continue;
    csRefsRemoveByMovingLast(refs.tracking, &refs.trackingCount, i);
    csRefsFreeTrackingEntry(&removed);
  }
}

}  // namespace

int chunkStoreAddRemote(ChunkStore* store, const char* name, const char* url) {
  if (name == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  if (csRefsFindRemote(&refs, name) >= 0) return SQLITE_ERROR;
  int rc = csRefsGrowByOne(&refs.remotes, refs.remoteCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  ChunkStoreRemote remote{};
  rc = csRefsCopyString(name, &remote.name);
  if (rc == SQLITE_OK) rc = csRefsCopyString(url, &remote.url);
  if (rc != SQLITE_OK) {
    csRefsFreeRemoteEntry(&remote);
    return rc;
  }
  refs.remotes[refs.remoteCount++] = remote;
  return SQLITE_OK;
}

int chunkStoreSetRemoteURL(ChunkStore* store, const char* name, const char* url) {
  const int32_t i = csRefsFindRemote(&store->refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  char* copy;
  const int rc = csRefsCopyString(url, &copy);
  if (rc != SQLITE_OK) return rc;
  sqlite3_free(store->refs.remotes[i].url);
  store->refs.remotes[i].url = copy;
  return SQLITE_OK;
}

int chunkStoreDeleteRemote(ChunkStore* store, const char* name) {
  RefsState& refs = store->refs;
  const int32_t i = csRefsFindRemote(&refs, name);
  if (i < 0) return SQLITE_NOTFOUND;
  // The caller's name may be the entry's own string: free it only after the cascade used it.
  ChunkStoreRemote removed = refs.remotes[i];
  csRefsRemoveByMovingLast(refs.remotes, &refs.remoteCount, i);
  deleteTrackingOfRemote(refs, removed.name);
  csRefsFreeRemoteEntry(&removed);
  return SQLITE_OK;
}

int chunkStoreFindTracking(ChunkStore* store, const char* remoteName, const char* branchName, ProllyHash* commit) {
  const int32_t i = csRefsFindTracking(&store->refs, remoteName, branchName);
  if (i < 0) return SQLITE_NOTFOUND;
  if (commit != nullptr) *commit = store->refs.tracking[i].commitHash;
  return SQLITE_OK;
}

int chunkStoreUpdateTracking(ChunkStore* store, const char* remoteName, const char* branchName,
                             const ProllyHash* commit) {
  if (remoteName == nullptr || branchName == nullptr) return SQLITE_MISUSE;
  RefsState& refs = store->refs;
  const int32_t i = csRefsFindTracking(&refs, remoteName, branchName);
  if (i >= 0) {
    refs.tracking[i].commitHash = *commit;
    return SQLITE_OK;
  }
  int rc = csRefsGrowByOne(&refs.tracking, refs.trackingCount, SQLITE_NOMEM);
  if (rc != SQLITE_OK) return rc;
  ChunkStoreTracking entry{};
  entry.commitHash = *commit;
  rc = csRefsCopyString(remoteName, &entry.remoteName);
  if (rc == SQLITE_OK) rc = csRefsCopyString(branchName, &entry.branchName);
  if (rc != SQLITE_OK) {
    csRefsFreeTrackingEntry(&entry);
    return rc;
  }
  refs.tracking[refs.trackingCount++] = entry;
  return SQLITE_OK;
}
