// A chunk store opened through chunkStoreOpen, as a connection opens it, and closed by the destructor.
#pragma once

#include <string>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

class OpenedStore {
 public:
  explicit OpenedStore(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                            SQLITE_OPEN_MAIN_DB,
                       sqlite3_vfs* vfs = nullptr);
  ~OpenedStore();
  OpenedStore(const OpenedStore&) = delete;
  OpenedStore& operator=(const OpenedStore&) = delete;

  ChunkStore* operator->() { return &store_; }
  ChunkStore* get() { return &store_; }
  int openResult() const { return openRc_; }

 private:
  ChunkStore store_{};
  int openRc_;
};

