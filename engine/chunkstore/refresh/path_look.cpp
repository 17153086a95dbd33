#include "chunkstore/refresh/path_look.h"

#include <cstdint>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/store/chunk_store_ops.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

// Whether the file at the path is another one now and, when it is not, its size: one stat of the path
// where the VFS offers it, else a moved check and a size query.
int lookAtPath(ChunkStore* store, bool* moved, int64_t* size) {
  VaskmerePathLook look{};
  int rc = store->file->pMethods->xFileControl(store->file, VASKMERE_FCNTL_LOOK_AT_PATH, &look);
  if (rc == SQLITE_OK) {
    *moved = look.moved != 0;
    *size = look.size;
    return SQLITE_OK;
  }
  if (rc != SQLITE_NOTFOUND) return rc;
  rc = chunkStoreFileHasMoved(store, moved);
  if (rc != SQLITE_OK || *moved) return rc;
  return chunkStoreFileSize(store, size);
}

// Whether other holds the commit chunk of any of store's branch heads.
bool holdsAnyBranchTipOf(ChunkStore* store, ChunkStore* other) {
  for (int32_t i = 0; i < store->refs.branchCount; ++i) {
    const ProllyHash& head = store->refs.branches[i].commitHash;
    if (prollyHashIsEmpty(&head)) continue;
    ChunkLocation at;
    if (chunkStoreLocateChunk(other, &head, &at) == SQLITE_OK && at.home != ChunkHome::kAbsent) return true;
  }
  return false;
}

}  // namespace

int chunkStoreMovedFileIsOurs(ChunkStore* store, bool* ours) {
  *ours = false;
  if (store->inMemory || store->onPrivateMemdb || store->path == nullptr || store->path[0] == '\0') return SQLITE_OK;
  if (store->fileEnd < 1) {
    *ours = true;  // nothing written yet: any file there may become ours
    return SQLITE_OK;
  }
  ChunkStore other;
  int rc = chunkStoreOpen(&other, store->vfs, store->path, SQLITE_OPEN_READONLY);
  if (rc == SQLITE_OK && other.notAStore) rc = SQLITE_NOTADB;
  if (rc == SQLITE_OK) *ours = holdsAnyBranchTipOf(store, &other);
  chunkStoreClose(&other);
  return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM ? rc : SQLITE_OK;
}

int chunkStoreFileHasMoved(ChunkStore* store, bool* moved) {
  int value = 0;
  const int rc = store->file->pMethods->xFileControl(store->file, SQLITE_FCNTL_HAS_MOVED, &value);
  *moved = rc == SQLITE_OK && value != 0;
  return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

int chunkStoreDetectExternalChanges(ChunkStore* store, int* changed, int* replaced) {
  *changed = 0;
  if (replaced != nullptr) *replaced = 0;
  if (store->inMemory || store->onPrivateMemdb || store->lockKept) return SQLITE_OK;
  if (store->file == nullptr) {
    if (store->path == nullptr) return SQLITE_OK;
    int exists = 0;
    int rc = store->vfs->xAccess(store->vfs, store->path, SQLITE_ACCESS_EXISTS, &exists);
    if (rc != SQLITE_OK || exists == 0) return rc;
    int64_t size = 0;
    rc = chunkStoreFileSizeByName(store->vfs, store->path, &size);
    if (rc == SQLITE_OK && size > 0) *changed = 1;
    return rc;
  }
  bool movedNow = false;
  int64_t size = 0;
  int rc = lookAtPath(store, &movedNow, &size);
  if (rc != SQLITE_OK) return rc;
  if (movedNow) {
    bool ours = false;
    rc = chunkStoreMovedFileIsOurs(store, &ours);
    if (rc != SQLITE_OK) return rc;
    store->moved = !ours;
    if (ours) {
      *changed = 1;
      if (replaced != nullptr) *replaced = 1;
    }
    return SQLITE_OK;
  }
  store->moved = false;
  // A file that shrank is not another writer's commit: only the lock holder cuts the file back.
  if (size > store->fileEnd) *changed = 1;
  return SQLITE_OK;
}

int chunkStoreNoteMovedUnderLock(ChunkStore* store) {
  if (store->inMemory || store->onPrivateMemdb || store->file == nullptr) return SQLITE_OK;
  bool movedNow = false;
  int rc = chunkStoreFileHasMoved(store, &movedNow);
  if (rc != SQLITE_OK) return rc;
  if (!movedNow) {
    store->moved = false;
    return SQLITE_OK;
  }
  bool ours = false;
  rc = chunkStoreMovedFileIsOurs(store, &ours);
  if (rc != SQLITE_OK) return rc;
  if (!ours) store->moved = true;
  return SQLITE_OK;
}
