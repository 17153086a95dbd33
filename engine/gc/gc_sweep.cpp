/*
 * Drops unmarked chunks by writing the marked ones to a temporary file beside the database,
 * replacing the database file with it and pointing the open store at the result. Until the
 * replacement succeeds the store's own fields are left as they were, so an earlier failure returns
 * with the old file still in use. After it, the handle, the index and the offsets must all change
 * together, since the old ones describe the old layout.
 */
#include "gc/gc_sweep.h"

#include <cstring>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/file/replace_file.h"
#include "chunkstore/file/vfs_file.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/manifest/manifest.h"
#include "gc/compacted_file.h"

namespace {

constexpr int kReopenAttempts = 3;

bool isOutOfMemory(int rc) { return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM; }

// Adds to the counts without resetting them, so gcSweep can sum the index, pending and recent
// tables.
void countTable(const ChunkIndexEntry* entries, int32_t count, const ProllyHashSet* marked, int64_t* removed,
                int64_t* kept) {
  for (int32_t i = 0; i < count; ++i) {
    if (prollyHashSetContains(marked, &entries[i].hash)) {
      ++*kept;
    } else {
      ++*removed;
    }
  }
}

// "<path>-gc-tmp" followed by two NUL bytes, as the VFS expects of a file name.
char* temporaryName(const ChunkStore* store) { return sqlite3_mprintf("%s-gc-tmp%c", store->path, 0); }

// Tries up to three times, but stops at once when out of memory. A handle whose size cannot be
// read is closed before the next attempt, so it does not leak.
int reopenDatabase(ChunkStore* store, int64_t* size) {
  int rc = SQLITE_CANTOPEN;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    rc = chunkStoreOpenVfsFile(store->vfs, store->path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &store->file,
                               nullptr);
    if (rc == SQLITE_OK) {
      rc = chunkStoreFileSize(store, size);
      if (rc == SQLITE_OK) return SQLITE_OK;
      chunkStoreCloseVfsFile(store->file);
      store->file = nullptr;
    }
    if (isOutOfMemory(rc)) break;
  }
  return rc;
}

// The store now describes the compacted file: its index and manifest, an empty log, nothing staged.
void installCompactedState(ChunkStore* store, CompactedFile* compacted) {
  chunkIndexReplaceEntries(&store->index, compacted->index, compacted->count);
  // The store's index has taken over the array; clearing the pointer keeps gcReleaseCompactedFile
  // from freeing it.
  compacted->index = nullptr;
  store->indexedChunkCount = static_cast<uint32_t>(compacted->count);
  // For example, 3 chunks with 1,012 bytes of records put the index at 168 + 1,012 = 1,180; it
  // takes 3 x 32 = 96 bytes, so the log starts at 1,276, the file's end.
  store->indexOffset = kManifestSize + compacted->dataLength;
  store->indexSize = int64_t{compacted->count} * kIndexEntrySize;
  store->logStart = compacted->size;
  store->checkpoint = CheckpointState{};
  store->logTailClosed = false;
  store->committedRootHash = store->rootHash;
  chunkStoreEmptyPending(store);
  store->recent.count = 0;
  chunkStoreRecentHTClear(store);
  store->uncommittedLogChunks = 0;
  store->drainStart = 0;
}

}  // namespace

int gcSweep(ChunkStore* store, const ProllyHashSet* marked, int64_t* removed, int64_t* kept) {
  *removed = 0;
  *kept = 0;
  // Unmarked recent and pending chunks are dropped as well, so they count as removed.
  countTable(store->index.entries, store->index.count, marked, removed, kept);
  countTable(store->pending.entries, store->pending.count, marked, removed, kept);
  countTable(store->recent.entries, store->recent.count, marked, removed, kept);
  // Marked pending chunks alone cause no rewrite and stay staged; any recent chunk does, even when
  // nothing is removed.
  if (store->recent.count == 0 && *removed == 0) return SQLITE_OK;

  char* temporary = temporaryName(store);
  if (temporary == nullptr) return SQLITE_NOMEM;
  CompactedFile compacted;
  int rc = gcWriteCompactedTo(store, marked, store->vfs, temporary, true, nullptr, &compacted);
  if (rc != SQLITE_OK) {
    sqlite3_free(temporary);
    return rc;
  }
  int renamePending = 0;
  rc = sqlite3OsReplaceFile(store->vfs, temporary, store->path, &renamePending);
  if (rc != SQLITE_OK) {
    if (renamePending) store->vfs->xDelete(store->vfs, temporary, 0);
    // Closes the new file, so the name is freed only after this.
    gcReleaseCompactedFile(&compacted);
    sqlite3_free(temporary);
    return rc;
  }
  // The VFS keeps the name it opened a file by and reads it at close, so it goes after the handle.
  chunkStoreCloseVfsFile(compacted.file);
  compacted.file = nullptr;
  sqlite3_free(temporary);
  // This handle was opened before the replacement, so the path has to be opened again to reach the
  // compacted file.
  chunkStoreCloseVfsFile(store->file);
  store->file = nullptr;

  int64_t size = 0;
  rc = reopenDatabase(store, &size);
  store->fileEnd = compacted.size;
  store->logLength = 0;
  // Runs even when the reopen failed: the path already holds the compacted file, so the old
  // offsets no longer fit it. The failure still reaches the caller through rc.
  installCompactedState(store, &compacted);
  gcReleaseCompactedFile(&compacted);
  return rc;
}
