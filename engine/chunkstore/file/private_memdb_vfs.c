/*
** The private in-memory file system (private_memdb_vfs.h). Compiled inside SQLite's translation unit,
** after memdb.c, because it reuses that file's memory store and file operations, which are static.
*/
#include "chunkstore/file/private_memdb_vfs.h"

#ifndef SQLITE_OMIT_DESERIALIZE

typedef struct PrivateMemdbVfs {
  /* Must stay the first member: the methods below cast the sqlite3_vfs pointer they are given
     straight to PrivateMemdbVfs. */
  sqlite3_vfs base; /* pAppData stays the lower VFS that memdb's other methods call */
  MemStore *pStore;
} PrivateMemdbVfs;

static int vaskmereMemdbOpen(sqlite3_vfs *pVfs, const char *zName, sqlite3_file *pFd, int flags, int *pOutFlags) {
  MemStore *p = ((PrivateMemdbVfs *)pVfs)->pStore;
  MemFile *pFile = (MemFile *)pFd;
  UNUSED_PARAMETER(zName);
  memset(pFile, 0, sizeof(*pFile));
  /* Each open file holds one reference on the shared store, counted under the store's lock because
     several files may be open at once. */
  memdbEnter(p);
  p->nRef++;
  memdbLeave(p);
  pFile->pStore = p;
  pFd->pMethods = &memdb_io_methods;
  if (pOutFlags != 0) {
    int outFlags = flags | SQLITE_OPEN_MEMORY;
    /* A read-only store overrides what the caller asked for: a request for READWRITE and CREATE is
       reported back as READONLY and MEMORY. */
    if (p->mFlags & SQLITE_DESERIALIZE_READONLY) {
      outFlags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      outFlags |= SQLITE_OPEN_READONLY;
    }
    *pOutFlags = outFlags;
  }
  return SQLITE_OK;
}

static int vaskmereMemdbDelete(sqlite3_vfs *pVfs, const char *zName, int syncDir) {
  UNUSED_PARAMETER(pVfs);
  UNUSED_PARAMETER(zName);
  UNUSED_PARAMETER(syncDir);
  return SQLITE_IOERR_DELETE;
}

static int vaskmereMemdbAccess(sqlite3_vfs *pVfs, const char *zName, int flags, int *pResOut) {
  MemStore *p = ((PrivateMemdbVfs *)pVfs)->pStore;
  UNUSED_PARAMETER(zName);
  UNUSED_PARAMETER(flags);
  memdbEnter(p);
  *pResOut = p->sz > 0;
  memdbLeave(p);
  return SQLITE_OK;
}

sqlite3_vfs *sqlite3MemdbCreatePrivateVfs(unsigned char *buffer, sqlite3_int64 size, sqlite3_int64 allocated,
                                          unsigned flags) {
  PrivateMemdbVfs *pVfs;
  MemStore *p;
  if (sqlite3_initialize() != SQLITE_OK) return 0;
  pVfs = sqlite3MallocZero(sizeof(*pVfs));
  p = sqlite3MallocZero(sizeof(*p));
  /* Either allocation may have failed alone. Both are freed, as sqlite3_free accepts null, and the
     buffer stays the caller's. */
  if (pVfs == 0 || p == 0) {
    sqlite3_free(pVfs);
    sqlite3_free(p);
    return 0;
  }
  p->aData = buffer;
  p->sz = size;
  p->szAlloc = allocated;
  p->szMax = allocated;
  /* Without the resizeable flag the store can never outgrow its allocation. With it, a 4096-byte
     buffer under a configured maximum of 1 GiB gets szMax 1 GiB, while a larger allocation keeps
     its own size as the limit. */
  if ((flags & SQLITE_DESERIALIZE_RESIZEABLE) && p->szMax < sqlite3GlobalConfig.mxMemdbSize) {
    p->szMax = sqlite3GlobalConfig.mxMemdbSize;
  }
  p->mFlags = flags;
  p->nRef = 1; /* the file system's own reference: closing files never frees the store */
  /* Copying the whole struct keeps memdb's file size and remaining methods; only the entries
     replaced below differ. pNext is cleared because the copy is not part of SQLite's list of
     registered file systems. */
  pVfs->base = memdb_vfs;
  pVfs->base.pNext = 0;
  pVfs->base.zName = "vaskmere-memdb";
  pVfs->base.xOpen = vaskmereMemdbOpen;
  pVfs->base.xDelete = vaskmereMemdbDelete;
  pVfs->base.xAccess = vaskmereMemdbAccess;
  pVfs->pStore = p;
  return &pVfs->base;
}

void sqlite3MemdbDestroyPrivateVfs(sqlite3_vfs *vfs) {
  MemStore *p;
  if (vfs == 0) return;
  p = ((PrivateMemdbVfs *)vfs)->pStore;
  /* Only the reference taken at creation may remain; a higher count means a file is still open on
     memory about to be freed. */
  assert(p->nRef == 1);
  if (p->mFlags & SQLITE_DESERIALIZE_FREEONCLOSE) sqlite3_free(p->aData);
  sqlite3_free(p);
  sqlite3_free(vfs);
}

unsigned char *sqlite3MemdbTakePrivateBuffer(sqlite3_vfs *vfs, sqlite3_int64 *size) {
  MemStore *p = ((PrivateMemdbVfs *)vfs)->pStore;
  unsigned char *buffer;
  memdbEnter(p);
  buffer = p->aData;
  *size = p->sz;
  /* Dropping the pointer is what transfers ownership: a later destroy with the free-on-close flag
     then frees null instead of the caller's buffer. */
  p->aData = 0;
  p->sz = p->szAlloc = 0;
  memdbLeave(p);
  return buffer;
}

/* Each private file system is a separate allocation, so they are recognised by the open function
   they share, not by address or name. */
int vaskmereVfsIsPrivateMemdb(const sqlite3_vfs *vfs) { return vfs != 0 && vfs->xOpen == vaskmereMemdbOpen; }

#endif
