#include <algorithm>
#include <memory>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/file/vfs_file.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/lock/internal/writer_lock_scope.h"
#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refresh/path_look.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

// Small commits join the recent table; larger ones, or a recent table past its limit, rebuild the index.
constexpr int32_t kMaxRecentPerCommit = 32;
constexpr int32_t kMaxRecentEntries = 16384;

using Entries = std::unique_ptr<ChunkIndexEntry, decltype(&sqlite3_free)>;


// The end E after which this commit appends (see the commit's rules on a file grown or moved meanwhile).
int findAppendEnd(ChunkStore* store, bool fileWasOpen, bool lockWasHeld, int64_t* end) {
  int64_t size = 0;
  int rc = chunkStoreFileSize(store, &size);
  if (rc != SQLITE_OK) return rc;
  if ((lockWasHeld || store->onPrivateMemdb) && fileWasOpen) {
    *end = store->fileEnd;
  } else if (!fileWasOpen) {
    *end = size;
  } else {
    bool moved = false;
    rc = chunkStoreFileHasMoved(store, &moved);
    if (rc != SQLITE_OK) return rc;
    if (moved || size > store->fileEnd) {
      rc = chunkStoreReloadFromDiskPreservingLocalRefs(store);  // another writer committed meanwhile
      if (rc != SQLITE_OK) return rc;
    }
    *end = store->fileEnd;
  }
  return size > *end ? chunkStoreTruncate(store, *end) : SQLITE_OK;
}

// Cuts the file back to end after a failed commit: truncate and check; failing that, reopen the file
// and try once more. Then sync.
void cutBack(ChunkStore* store, int64_t end) {
  int64_t size = -1;
  if (chunkStoreTruncate(store, end) != SQLITE_OK || chunkStoreFileSize(store, &size) != SQLITE_OK || size != end) {
    chunkStoreCloseVfsFile(store->file);
    store->file = nullptr;
    if (chunkStoreOpenVfsFile(store->vfs, store->path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &store->file,
                              nullptr) != SQLITE_OK) {
      return;
    }
    chunkStoreTruncate(store, end);
  }
  chunkStoreSyncFile(store);
}

// Installs a durable commit's entries: the new ones join the recent table, or the sorted entries (the
// recent and the new ones) merge into the index, whose room was reserved before the write.
void chunkStoreCommitPublishStaging(ChunkStore* store, bool toRecent, const ChunkIndexEntry* entries,
                                    int32_t entryCount) {
  ChunkStagingTable& recent = store->recent;
  if (toRecent) {
    std::copy(entries, entries + entryCount, recent.entries + recent.count);
    std::copy(store->pending.zeroTails, store->pending.zeroTails + entryCount, recent.zeroTails + recent.count);
    recent.count += entryCount;
  } else {
    chunkStoreMergeIntoIndex(&store->index, entries, entryCount);
    recent.count = 0;
    chunkStoreRecentHTClear(store);
  }
  store->uncommittedLogChunks = 0;
  store->drainStart = 0;
  chunkStoreEmptyPending(store);
  store->committedRootHash = store->rootHash;
}

// Readies the index to take this commit: added holds room for the recent entries, then the new ones
// (already placed); the recent ones are copied in front, all are sorted, and the index makes room.
int prepareIndexMerge(ChunkStore* store, ChunkIndexEntry* added, int32_t* addedCount) {
  int rc = chunkStoreMaterializeIndex(store);
  if (rc != SQLITE_OK) return rc;
  const ChunkStagingTable& recent = store->recent;
  std::copy(recent.entries, recent.entries + recent.count, added);
  *addedCount = chunkStoreSortUniqueEntries(added, recent.count + store->pending.count);
  return chunkStoreReserveIndex(&store->index, *addedCount);
}

