/*
 * Sets up a store record for memory, for an existing file or for a file still to be created. After
 * the VFS and mutex are in place, a file name is made absolute and the file probed: one with
 * content is opened and loaded, while a missing or empty one only leaves an empty record in
 * memory. When loading reports SQLITE_NOTADB, the file is either brought back to a usable state,
 * if creating is allowed and it is writable, or opened as not being a store. A failure at any step
 * ends in a single discard in chunkStoreOpen, so the helpers return without cleaning up the
 * record.
 */
#include <cstring>
#include <memory>
#include <string>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/file/vfs_file.h"
#include "chunkstore/log/internal/interrupted_store.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "chunkstore/store/internal/store_load.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr const char* kMemoryName = ":memory:";

// A fileEnd of 0 means that no header has been written yet: chunkStoreDrainPendingToWal tests for
// it and then writes the header before the first records.
void startEmpty(ChunkStore* store) {
  store->indexedChunkCount = 0;
  store->indexOffset = 0;
  store->indexSize = 0;
  store->logStart = kMinimumLogStart;
  store->fileEnd = 0;
}

// A file that holds no chunk store stays readable; the caller decides what to do with it.
void markNotAStore(ChunkStore* store) {
  startEmpty(store);
  // The open still succeeds; it is the later gets and puts that return SQLITE_NOTADB.
  store->notAStore = true;
  store->committedRootHash = store->rootHash;
}

int copyPath(ChunkStore* store, const char* text) {
  const size_t length = std::strlen(text);
  // Leaves room for two NUL bytes: a name of 8 characters takes 10 bytes, with NULs at 8 and 9.
  // SQLite looks for URI parameters behind a file name's terminator, and the second NUL makes that
  // list empty.
  store->path = static_cast<char*>(sqlite3_malloc64(length + 2));
  if (store->path == nullptr) return SQLITE_NOMEM;
  std::memcpy(store->path, text, length + 1);
  store->path[length + 1] = '\0';
  return SQLITE_OK;
}

