/*
 * Loads a byte buffer into a private in-memory database file through SQLite's "memdb" VFS. file_
 * is set only once xOpen succeeds, and the destructor relies on that to know whether there is
 * anything to close.
 */
#include "support/memory_file.h"

#include <cstring>

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
  sqlite3_initialize();
  vfs_ = sqlite3_vfs_find("memdb");
  if (vfs_ == nullptr) return;
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs_->szOsFile));
  if (file == nullptr) return;
  std::memset(file, 0, static_cast<size_t>(vfs_->szOsFile));
  // A name without a leading '/' gives a private file that disappears when it is closed.
  static const char kName[] = "fuzz\0\0";
  int flags = 0;
  if (vfs_->xOpen(vfs_, kName, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &flags) !=
      SQLITE_OK) {
    sqlite3_free(file);
    return;
  }
  file_ = file;
  if (size > 0 && file_->pMethods->xWrite(file_, data, static_cast<int>(size), 0) != SQLITE_OK) {
    // A failed write leaves an empty file, not a partial one.
    file_->pMethods->xTruncate(file_, 0);
  }
}

MemoryFile::~MemoryFile() {
  if (file_ == nullptr) return;
  // xClose still uses the structure, so it must precede the free.
  file_->pMethods->xClose(file_);
  sqlite3_free(file_);
}
