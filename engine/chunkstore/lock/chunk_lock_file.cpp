#include <cstring>
#include <string>

#include "chunkstore/file/vfs_file.h"
#include "chunkstore/store/chunk_store_ops.h"

namespace {

constexpr int kLockFileOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;

// ".<name>-lock" beside the database: the directory part up to and including the last "/", a dot, the
// base name, "-lock"; followed by two NUL bytes as the VFS expects of a database name.
char* lockFileNameFor(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const int directoryLength = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  const std::string name = std::string(path, static_cast<size_t>(directoryLength)) + "." +
                           (path + directoryLength) + "-lock";
  auto* copy = static_cast<char*>(sqlite3_malloc64(name.size() + 2));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name.c_str(), name.size() + 1);
  copy[name.size() + 1] = '\0';
  return copy;
}

// The directory of the database path: the text before the last "/", "/" for a file in the root, "."
// for a bare name.
std::string directoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// SQLITE_READONLY_DIRECTORY when the directory is known to exist without write permission.
int explainOpenFailure(sqlite3_vfs* vfs, const char* path, int openError) {
  const std::string directory = directoryOf(path);
  int exists = 0;
  int writable = 0;
  if (vfs->xAccess(vfs, directory.c_str(), SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || !exists) return openError;
  if (vfs->xAccess(vfs, directory.c_str(), SQLITE_ACCESS_READWRITE, &writable) != SQLITE_OK) return openError;
  return writable ? openError : SQLITE_READONLY_DIRECTORY;
}

int lockReserved(sqlite3_file* file) {
  int rc = file->pMethods->xLock(file, SQLITE_LOCK_SHARED);
  if (rc == SQLITE_OK) rc = file->pMethods->xLock(file, SQLITE_LOCK_RESERVED);
  if (rc != SQLITE_OK) file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
  return rc;
}

}  // namespace

int chunkStoreFileLock(sqlite3_vfs* vfs, const char* path, sqlite3_file** lockFile, char** lockFileName) {
  *lockFile = nullptr;
  *lockFileName = nullptr;
  char* name = lockFileNameFor(path);
  if (name == nullptr) return SQLITE_NOMEM;
  sqlite3_file* file = nullptr;
  int rc = chunkStoreOpenVfsFile(vfs, name, kLockFileOpenFlags, &file, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_free(name);
    return rc == SQLITE_NOMEM ? rc : explainOpenFailure(vfs, path, rc);
  }
  rc = lockReserved(file);
  if (rc != SQLITE_OK) {
    chunkStoreCloseVfsFile(file);
    sqlite3_free(name);
    return rc;
  }
  *lockFile = file;
  *lockFileName = name;
  return SQLITE_OK;
}

int chunkStoreFileRelock(sqlite3_file* lockFile) {
  if (lockFile == nullptr) return 1;
  return lockReserved(lockFile);
}

void chunkStoreFileUnlock(sqlite3_file** lockFile, char** lockFileName) {
  if (*lockFile != nullptr) {
    if ((*lockFile)->pMethods != nullptr) (*lockFile)->pMethods->xUnlock(*lockFile, SQLITE_LOCK_NONE);
    chunkStoreCloseVfsFile(*lockFile);
    *lockFile = nullptr;
  }
  sqlite3_free(*lockFileName);
  *lockFileName = nullptr;
}
