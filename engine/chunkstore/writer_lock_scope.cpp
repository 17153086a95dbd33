/*
 * Takes a store's writer lock for a scope and gives back only a lock that this scope took.
 */
#include "chunkstore/writer_lock_scope.h"

#include "chunkstore/chunk_store_ops.h"

int WriterLockScope::take() {
  // taken_ is not set here, so release() leaves the lock alone.
  if (store_->lockDepth >= 1 || store_->lockKept || store_->onPrivateMemdb) return SQLITE_OK;
  const int rc = store_->lockFile != nullptr ? csFileRelock(store_->lockFile)
                                             : csFileLock(store_->vfs, store_->path, &store_->lockFile, &store_->lockFileName);
  taken_ = rc == SQLITE_OK;
  return rc;
}

void WriterLockScope::release() {
  if (!taken_) return;
  // The file stays open, so the next take() relocks it.
  store_->lockFile->pMethods->xUnlock(store_->lockFile, SQLITE_LOCK_NONE);
  taken_ = false;
}