int resolvePath(ChunkStore* store, const char* fileName, int flags) {
  sqlite3_vfs* vfs = store->vfs;
  std::unique_ptr<char, decltype(&sqlite3_free)> full(static_cast<char*>(sqlite3_malloc(vfs->mxPathname + 1)),
                                                       sqlite3_free);
  if (!full) return SQLITE_NOMEM;
  const int rc = vfs->xFullPathname(vfs, fileName, vfs->mxPathname + 1, full.get());
  // SQLITE_OK_SYMLINK is a success code: the path is resolved but went through a symbolic link,
  // which matters only when the caller forbade following links.
  if (rc == SQLITE_OK_SYMLINK) {
    if (flags & SQLITE_OPEN_NOFOLLOW) return SQLITE_CANTOPEN_SYMLINK;
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  return copyPath(store, full.get());
}

int fileExists(ChunkStore* store, bool* exists) {
  *exists = false;
  int found = 0;
  int rc = store->vfs->xAccess(store->vfs, store->path, SQLITE_ACCESS_EXISTS, &found);
  // A file of zero bytes counts as missing, so openStore treats it as one to be created and never
  // tries to load a header from it. An error while asking for the size is returned and ends the
  // open.
  if (rc != SQLITE_OK || !found) return rc;
  int64_t size = 0;
  rc = chunkStoreFileSizeByName(store->vfs, store->path, &size);
  *exists = rc == SQLITE_OK && size > 0;
  return rc;
}

int openFile(ChunkStore* store, int openFlags, int* outFlags) {
  return chunkStoreOpenVfsFile(store->vfs, store->path, openFlags, &store->file, outFlags);
}

int openExistingFile(ChunkStore* store, int flags) {
  const bool readOnlyAsked = flags & SQLITE_OPEN_READONLY;
  const int base = SQLITE_OPEN_MAIN_DB | (flags & SQLITE_OPEN_NOFOLLOW);
  int outFlags = 0;
  int rc = openFile(store, base | (readOnlyAsked ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE), &outFlags);
  if (rc != SQLITE_OK) {
    // Read-only is tried as a second choice only if the caller did not ask for it already; running
    // out of memory says nothing about access rights, so it is not retried.
    if (readOnlyAsked || rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) return rc;
    rc = openFile(store, base | SQLITE_OPEN_READONLY, &outFlags);
    if (rc != SQLITE_OK) return rc;
    uint8_t first;
    // Opening can succeed on something that cannot be read, so one byte is read as a test. Only
    // SQLITE_IOERR_READ counts as failure here; other results are left for the load to judge.
    rc = store->file->pMethods->xRead(store->file, &first, 1, 0);
    if (rc == SQLITE_IOERR_READ) return SQLITE_CANTOPEN;
    store->readOnly = true;
  }
  // The VFS may grant less than was asked and open read-only by itself, which shows only in
  // outFlags.
  if (readOnlyAsked || (outFlags & SQLITE_OPEN_READONLY)) store->readOnly = true;
  return SQLITE_OK;
}

int openStoreFile(ChunkStore* store, int flags) {
  int rc = openExistingFile(store, flags);
  if (rc != SQLITE_OK) return rc;
  rc = chunkStoreLoadStoreFile(store);
  if (rc != SQLITE_NOTADB) return rc;
  // The repairs below write to the file, so they need both SQLITE_OPEN_CREATE and a writable
  // handle.
  if (!(flags & SQLITE_OPEN_CREATE) || store->readOnly) {
    markNotAStore(store);
    return SQLITE_OK;
  }
  InterruptedStoreKind kind = InterruptedStoreKind::kNotAStore;
  rc = chunkStoreClassifyUnreadableHeader(store, &kind);
  if (rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) return rc;
  // A failed classification counts as a foreign file, so that its content is never truncated or
  // rewritten on a guess.
  if (rc != SQLITE_OK) kind = InterruptedStoreKind::kNotAStore;
  switch (kind) {
    case InterruptedStoreKind::kNeverCommitted:
      startEmpty(store);
      return chunkStoreTruncate(store, 0);
    case InterruptedStoreKind::kHeaderLost:
      startEmpty(store);
      // Once the header is back in place, the load is run again from the start, since the first
      // one stopped with SQLITE_NOTADB.
      rc = chunkStoreRewriteLostHeader(store);
      return rc == SQLITE_OK ? chunkStoreLoadStoreFile(store) : rc;
    case InterruptedStoreKind::kNotAStore:
      markNotAStore(store);
      return SQLITE_OK;
  }
  return SQLITE_OK;
}

// Fails early for a file whose directory is missing: nothing could ever create it.
int checkCreatable(ChunkStore* store) {
  const char* slash = std::strrchr(store->path, '/');
  // A path without a slash or directly under the root has no directory worth checking; "/a/b/x.db"
  // leads to a check of "/a/b".
  if (slash == nullptr || slash == store->path) return SQLITE_OK;
  const std::string directory(store->path, static_cast<size_t>(slash - store->path));
  sqlite3_vfs* vfs = store->vfs;
  int writable = 0;
  int exists = 0;
  // Only a directory that is certainly missing fails here. If the VFS cannot answer, or the
  // directory exists but is not writable, the open goes on and the error is left to the later
  // creation of the file.
  if (vfs->xAccess(vfs, directory.c_str(), SQLITE_ACCESS_READWRITE, &writable) != SQLITE_OK || writable) {
    return SQLITE_OK;
  }
  if (vfs->xAccess(vfs, directory.c_str(), SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || exists) return SQLITE_OK;
  int outFlags = 0;
  if (openFile(store, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &outFlags) == SQLITE_OK) {
    chunkStoreCloseVfsFile(store->file);
    store->file = nullptr;
  }
  return SQLITE_CANTOPEN;
}

int openStore(ChunkStore* store, sqlite3_vfs* vfs, const char* fileName, int flags) {
  if (sqlite3_initialize() != SQLITE_OK) return SQLITE_CANTOPEN;
  store->vfs = vfs != nullptr ? vfs : sqlite3_vfs_find(nullptr);
  if (store->vfs == nullptr) return SQLITE_CANTOPEN;
  store->onPrivateMemdb = vaskmereVfsIsPrivateMemdb(store->vfs);
  store->mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_RECURSIVE);
  // sqlite3_mutex_alloc also returns null when SQLite runs without core mutexes, so null means out
  // of memory only when they are enabled.
  if (store->mutex == nullptr && sqlite3GlobalConfig.bCoreMutex) return SQLITE_NOMEM;

  if (fileName == nullptr || fileName[0] == '\0' || std::strcmp(fileName, kMemoryName) == 0 ||
      (flags & SQLITE_OPEN_MEMORY)) {
    store->inMemory = true;
    store->readOnly = flags & SQLITE_OPEN_READONLY;
    startEmpty(store);
    return copyPath(store, kMemoryName);
  }
  // Tested after the memory case, so a VFS without xDelete can still serve a store in memory.
  if (store->vfs->xDelete == nullptr) return SQLITE_CANTOPEN;
  // Has to come first: the existence test, the open and the directory check all work on
  // store->path.
  int rc = resolvePath(store, fileName, flags);
  if (rc != SQLITE_OK) return rc;
  bool exists = false;
  rc = fileExists(store, &exists);
  if (rc != SQLITE_OK) return rc;
  if (exists) return openStoreFile(store, flags);

  if (!(flags & SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
  rc = checkCreatable(store);
  if (rc != SQLITE_OK) return rc;
  // The file is created by the first commit or drain.
  startEmpty(store);
  store->logDamaged = store->logDamageFound;
  store->committedRootHash = store->rootHash;
  return SQLITE_OK;
}

}  // namespace

int chunkStoreOpen(ChunkStore* store, sqlite3_vfs* vfs, const char* fileName, int flags) {
  *store = ChunkStore{};
  const int rc = openStore(store, vfs, fileName, flags);
  if (rc != SQLITE_OK) chunkStoreDiscard(store);
  return rc;
}

// A VFS offers no size query by name, so the file is opened for it. The handle is closed even if
// xFileSize fails.
int chunkStoreFileSizeByName(sqlite3_vfs* vfs, const char* path, int64_t* size) {
  *size = 0;
  sqlite3_file* file = nullptr;
  int rc = chunkStoreOpenVfsFile(vfs, path, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &file, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_int64 value = 0;
  rc = file->pMethods->xFileSize(file, &value);
  *size = value;
  chunkStoreCloseVfsFile(file);
  return rc;
}
