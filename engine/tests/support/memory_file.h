// A database file held in memory (the SQL engine's memdb VFS) and filled with given bytes, so parsers
// of files run against arbitrary contents without touching the disk: fuzz targets use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sqlite3.h"

class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Null when the file could not be made. Ownership stays here.
  sqlite3_file* file() const { return file_; }
  sqlite3_vfs* vfs() const { return vfs_; }

 private:
  sqlite3_vfs* vfs_ = nullptr;
  sqlite3_file* file_ = nullptr;
};
