/*
 * Opens and closes chunk stores, takes the lock file beside a database, and decides whether the
 * file now at a store's path still belongs to that store. chunkStoreOpen can succeed with an
 * in-memory store, a path without a file, a loaded store, or a file marked notAStore; its error
 * returns release everything through chunkStoreClose. csMovedFileIsOurs uses the same open and
 * close on a second, read-only store and compares branch heads. Lock file and name travel as a
 * pair from csFileLock to csFileUnlock.
 */
#include "chunkstore/chunk_store_ops.h"

#include <cstring>

#include "chunkstore/chunk_file_io.h"
#include "chunkstore/chunk_index.h"
#include "chunkstore/chunk_staging.h"
#include "chunkstore/index_pages.h"
#include "chunkstore/manifest.h"
#include "chunkstore/store_load.h"

namespace {

constexpr int kLockFileOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;

// "dir/name" -> "dir/.name-lock", followed by a second NUL as the VFS expects of main database names.
char* lockFileNameFor(const char* dbPath) {
  const char* slash = std::strrchr(dbPath, '/');
  // Counts the slash itself: "/data/a.db" gives 6 and the name "/data/.a.db-lock". Without a slash
  // it is 0 and the name stays relative.
  const int directoryLength = slash == nullptr ? 0 : static_cast<int>(slash - dbPath + 1);
  char* name = sqlite3_mprintf("%.*s.%s-lock", directoryLength, dbPath, dbPath + directoryLength);
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  // One byte more than the string and its NUL need. If this allocation fails the function returns
  // null, and name is freed either way.
  auto* terminated = static_cast<char*>(sqlite3_malloc64(length + 2));
  if (terminated != nullptr) {
    std::memcpy(terminated, name, length + 1);
    terminated[length + 1] = '\0';
  }
  sqlite3_free(name);
  return terminated;
}

// SQLITE_READONLY_DIRECTORY when the directory of dbPath exists and is not writable, else openError.
int explainOpenFailure(sqlite3_vfs* vfs, const char* dbPath, int openError) {
  const char* slash = std::strrchr(dbPath, '/');
  // A path such as "/a.db" needs its own case, since the text before its slash is empty.
  char* directory = slash == nullptr   ? sqlite3_mprintf(".")
                    : slash == dbPath  ? sqlite3_mprintf("/")
                                       : sqlite3_mprintf("%.*s", static_cast<int>(slash - dbPath), dbPath);
  if (directory == nullptr) return SQLITE_NOMEM;
  int exists = 0;
  int writable = 0;
  // The directory is blamed only if both questions were answered and it exists; otherwise the
  // caller sees the original error.
  const bool answered = vfs->xAccess(vfs, directory, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
                        exists != 0 && vfs->xAccess(vfs, directory, SQLITE_ACCESS_READWRITE, &writable) == SQLITE_OK;
  sqlite3_free(directory);
  return answered && writable == 0 ? SQLITE_READONLY_DIRECTORY : openError;
}

// SQLite's locking goes through SHARED before RESERVED, which one connection at a time can hold.
// If the second step fails, the shared lock is dropped as well, so a failure leaves nothing
// locked.
int lockReserved(sqlite3_file* file) {
  int rc = file->pMethods->xLock(file, SQLITE_LOCK_SHARED);
  if (rc == SQLITE_OK) rc = file->pMethods->xLock(file, SQLITE_LOCK_RESERVED);
  if (rc != SQLITE_OK) file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
  return rc;
}

}  // namespace

// On success the caller owns the handle and the name and returns both through csFileUnlock. On
// failure both outputs stay null.
int csFileLock(sqlite3_vfs* vfs, const char* dbPath, sqlite3_file** lockFile, char** lockFileName) {
  *lockFile = nullptr;
  *lockFileName = nullptr;
  char* name = lockFileNameFor(dbPath);
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  // Both allocations are tested together; sqlite3_free ignores null, so whichever succeeded is
  // released.
  if (name == nullptr || file == nullptr) {
    sqlite3_free(name);
    sqlite3_free(file);
    return SQLITE_NOMEM;
  }
  std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
  int outFlags = 0;
  int rc = vfs->xOpen(vfs, name, file, kLockFileOpenFlags, &outFlags);
  if (rc != SQLITE_OK) {
    sqlite3_free(name);
    sqlite3_free(file);
    return explainOpenFailure(vfs, dbPath, rc);
  }
  rc = lockReserved(file);
  if (rc != SQLITE_OK) {
    // Works on the local copies: closes the file and frees both before the error is returned.
    csFileUnlock(&file, &name);
    return rc;
  }
  *lockFile = file;
  *lockFileName = name;
  return SQLITE_OK;
}

// Takes the lock again on a handle that is still open. A failure leaves the handle open and
// unlocked; a null handle gives 1, the value of SQLITE_ERROR.
int csFileRelock(sqlite3_file* lockFile) {
  if (lockFile == nullptr) return 1;
  return lockReserved(lockFile);
}

// Accepts null for either pointer and clears both, so a repeated call does nothing. The pMethods
// test skips handles that have no open file behind them.
void csFileUnlock(sqlite3_file** lockFile, char** lockFileName) {
  if (*lockFile != nullptr) {
    if ((*lockFile)->pMethods != nullptr) {
      (*lockFile)->pMethods->xUnlock(*lockFile, SQLITE_LOCK_NONE);
      (*lockFile)->pMethods->xClose(*lockFile);
    }
    sqlite3_free(*lockFile);
    *lockFile = nullptr;
  }
  sqlite3_free(*lockFileName);
  *lockFileName = nullptr;
}

// A stand-in for the full open until the store operations land: file stores only, no interrupted-store
// repair, no symlink rules.
int chunkStoreOpen(ChunkStore* store, sqlite3_vfs* vfs, const char* fileName, int flags) {
  *store = ChunkStore{};
  // The assignment above overwrites the old contents without releasing them, so a store that is
  // open must be closed before it is passed in.
  sqlite3_initialize();
  store->vfs = vfs != nullptr ? vfs : sqlite3_vfs_find(nullptr);
  store->mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_RECURSIVE);
  store->logStart = kMinimumLogStart;
  if (fileName == nullptr || fileName[0] == '\0' || std::strcmp(fileName, ":memory:") == 0 ||
      (flags & SQLITE_OPEN_MEMORY) != 0) {
    store->inMemory = true;
    store->path = sqlite3_mprintf(":memory:");
    return SQLITE_OK;
  }
  const int maxPath = store->vfs->mxPathname + 1;
  store->path = static_cast<char*>(sqlite3_malloc(maxPath + 2));
  // The comma operator closes first and then yields the error; chunkStoreClose resets the whole
  // store, so the code must not be kept in it.
  if (store->path == nullptr) return chunkStoreClose(store), SQLITE_NOMEM;
  // The two extra zero bytes leave the path followed by a second NUL, as the VFS expects of main
  // database names.
  std::memset(store->path, 0, static_cast<size_t>(maxPath + 2));
  int rc = store->vfs->xFullPathname(store->vfs, fileName, maxPath, store->path);
  if (rc != SQLITE_OK && rc != SQLITE_OK_SYMLINK) return chunkStoreClose(store), rc;
  int64_t size = 0;
  int exists = 0;
  store->vfs->xAccess(store->vfs, store->path, SQLITE_ACCESS_EXISTS, &exists);
  if (exists != 0 && csFileSizeByName(store->vfs, store->path, &size) != SQLITE_OK) size = 0;
  // A missing or empty file becomes a store with a path and a null file, provided creation is
  // allowed; nothing is created on disk here.
  if (size == 0) {
    if ((flags & SQLITE_OPEN_CREATE) == 0) return chunkStoreClose(store), SQLITE_CANTOPEN;
    return SQLITE_OK;
  }
  store->file = static_cast<sqlite3_file*>(sqlite3_malloc(store->vfs->szOsFile));
  std::memset(store->file, 0, static_cast<size_t>(store->vfs->szOsFile));
  const bool readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
  int outFlags = 0;
  rc = store->vfs->xOpen(store->vfs, store->path, store->file,
                         (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_MAIN_DB, &outFlags);
  // A file that cannot be opened for writing is tried again for reading, so it still opens, with
  // readOnly set below from the flags the VFS reports.
  if (rc != SQLITE_OK && !readOnly) {
    rc = store->vfs->xOpen(store->vfs, store->path, store->file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB,
                           &outFlags);
  }
  if (rc != SQLITE_OK) {
    // Freed and cleared here so that chunkStoreClose does not close or free the handle again.
    sqlite3_free(store->file);
    store->file = nullptr;
    return chunkStoreClose(store), rc;
  }
  store->readOnly = readOnly || (outFlags & SQLITE_OPEN_READONLY) != 0;
  rc = csLoadStoreFile(store);
  // Still a successful open: the caller has to test notAStore, as csMovedFileIsOurs does.
  if (rc == SQLITE_NOTADB) {
    store->notAStore = true;
    store->indexedChunkCount = 0;
    store->indexOffset = store->indexSize = 0;
    store->logStart = kMinimumLogStart;
    store->committedRootHash = store->rootHash;
    return SQLITE_OK;
  }
  if (rc != SQLITE_OK) return chunkStoreClose(store), rc;
  return SQLITE_OK;
}

int chunkStoreClose(ChunkStore* store) {
  // Undoes each recursive entry, because a mutex must not be freed while held. The closing thread
  // must be the one that entered it.
  while (store->lockDepth > 0) {
    --store->lockDepth;
    sqlite3_mutex_leave(store->mutex);
  }
  csFileUnlock(&store->lockFile, &store->lockFileName);
  if (store->file != nullptr) {
    if (store->file->pMethods != nullptr) store->file->pMethods->xClose(store->file);
    sqlite3_free(store->file);
  }
  csFreeStoreMemory(store);
  sqlite3_mutex_free(store->mutex);
  *store = ChunkStore{};
  return SQLITE_OK;
}

int csFileSizeByName(sqlite3_vfs* vfs, const char* path, int64_t* size) {
  *size = 0;
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (file == nullptr) return SQLITE_NOMEM;
  std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
  int outFlags = 0;
  int rc = vfs->xOpen(vfs, path, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags);
  if (rc == SQLITE_OK) {
    sqlite3_int64 value = 0;
    rc = file->pMethods->xFileSize(file, &value);
    *size = value;
    file->pMethods->xClose(file);
  }
  sqlite3_free(file);
  return rc;
}

// One shared head is enough. Empty heads are skipped, and a failed search or lookup counts as a
// miss for that head, so a store without commits gives false.
bool csStoreHasAnyBranchTip(ChunkStore* store, ChunkStore* other) {
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    const ProllyHash& head = store->refs.branches[i].commitHash;
    if (prollyHashIsEmpty(&head)) continue;
    ChunkIndexEntry entry;
    bool found = false;
    if (csSearchRecent(other, &head) >= 0 || csSearchPending(other, &head) >= 0) return true;
    if (csIndexLookup(other, &head, &entry, &found) == SQLITE_OK && found) return true;
  }
  return false;
}

int csMovedFileIsOurs(ChunkStore* store, bool* ours) {
  *ours = false;
  if (store->file == nullptr || store->path == nullptr || store->path[0] == '\0') return SQLITE_OK;
  // With no file content recorded there is nothing to compare, so the answer is yes without
  // opening the path.
  if (store->fileEnd < 1) {
    *ours = true;
    return SQLITE_OK;
  }
  ChunkStore other{};
  const int rc = chunkStoreOpen(&other, store->vfs, store->path, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB);
  // Memory shortage is the one failure passed on. Other open errors, such as a missing file,
  // return SQLITE_OK with ours false; chunkStoreOpen has already cleaned up other.
  if (rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) return rc;
  if (rc == SQLITE_OK) {
    *ours = !other.notAStore && csStoreHasAnyBranchTip(store, &other);
    chunkStoreClose(&other);
  }
  return SQLITE_OK;
}
