/*
 * Takes the lock file unless the connection holds or keeps it or the store is a private memdb, and
 * releases only what it took.
 */
#include "chunkstore/lock/internal/writer_lock_scope.h"

#include "chunkstore/lock/chunk_store_lock.h"

int WriterLockScope::take() {
  if (store_->lockDepth >= 1 || store_->lockKept || store_->onPrivateMemdb) return SQLITE_OK;
  const int rc = chunkStoreTakeLockFile(store_);
  taken_ = rc == SQLITE_OK;
  return rc;
}

void WriterLockScope::release() {
  if (!taken_) return;
  chunkStoreReleaseLockFile(store_);
  taken_ = false;
}
