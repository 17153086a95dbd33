// Helpers for version-control tests: a chunk store in memory and commits stored into it.
#pragma once

#include <initializer_list>
#include <string>

#include "chunkstore/chunk_store.h"
#include "sqlite3.h"

// A chunk store in memory, closed by the destructor.
struct MemoryStore {
  MemoryStore();
  ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  ChunkStore* get() { return &store; }
  ChunkStore store{};
};

ProllyHash filledHash(uint8_t byte);
std::string hexOf(const ProllyHash& hash);

// Stores a commit with these parents (first parent first) and message; fails the test on error.
ProllyHash storeCommit(ChunkStore* store, std::initializer_list<ProllyHash> parents, const std::string& message);
