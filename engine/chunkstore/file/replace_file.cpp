/*
 * Swaps a new database file into place with a rename, and probes whether a path holds readable
 * content. The swap resolves the destination, renames, and then flushes the directory, while
 * renamePending tells the caller whether the source is still there.
 */
#include "chunkstore/file/replace_file.h"

#include <cstdio>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "chunkstore/file/vfs_file.h"

namespace {

int flushDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/data/a.db" gives "/data", "/a.db" gives "/", and a bare "a.db" gives ".".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SQLITE_IOERR_DIR_FSYNC;
  const int synced = fsync(fd);
  close(fd);
  return synced == 0 ? SQLITE_OK : SQLITE_IOERR_DIR_FSYNC;
}

bool isOutOfMemory(int rc) { return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM; }

}  // namespace

int sqlite3OsReplaceFile(sqlite3_vfs* vfs, const char* source, const char* destination, int* renamePending) {
  *renamePending = 1;
  std::unique_ptr<char, decltype(&sqlite3_free)> full(static_cast<char*>(sqlite3_malloc(vfs->mxPathname + 1)),
                                                       sqlite3_free);
  if (!full) return SQLITE_NOMEM;
  const int rc = vfs->xFullPathname(vfs, destination, vfs->mxPathname + 1, full.get());
  // SQLITE_OK_SYMLINK is a success code: the path was resolved through a symbolic link and can be
  // used.
  if (rc != SQLITE_OK && rc != SQLITE_OK_SYMLINK) return rc;
  if (std::rename(source, full.get()) != 0) return SQLITE_IOERR;
  *renamePending = 0;
  // Runs after renamePending is cleared, so a flush error does not send the caller looking for a
  // source that has already moved.
  return flushDirectoryOf(full.get());
}

int vaskmereReadableFile(sqlite3_vfs* vfs, const char* path, int* readable) {
  *readable = 0;
  sqlite3_file* file = nullptr;
  int rc = chunkStoreOpenVfsFile(vfs, path, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &file, nullptr);
  if (rc != SQLITE_OK) return isOutOfMemory(rc) ? rc : SQLITE_OK;
  sqlite3_int64 size = 0;
  rc = file->pMethods->xFileSize(file, &size);
  if (rc == SQLITE_OK && size >= 1) {
    unsigned char first = 0;
    rc = file->pMethods->xRead(file, &first, 1, 0);
    if (rc == SQLITE_OK) *readable = 1;
  }
  chunkStoreCloseVfsFile(file);
  return isOutOfMemory(rc) ? rc : SQLITE_OK;
}
