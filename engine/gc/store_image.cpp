#include "gc/store_image.h"

#include <algorithm>

#include "btree/branch_state.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "chunkstore/memory/huge_pages.h"
#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/store_copy.h"
#include "chunkstore/file/vfs_file.h"
#include "gc/store_backup.h"

namespace {

constexpr int kReadBlock = 65536;
constexpr sqlite3_int64 kCommitRoom = 1 << 20;
constexpr int kImageOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
// Laid out as SQLite lays out every name it hands a VFS: four zero bytes before the name (URI
// lookups walk back to them), no URI parameters, then the journal and WAL names. A bare literal
// sent those lookups reading before it.
constexpr char kImageFilename[] = "\0\0\0\0x\0\0x-journal\0x-wal\0\0";
constexpr const char* kImageName = kImageFilename + 4;

bool outOfMemory(int rc) { return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM; }

// A buffer from SQLite's allocator for an image of this many bytes.
unsigned char* allocateImage(sqlite3_int64 bytes) {
  const auto size = static_cast<sqlite3_uint64>(std::max<sqlite3_int64>(bytes, 1));
  auto* buffer = static_cast<unsigned char*>(sqlite3_malloc64(size));
  chunkStoreAdviseHugePages(buffer, size);
  return buffer;
}

// The committed file of the source, read whole into a buffer from SQLite's allocator with room for
// spare more bytes. The caller holds the source's writer lock, so the file ends at its last commit.
int readWholeFile(ChunkStore* source, sqlite3_int64 spare, unsigned char** bytes, sqlite3_int64* size,
                  sqlite3_int64* allocated) {
  *bytes = nullptr;
  *size = 0;
  *allocated = 0;
  sqlite3_file* file = nullptr;
  int outFlags = 0;
  int rc =
      chunkStoreOpenVfsFile(source->vfs, source->path, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &file, &outFlags);
  if (rc == SQLITE_OK) rc = file->pMethods->xFileSize(file, size);
  if (rc == SQLITE_OK) {
    *allocated = *size + spare;
    *bytes = allocateImage(*allocated);
    if (*bytes == nullptr) rc = SQLITE_NOMEM;
  }
  for (sqlite3_int64 at = 0; rc == SQLITE_OK && at < *size; at += kReadBlock) {
    rc = file->pMethods->xRead(file, *bytes + at, static_cast<int>(std::min<sqlite3_int64>(kReadBlock, *size - at)), at);
  }
  chunkStoreCloseVfsFile(file);
  if (rc != SQLITE_OK) {
    sqlite3_free(*bytes);
    *bytes = nullptr;
  }
  return rc;
}

// The source's chunks in a fresh store on a private in-memory file system, uncommitted. A source
// whose file holds everything but its pending chunks starts from a copy of that file, which is the
// same store and costs a file copy; otherwise every chunk is copied one by one.
int copyIntoImage(ChunkStore* source, ChunkStore* copy) {
  const bool fileHoldsCommitted = !source->inMemory && source->file != nullptr && source->uncommittedLogChunks == 0;
  unsigned char* bytes = nullptr;
  sqlite3_int64 size = 0;
  sqlite3_int64 allocated = 0;
  // Room for the pending chunks and the commit's records, so that the commit does not move the image.
  const sqlite3_int64 spare = source->writeBuffer.used + kCommitRoom;
  int rc = fileHoldsCommitted ? readWholeFile(source, spare, &bytes, &size, &allocated) : SQLITE_OK;
  if (rc != SQLITE_OK) return rc;
  sqlite3_vfs* vfs = sqlite3MemdbCreatePrivateVfs(bytes, size, allocated,
                                                  SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (vfs == nullptr) {
    sqlite3_free(bytes);
    return SQLITE_NOMEM;
  }
  rc = chunkStoreOpen(copy, vfs, kImageName, kImageOpenFlags);
  copy->privateMemdb = vfs;  // the copy destroys its file system when it closes
  if (rc != SQLITE_OK) return rc;
  if (!fileHoldsCommitted) return chunkStoreCopyIntoEmptyNoCommit(source, copy);
  rc = chunkStoreCopyEntries(source, copy, source->pending.entries, source->pending.count);
  uint8_t* refs = nullptr;
  int32_t length = 0;
  if (rc == SQLITE_OK) rc = chunkStoreSerializeRefsBlob(&source->refs, &refs, &length);
  if (rc == SQLITE_OK) rc = chunkStoreInstallRefsBlob(copy, refs, length);
  sqlite3_free(refs);
  return rc;
}

// The connection's current tables, pending edits included, as a stored catalog.
int storeCurrentCatalog(ProllyBtree* p, ProllyHash* catalog) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = vaskmereFlushAndSerializeBtreeCatalog(p, &blob, &length);
  if (rc == SQLITE_OK) rc = chunkStorePut(&p->pStore->chunkStore, blob, length, catalog);
  sqlite3_free(blob);
  return rc;
}

// Rewrites the branch's working set in the copy with the given working catalog.
int rewriteWorkingSet(const ProllyBtree* p, ChunkStore* copy, const char* branch, const ProllyHash& working) {
  BranchState state = sessionBranchState(p, working);
  state.head = ProllyHash{};
  int rc = chunkStoreFindBranch(copy, branch, &state.head);
  if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) return rc;
  rc = btreeStoreWorkingSetBlob(copy, branch, &state);
  return rc == SQLITE_OK ? chunkStoreSerializeRefs(copy) : rc;
}

}  // namespace

