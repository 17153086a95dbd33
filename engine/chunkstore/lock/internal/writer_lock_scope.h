// The writer lock for the duration of one write of the store's own (commit, close) when the
// connection does not hold it already. The lock file stays open for later acquisitions.
#pragma once

#include "chunkstore/store/chunk_store.h"

class WriterLockScope {
 public:
  explicit WriterLockScope(ChunkStore* store) : store_(store) {}
  ~WriterLockScope() { release(); }
  WriterLockScope(const WriterLockScope&) = delete;
  WriterLockScope& operator=(const WriterLockScope&) = delete;

  // SQLITE_OK with the lock held (by this scope, or already by the connection); the lock error else.
  int take();
  void release();

 private:
  ChunkStore* store_;
  bool taken_ = false;
};
