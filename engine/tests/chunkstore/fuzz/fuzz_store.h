// A ChunkStore over a file in memory that holds the fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/chunk_store.h"
#include "support/memory_file.h"

class FuzzStore {
 public:
  FuzzStore(const uint8_t* data, size_t size) : file_(data, size) {
    store_.vfs = file_.vfs();
    store_.file = file_.file();
    store_.logStart = kMinimumLogStart;
  }
  ~FuzzStore() { chunkStoreFreeStoreMemory(&store_); }
  FuzzStore(const FuzzStore&) = delete;
  FuzzStore& operator=(const FuzzStore&) = delete;

  bool ok() const { return store_.file != nullptr; }
  ChunkStore* get() { return &store_; }

 private:
  MemoryFile file_;
  ChunkStore store_{};
};

// Stops the run when a property that must hold does not.
#define FUZZ_REQUIRE(condition) \
  do {                          \
    if (!(condition)) __builtin_trap(); \
  } while (0)
