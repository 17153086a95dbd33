/*
 * Pairs the allocation of a sqlite3_file, whose size only its VFS knows, with the open and close
 * calls on it.
 */
#include "chunkstore/file/vfs_file.h"

#include <cstring>

int chunkStoreOpenVfsFile(sqlite3_vfs* vfs, const char* name, int flags, sqlite3_file** file, int* outFlags) {
  *file = nullptr;
  auto* opened = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (opened == nullptr) return SQLITE_NOMEM;
  std::memset(opened, 0, static_cast<size_t>(vfs->szOsFile));
  int ignored = 0;
  // The VFS gets a valid place for the flags even when the caller passes null.
  const int rc = vfs->xOpen(vfs, name, opened, flags, outFlags != nullptr ? outFlags : &ignored);
  if (rc != SQLITE_OK) {
    sqlite3_free(opened);
    return rc;
  }
  *file = opened;
  return SQLITE_OK;
}

void chunkStoreCloseVfsFile(sqlite3_file* file) {
  if (file == nullptr) return;
  // An object without a method table was never opened, so it is only freed.
  if (file->pMethods != nullptr) file->pMethods->xClose(file);
  sqlite3_free(file);
}
