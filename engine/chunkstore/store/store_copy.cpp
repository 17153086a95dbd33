/*
 * Copies one store's chunks and refs model into another through the ordinary read and put calls,
 * table by table, and compares or duplicates the file names involved. Chunks go first and the refs
 * blob after them, so the destination gets its refs only once every chunk has been put. Committing
 * is a separate last step.
 */
#include "chunkstore/store/store_copy.h"

#include <cstring>

#include "chunkstore/index/index_pages.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"

int chunkStoreCopyEntries(ChunkStore* source, ChunkStore* destination, const ChunkIndexEntry* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* data = nullptr;
    int32_t declared = 0;
    int32_t stored = 0;
    int rc = chunkStoreGetSparse(source, &entries[i].hash, &data, &declared, &stored);
    // The zero tail is what the declared length has beyond the stored bytes: declared 1000 with
    // 200 stored passes a tail of 800.
    if (rc == SQLITE_OK) rc = chunkStorePutSparse(destination, data, stored, int64_t{declared} - stored, nullptr);
    sqlite3_free(data);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int chunkStoreCopyIntoEmptyNoCommit(ChunkStore* source, ChunkStore* destination) {
  // The copy below walks index.entries directly, so the index must be in memory first.
  int rc = chunkStoreMaterializeIndex(source);
  if (rc == SQLITE_OK) rc = chunkStoreCopyEntries(source, destination, source->index.entries, source->index.count);
  if (rc == SQLITE_OK) rc = chunkStoreCopyEntries(source, destination, source->recent.entries, source->recent.count);
  if (rc == SQLITE_OK) rc = chunkStoreCopyEntries(source, destination, source->pending.entries, source->pending.count);
  if (rc != SQLITE_OK) return rc;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  // Serialized from the refs model in memory, not read back through the source's root hash.
  rc = chunkStoreSerializeRefsBlob(&source->refs, &blob, &length);
  if (rc == SQLITE_OK) rc = chunkStoreInstallRefsBlob(destination, blob, length);
  sqlite3_free(blob);
  return rc;
}

// A failed copy is not committed, but chunks put before the error stay in the destination
// uncommitted.
int chunkStoreCopyIntoEmpty(ChunkStore* source, ChunkStore* destination) {
  const int rc = chunkStoreCopyIntoEmptyNoCommit(source, destination);
  return rc == SQLITE_OK ? chunkStoreCommit(destination) : rc;
}

// For "a.db" this allocates 6 bytes, 4 for the name and 2 zeros. The caller owns the copy and
// frees it with sqlite3_free.
int chunkStoreDupFilenameDoubleNul(const char* name, char** copy) {
  const size_t length = std::strlen(name);
  *copy = static_cast<char*>(sqlite3_malloc64(length + 2));
  if (*copy == nullptr) return SQLITE_NOMEM;
  std::memcpy(*copy, name, length);
  (*copy)[length] = '\0';
  (*copy)[length + 1] = '\0';
  return SQLITE_OK;
}

int vaskmereBackupSameFile(sqlite3_vfs* vfsA, const char* pathA, sqlite3_vfs* vfsB, const char* pathB, int* error) {
  *error = SQLITE_OK;
  const bool plainSame = std::strcmp(pathA, pathB) == 0;
  if (vfsA != vfsB) return plainSame;
  const int size = vfsA->mxPathname + 1;
  char* fullA = static_cast<char*>(sqlite3_malloc(size));
  char* fullB = static_cast<char*>(sqlite3_malloc(size));
  // Stays the answer when a buffer or a path expansion fails; only two full paths replace it.
  int same = plainSame;
  if (fullA == nullptr || fullB == nullptr) {
    *error = SQLITE_NOMEM;
  } else {
    int rc = vfsA->xFullPathname(vfsA, pathA, size, fullA);
    if (rc == SQLITE_OK) rc = vfsA->xFullPathname(vfsA, pathB, size, fullB);
    if (rc == SQLITE_OK) {
      same = std::strcmp(fullA, fullB) == 0;
    } else {
      *error = rc;
    }
  }
  sqlite3_free(fullA);
  sqlite3_free(fullB);
  return same;
}
