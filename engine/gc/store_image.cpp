#include "gc/store_image.h"

#include "btree/branch_state.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "chunkstore/chunk_store_lock.h"
#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/private_memdb_vfs.h"
#include "chunkstore/refs_operations.h"
#include "chunkstore/store_copy.h"
#include "gc/store_backup.h"

namespace {

constexpr int kImageOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
// As SQLite names an image: no URI parameters after the name.
constexpr const char* kImageName = "x\0";

bool outOfMemory(int rc) { return rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM; }

ProllyStore* storeOf(Btree* handle) {
  return vaskmereIsVersionedBtree(handle) ? prollyBtreeOf(handle)->pStore : nullptr;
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

int vaskmereIsVersionedBtree(Btree* handle) {
  return handle != nullptr && handle->pOps == &prollyBtreeOps && prollyBtreeOf(handle)->pStore != nullptr;
}

int vaskmereBtreeSerialize(Btree* handle, const char* branch, const ProllyHash* working, unsigned char** image,
                           sqlite3_int64* size) {
  *image = nullptr;
  *size = -1;
  ProllyStore* source = storeOf(handle);
  if (source == nullptr) return SQLITE_ERROR;
  sqlite3_vfs* vfs =
      sqlite3MemdbCreatePrivateVfs(nullptr, 0, 0, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (vfs == nullptr) return SQLITE_NOMEM;
  ChunkStore copy{};
  int rc = chunkStoreOpen(&copy, vfs, kImageName, kImageOpenFlags);
  copy.privateMemdb = vfs;  // the copy destroys its file system when it closes
  if (rc == SQLITE_OK) rc = chunkStoreLockAndRefreshChanged(&source->chunkStore, nullptr);
  if (rc == SQLITE_OK) {
    rc = chunkStoreCopyIntoEmptyNoCommit(&source->chunkStore, &copy);
    chunkStoreUnlock(&source->chunkStore);
  }
  if (rc == SQLITE_OK && branch != nullptr && working != nullptr) {
    rc = rewriteWorkingSet(prollyBtreeOf(handle), &copy, branch, *working);
  }
  if (rc == SQLITE_OK) rc = chunkStoreCommit(&copy);
  if (rc == SQLITE_OK) *image = sqlite3MemdbTakePrivateBuffer(vfs, size);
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
  if (rc == SQLITE_OK && !vaskmereIsVersionedBtree(handle)) {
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
