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

// A fresh folder for database files, removed with everything in it by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A chunk store on a file (created when missing), as one connection holds it; closed by the
// destructor.
struct FileStore {
  explicit FileStore(const std::string& path);
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;
  ChunkStore* get() { return &store; }
  ChunkStore store{};
};

ProllyHash filledHash(uint8_t byte);
std::string hexOf(const ProllyHash& hash);

// Stores a commit with these parents (first parent first) and message; fails the test on error.
ProllyHash storeCommit(ChunkStore* store, std::initializer_list<ProllyHash> parents, const std::string& message);