// Everything of a commit from the batch on; the caller cuts the file back when this fails.
int appendBatch(ChunkStore* store, int64_t end) {
  const int64_t unit = chunkStoreAlignmentUnit(store);
  const int64_t previousEnd = end < 1 ? kMinimumLogStart : end;
  const int64_t start = alignUp(previousEnd, unit);
  const int32_t count = store->pending.count;
  const bool toRecent =
      count <= kMaxRecentPerCommit && int64_t{store->recent.count} + count <= kMaxRecentEntries;
  // A commit that rebuilds the index folds the recent entries in as well: they go first.
  const int32_t carried = toRecent ? 0 : store->recent.count;
  const int64_t room = std::max<int64_t>(int64_t{carried} + count, 1);
  Entries added(static_cast<ChunkIndexEntry*>(sqlite3_malloc64(sizeof(ChunkIndexEntry) * static_cast<uint64_t>(room))),
                sqlite3_free);
  if (!added) return SQLITE_NOMEM;
  ChunkIndexEntry* placed = added.get() + carried;
  int rc = toRecent ? chunkStoreGrowRecent(store, count) : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  if (end == 0) rc = chunkStoreWriteNewFileHeader(store);
  if (rc == SQLITE_OK) rc = chunkStoreWritePendingRecords(store, start, placed);
  int32_t addedCount = count;
  if (rc == SQLITE_OK && !toRecent) rc = prepareIndexMerge(store, added.get(), &addedCount);
  if (rc == SQLITE_OK && store->uncommittedLogChunks > 0) rc = chunkStoreSyncFile(store);
  const int64_t root = start + chunkStorePendingRecordBytes(store);
  const int64_t next = alignUp(root + kRootRecordSize, unit);
  if (rc == SQLITE_OK) rc = chunkStoreWriteRootRecord(store, root, previousEnd, start, next, store->checkpoint);
  if (rc == SQLITE_OK) rc = chunkStoreSyncFile(store);  // the commit is durable from here on
  if (rc != SQLITE_OK) return rc;
  store->fileEnd = next;
  store->logLength = root + kRootRecordSize - store->logStart;
  store->logTailClosed = false;
  chunkStoreCommitPublishStaging(store, toRecent, toRecent ? placed : added.get(), addedCount);
  return SQLITE_OK;
}

void checkpointIfDue(ChunkStore* store) {
  if (!chunkStoreWalCheckpointDue(store)) return;
  sqlite3BeginBenignMalloc();
  bool written = false;
  const int rc = chunkStoreWriteWalCheckpoint(store, chunkStoreAlignmentUnit(store), &written);
  sqlite3EndBenignMalloc();
  if (rc != SQLITE_OK) sqlite3_log(SQLITE_WARNING, "vaskmere: unable to checkpoint chunk WAL after commit: %d", rc);
}

int chunkStoreCommitToMemory(ChunkStore* store) {
  ChunkStagingTable& pending = store->pending;
  if (pending.count > 0) {
    const int rc = chunkStoreReserveIndex(&store->index, pending.count);
    if (rc != SQLITE_OK) return rc;
    // The pending table empties here, so its entries are sorted where they are.
    chunkStoreMergeIntoIndex(&store->index, pending.entries,
                             chunkStoreSortUniqueEntries(pending.entries, pending.count));
    pending.count = 0;
    chunkStorePendHTReset(store);
  }
  store->committedBufferLength = store->writeBuffer.used;
  store->committedRootHash = store->rootHash;
  return SQLITE_OK;
}

int chunkStoreCommitToFile(ChunkStore* store) {
  const bool fileWasOpen = store->file != nullptr;
  const bool lockWasHeld = store->lockDepth >= 1;
  int rc = chunkStoreCreateStoreFile(store);
  if (rc != SQLITE_OK) return rc;
  WriterLockScope lock(store);
  rc = lock.take();
  if (rc != SQLITE_OK) return rc;
  int64_t end = 0;
  rc = findAppendEnd(store, fileWasOpen, lockWasHeld, &end);
  // A failed commit restores this length, which is below E when the last record ends before the
  // aligned append position.
  int64_t length = 0;
  if (rc == SQLITE_OK) rc = chunkStoreFileSize(store, &length);
  if (rc != SQLITE_OK) return rc;
  rc = appendBatch(store, end);
  if (rc != SQLITE_OK) {
    // The refs model and rootHash stay as the caller set them, so that a retry commits the same state.
    cutBack(store, length);
    return rc;
  }
  checkpointIfDue(store);
  return SQLITE_OK;
}

}  // namespace

bool chunkStoreHoldsNothingUncommitted(const ChunkStore* store) {
  return store->pending.count == 0 && store->uncommittedLogChunks == 0 && store->rootHash == store->committedRootHash;
}

int chunkStoreCommit(ChunkStore* store) {
  if (store->notAStore) return SQLITE_NOTADB;
  if (store->logDamaged) return SQLITE_CORRUPT;
  if (store->readOnly || store->moved) return SQLITE_READONLY;
  if (store->inMemory) return chunkStoreCommitToMemory(store);
  if (!store->onPrivateMemdb && store->lockDepth < 1) {
    // Append after the last commit of any other connection, with this connection's refs edits merged
    // over the refs it committed.
    int rc = chunkStoreLockAndRefreshKeepingLocalRefs(store);
    if (rc != SQLITE_OK) return rc;
    rc = store->moved ? SQLITE_READONLY : chunkStoreCommitToFile(store);
    chunkStoreUnlock(store);
    return rc;
  }
  if (store->lockDepth >= 1 && store->file != nullptr) {
    bool moved = false;
    const int rc = chunkStoreFileHasMoved(store, &moved);
    if (rc != SQLITE_OK) return rc;
    if (moved) return SQLITE_READONLY;
  }
  return chunkStoreCommitToFile(store);
}
