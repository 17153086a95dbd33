#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/file/vfs_file.h"
#include "chunkstore/lock/internal/writer_lock_scope.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

// Only a store whose last commit is the end of what it wrote may close its log.
bool mayWriteOnClose(const ChunkStore* store) {
  return !store->inMemory && !store->onPrivateMemdb && !store->readOnly && !store->logDamaged &&
         store->file != nullptr && store->path != nullptr && store->logStart > 0 && store->logLength > 0 &&
         chunkStoreHoldsNothingUncommitted(store);
}

void closeLog(ChunkStore* store) {
  if (!mayWriteOnClose(store)) return;
  const bool checkpointDue = chunkStoreCloseCheckpointDue(store);
  if (store->logTailClosed && !checkpointDue) return;
  WriterLockScope lock(store);
  if (lock.take() != SQLITE_OK) return;
  // Nothing may follow this store's last record but the unwritten gap up to the aligned append
  // position: on a sector-aligned log the file ends short of fileEnd after every commit.
  int64_t size = 0;
  if (chunkStoreFileSize(store, &size) != SQLITE_OK || size < store->logStart + store->logLength ||
      size > store->fileEnd) {
    return;
  }
  const int64_t unit = chunkStoreAlignmentUnit(store);
  if (checkpointDue) {
    bool written = false;
    const int rc = chunkStoreWriteWalCheckpoint(store, unit, &written);
    if (rc != SQLITE_OK) {
      sqlite3_log(SQLITE_WARNING, "vaskmere: unable to checkpoint chunk WAL on close: %d", rc);
      // When the checkpoint could not be cut back, its pages and even its root record (written,
      // but not synced) are still there: a marker written over its first page would leave that root
      // pointing at damaged pages. The log stays as the last commit left it.
      return;
    }
    if (written) return;  // the checkpoint's root record closes the log
  }
  if (store->fileEnd > 0) chunkStoreAppendCleanCloseMarker(store, unit);
}

// Close releases one level of a writer lock still held; the mutex is left as often as it was entered
// so that it can be freed.
void releaseHeldLock(ChunkStore* store) {
  if (store->lockDepth <= 0) return;
  if (store->lockFile != nullptr) store->lockFile->pMethods->xUnlock(store->lockFile, SQLITE_LOCK_NONE);
  for (; store->lockDepth > 0; --store->lockDepth) sqlite3_mutex_leave(store->mutex);
}

// Everything the record holds, released; the record zeroed.
void releaseStore(ChunkStore* store) {
  releaseHeldLock(store);
  chunkStoreFileUnlock(&store->lockFile, &store->lockFileName);
  chunkStoreCloseVfsFile(store->file);
  store->file = nullptr;
  sqlite3MemdbDestroyPrivateVfs(store->privateMemdb);
  chunkStoreFreeStoreMemory(store);
  sqlite3_mutex_free(store->mutex);
  *store = ChunkStore{};
}

}  // namespace

int chunkStoreClose(ChunkStore* store) {
  sqlite3BeginBenignMalloc();
  closeLog(store);
  releaseStore(store);
  sqlite3EndBenignMalloc();
  return SQLITE_OK;
}

void chunkStoreDiscard(ChunkStore* store) {
  sqlite3BeginBenignMalloc();
  releaseStore(store);
  sqlite3EndBenignMalloc();
}
