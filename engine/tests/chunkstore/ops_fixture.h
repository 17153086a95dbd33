// Helpers for tests of the store's operations: stores opened through chunkStoreOpen in a temporary
// folder, refs set the way a caller sets them before a commit, and chunks read back as text.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunkstore/store/chunk_store_ops.h"
#include "store_fixture.h"

constexpr int kOpenCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
constexpr int kOpenReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB;

// A ChunkStore opened by chunkStoreOpen and closed by the destructor.
class OpenStore {
 public:
  OpenStore() = default;
  ~OpenStore() { chunkStoreClose(&store_); }
  OpenStore(const OpenStore&) = delete;
  OpenStore& operator=(const OpenStore&) = delete;

  int open(const std::string& path, int flags = kOpenCreate, sqlite3_vfs* vfs = nullptr) {
    chunkStoreClose(&store_);
    return chunkStoreOpen(&store_, vfs, path.c_str(), flags);
  }
  void close() { chunkStoreClose(&store_); }
  ChunkStore* operator->() { return &store_; }
  ChunkStore* get() { return &store_; }

 private:
  ChunkStore store_{};
};

// Replaces the store's refs model by branches (the first the default) and puts its refs blob as the
// pending root.
int setBranches(ChunkStore* store, const std::vector<BranchSpec>& branches);

int putText(ChunkStore* store, const std::string& text, ProllyHash* hash = nullptr);
// The chunk as text, or "<error N>".
std::string getText(ChunkStore* store, const ProllyHash& hash);

// Holds the writer lock the way a connection does before it writes: the lock file at RESERVED, the
// store's mutex entered, lockDepth 1.
int holdWriterLock(ChunkStore* store);

int64_t fileSize(const std::string& path);