int vaskmereBtreeSerialize(Btree* handle, const char* branch, const ProllyHash* working, unsigned char** image,
                           sqlite3_int64* size) {
  *image = nullptr;
  *size = -1;
  ProllyStore* source = prollyStoreOfBtree(handle);
  if (source == nullptr) return SQLITE_ERROR;
  ChunkStore copy{};
  int rc = chunkStoreLockAndRefreshChanged(&source->chunkStore, nullptr);
  if (rc == SQLITE_OK) {
    rc = copyIntoImage(&source->chunkStore, &copy);
    chunkStoreUnlock(&source->chunkStore);
  }
  if (rc == SQLITE_OK && branch != nullptr && working != nullptr) {
    rc = rewriteWorkingSet(prollyBtreeOf(handle), &copy, branch, *working);
  }
  if (rc == SQLITE_OK) rc = chunkStoreCommit(&copy);
  if (rc == SQLITE_OK) *image = sqlite3MemdbTakePrivateBuffer(copy.privateMemdb, size);
  chunkStoreClose(&copy);
  return rc;
}

unsigned char* vaskmereSerializeDatabase(sqlite3* db, int iDb, sqlite3_int64* size, unsigned flags) {
  ProllyBtree* p = prollyBtreeOf(db->aDb[iDb].pBt);
  ProllyHash working{};
  unsigned char* image = nullptr;
  sqlite3_int64 imageSize = -1;
  int rc = storeCurrentCatalog(p, &working);
  if (rc == SQLITE_OK) rc = vaskmereBtreeSerialize(&p->base, sessionBranchName(p), &working, &image, &imageSize);
  if (outOfMemory(rc)) sqlite3OomFault(db);
  if (size != nullptr) *size = imageSize;
  if (flags & SQLITE_SERIALIZE_NOCOPY) {
    sqlite3_free(image);
    return nullptr;
  }
  return image;
}

const char* vaskmereStoreImageName() { return kImageName; }

int vaskmereBtreeDeserialize(sqlite3* db, unsigned char* data, sqlite3_int64 size, sqlite3_int64 allocated,
                             unsigned flags, Btree** opened) {
  *opened = nullptr;
  sqlite3_vfs* vfs = sqlite3MemdbCreatePrivateVfs(data, size, allocated, flags);
  if (vfs == nullptr) {
    if (flags & SQLITE_DESERIALIZE_FREEONCLOSE) sqlite3_free(data);
    return SQLITE_NOMEM;
  }
  const int openFlags = (flags & SQLITE_DESERIALIZE_READONLY) ? SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB
                                                               : kImageOpenFlags;
  Btree* handle = nullptr;
  int rc = sqlite3BtreeOpen(vfs, kImageName, db, &handle, 0, openFlags);
  if (rc == SQLITE_OK && prollyStoreOfBtree(handle) == nullptr) {
    sqlite3BtreeClose(handle);
    rc = SQLITE_NOTADB;
  }
  if (rc != SQLITE_OK) {
    sqlite3MemdbDestroyPrivateVfs(vfs);
    return rc;
  }
  prollyBtreeOf(handle)->pStore->chunkStore.privateMemdb = vfs;
  *opened = handle;
  return SQLITE_OK;
}

int vaskmereDeserializeDatabase(sqlite3* db, int iDb, unsigned char* data, sqlite3_int64 size,
                                sqlite3_int64 allocated, unsigned flags) {
  int rc = SQLITE_OK;
  Db* slot = &db->aDb[iDb];
  if (size < 0 || allocated < size || (data == nullptr && size != 0)) {
    rc = SQLITE_MISUSE;
  } else if (sqlite3BtreeTxnState(slot->pBt) != SQLITE_TXN_NONE || vaskmereBackupRunningFrom(slot->pBt)) {
    rc = SQLITE_BUSY;
  }
  if (rc != SQLITE_OK) {
    if (flags & SQLITE_DESERIALIZE_FREEONCLOSE) sqlite3_free(data);
    return rc;
  }
  Btree* handle = nullptr;
  rc = vaskmereBtreeDeserialize(db, data, size, allocated, flags, &handle);
  if (rc != SQLITE_OK) return rc;
  Schema* schema = sqlite3SchemaGet(db, handle);
  if (schema == nullptr) {
    sqlite3BtreeClose(handle);
    return SQLITE_NOMEM;
  }
  // Temporary triggers on this database's tables must not keep pointing at its old schema.
  if (db->nDb > 1 && db->aDb[1].pSchema != nullptr) {
    for (HashElem* e = sqliteHashFirst(&db->aDb[1].pSchema->trigHash); e != nullptr; e = sqliteHashNext(e)) {
      auto* trigger = static_cast<Trigger*>(sqliteHashData(e));
      if (trigger->pTabSchema == slot->pSchema) trigger->pTabSchema = trigger->pSchema;
    }
  }
  sqlite3BtreeClose(slot->pBt);
  slot->pBt = handle;
  slot->pSchema = schema;
  if (iDb == 0) sqlite3VtabEponymousTableClearAll(db);
  sqlite3ExpirePreparedStatements(db, 1);
  sqlite3ResetOneSchema(db, iDb);
  return SQLITE_OK;
}
