/*
 * Turns plain test values into the store's own calls and back. A list of branches becomes a refs
 * blob whose hash is the pending root, text becomes chunks, and a chunk or an error code comes
 * back as text. A test that wants puts to drain takes the writer lock here first.
 */
#include "ops_fixture.h"

#include <filesystem>

#include "chunkstore/refs/refs_blob.h"

int setBranches(ChunkStore* store, const std::vector<BranchSpec>& branches) {
  RefsState refs = makeRefs(branches);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = chunkStoreSerializeRefsBlob(&refs, &blob, &length);
  if (rc == SQLITE_OK) rc = chunkStorePut(store, blob, length, &store->rootHash);
  sqlite3_free(blob);
  if (rc != SQLITE_OK) {
    chunkStoreFreeRefsState(&refs);
    return rc;
  }
  chunkStoreFreeRefsState(&store->refs);
  // The struct copy hands the memory that refs owns to the store, so refs is freed on the failure
  // path only.
  store->refs = refs;
  return SQLITE_OK;
}

int putText(ChunkStore* store, const std::string& text, ProllyHash* hash) {
  return chunkStorePut(store, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), hash);
}

std::string getText(ChunkStore* store, const ProllyHash& hash) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = chunkStoreGet(store, &hash, &data, &length);
  if (rc != SQLITE_OK) return "<error " + std::to_string(rc) + ">";
  std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  sqlite3_free(data);
  return text;
}

int holdWriterLock(ChunkStore* store) {
  const int rc = store->lockFile != nullptr
                     ? chunkStoreFileRelock(store->lockFile)
                     : chunkStoreFileLock(store->vfs, store->path, &store->lockFile, &store->lockFileName);
  if (rc != SQLITE_OK) return rc;
  // Entered only once the lock file is held, so a failed call returns without the mutex.
  sqlite3_mutex_enter(store->mutex);
  store->lockDepth = 1;
  return SQLITE_OK;
}

int64_t fileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}
