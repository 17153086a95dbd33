// The two store-backed remotes: another database file (FsRemote) and the connection's own store
// (LocalRemote). Both check every chunk they are given against its hash, take the store's writer lock
// at their first write and keep it until commit or close, and check new refs before installing them.
#include <cstring>
#include <new>

#include "chunkstore/chunk_locate.h"
#include "chunkstore/chunk_store_lock.h"
#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/disk_state.h"
#include "chunkstore/refs_local_edits.h"
#include "chunkstore/refs_operations.h"
#include "gc/chunk_batch_reader.h"
#include "remote/graph_checks.h"
#include "remote/refs_update_checks.h"
#include "remote/remote.h"
#include "remote/remote_lock.h"
#include "remote/sync_queue.h"

namespace {

struct FsRemote {
  StoreRemote common;  // common.store points at `own`
  ChunkStore own;
};

StoreRemote* storeRemote(VaskmereRemote* remote) { return reinterpret_cast<StoreRemote*>(remote); }

int takeLock(StoreRemote* remote) {
  if (remote->locked) return SQLITE_OK;
  const int rc = remoteLockStoreForWrite(remote->store);
  if (rc == SQLITE_OK) remote->locked = 1;
  return rc;
}

void dropWrites(StoreRemote* remote) {
  if (!remote->locked) return;
  chunkStoreRollback(remote->store);
  chunkStoreUnlock(remote->store);
  remote->locked = 0;
}

int remoteGetChunk(VaskmereRemote* remote, const ProllyHash* hash, uint8_t** data, int32_t* length) {
  return chunkStoreGet(storeRemote(remote)->store, hash, data, length);
}

int storePutChunk(VaskmereRemote* base, const ProllyHash* hash, const uint8_t* data, int32_t length) {
  StoreRemote* remote = storeRemote(base);
  int rc = takeLock(remote);
  if (rc != SQLITE_OK) return rc;
  if (data == nullptr || length < 0) return SQLITE_CORRUPT;
  ProllyHash actual;
  prollyHashCompute(data, uint64_t(length), &actual);
  if (!(actual == *hash)) return SQLITE_CORRUPT;
  rc = chunkStorePutHashed(remote->store, actual, data, length);
  if (rc == SQLITE_OK) rc = prollyHashSetAdd(&remote->written, hash);
  return rc;
}

// A batch of the chunk walk read in file order, neighbouring chunks through one read: a walk in
// graph order meets them anywhere in the file, and one read per chunk costs more than the copy.
constexpr ChunkBatchSize kRemoteReadBatch = {256, 8 << 20};

int makeReader(StoreRemote* remote) {
  if (remote->reader != nullptr) return SQLITE_OK;
  void* memory = sqlite3_malloc(sizeof(ChunkBatchReader));
  if (memory == nullptr) return SQLITE_NOMEM;
  remote->reader = new (memory) ChunkBatchReader(remote->store, kRemoteReadBatch);
  return remote->reader->init();
}

void freeReader(StoreRemote* remote) {
  if (remote->reader == nullptr) return;
  remote->reader->~ChunkBatchReader();
  sqlite3_free(remote->reader);
  remote->reader = nullptr;
}

// Copies the reader's slots out into buffers of their own, as getChunk hands them out.
int takeSlots(const ChunkBatchReader& reader, int32_t first, uint8_t** data, int32_t* lengths) {
  for (int32_t slot = 0; slot < reader.size(); ++slot) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    const int rc = reader.get(slot, &bytes, &length);
    if (rc != SQLITE_OK) return rc;
    uint8_t* copy = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(length) + 1));
    if (copy == nullptr) return SQLITE_NOMEM;
    if (length > 0) std::memcpy(copy, bytes, size_t(length));
    data[first + slot] = copy;
    lengths[first + slot] = length;
  }
  return SQLITE_OK;
}

int storeGetChunks(VaskmereRemote* base, const ProllyHash* hashes, int32_t count, uint8_t** data,
                   int32_t* lengths) {
  StoreRemote* remote = storeRemote(base);
  int rc = makeReader(remote);
  ChunkBatchReader* reader = remote->reader;
  for (int32_t next = 0; rc == SQLITE_OK && next < count;) {
    const int32_t first = next;
    while (next < count && !reader->full()) reader->add(hashes[next++]);
    reader->read();
    rc = takeSlots(*reader, first, data, lengths);
    reader->clear();
  }
  // A walk looks up most of the store's chunks: once that has read as many index pages as the
  // index holds, the index is read into memory whole.
  chunkStoreSettleIndex(remote->store);
  return rc;
}

int remoteHasChunks(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count, uint8_t* present) {
  ChunkStore* store = storeRemote(remote)->store;
  if (store->notAStore) return SQLITE_NOTADB;
  for (int32_t i = 0; i < count; ++i) {
    ChunkLocation at;
    const int rc = csLocateChunk(store, &hashes[i], &at);
    if (rc != SQLITE_OK) return rc;
    present[i] = at.home == ChunkHome::kAbsent ? 0 : 1;
  }
  return SQLITE_OK;
}

int remoteGetRefs(VaskmereRemote* remote, uint8_t** blob, int32_t* length) {
  ChunkStore* store = storeRemote(remote)->store;
  *blob = nullptr;
  *length = 0;
  if (prollyHashIsEmpty(&store->rootHash)) return SQLITE_NOTFOUND;
  return chunkStoreGet(store, &store->rootHash, blob, length);
}

// Reads the file's current refs: under the lock, which brings the store up to date.
int fsGetRefs(VaskmereRemote* base, uint8_t** blob, int32_t* length) {
  StoreRemote* remote = storeRemote(base);
  if (remote->locked) return remoteGetRefs(base, blob, length);
  *blob = nullptr;
  *length = 0;
  int rc = remoteLockStoreForWrite(remote->store);
  if (rc != SQLITE_OK) return rc;
  rc = remoteGetRefs(base, blob, length);
  chunkStoreUnlock(remote->store);
  return rc;
}

int storeSetRefs(VaskmereRemote* base, const char* branch, uint32_t force, const uint8_t* blob, int32_t length) {
  StoreRemote* remote = storeRemote(base);
  int rc = vaskmereValidateScopedRefsUpdate(remote->store, blob, length, branch, force);
  if (rc == SQLITE_OK) rc = vaskmereValidateRefsTargetGraph(remote->store, blob, length, branch, &remote->written);
  if (rc == SQLITE_OK) rc = chunkStoreInstallRefsBlob(remote->store, blob, length);
  return rc;
}

bool rootIs(const ChunkStore* store, const ProllyHash* expected) {
  const ProllyHash none{};
  return store->rootHash == (expected != nullptr ? *expected : none);
}

int fsSetRefsIf(VaskmereRemote* base, const ProllyHash* expected, const char* branch, uint32_t force,
                const uint8_t* blob, int32_t length) {
  StoreRemote* remote = storeRemote(base);
  int rc = takeLock(remote);
  if (rc != SQLITE_OK) return rc;
  rc = rootIs(remote->store, expected) ? storeSetRefs(base, branch, force, blob, length) : SQLITE_BUSY;
  if (rc != SQLITE_OK) dropWrites(remote);
  return rc;
}

int localSetRefsIf(VaskmereRemote* base, const ProllyHash* expected, const char* branch, uint32_t force,
                   const uint8_t* blob, int32_t length) {
  if (!rootIs(storeRemote(base)->store, expected)) return SQLITE_BUSY;
  return storeSetRefs(base, branch, force, blob, length);
}

int fsCommit(VaskmereRemote* base) {
  StoreRemote* remote = storeRemote(base);
  int rc = chunkStoreSerializeRefs(remote->store);
  if (rc == SQLITE_OK) rc = chunkStoreCommit(remote->store);
  if (remote->locked) {
    if (rc != SQLITE_OK) chunkStoreRollback(remote->store);
    chunkStoreUnlock(remote->store);
    remote->locked = 0;
  }
  return rc;
}

int localCommit(VaskmereRemote* base) {
  StoreRemote* remote = storeRemote(base);
  if (!remote->locked) return SQLITE_OK;
  const int rc = chunkStoreCommit(remote->store);
  if (rc != SQLITE_OK) chunkStoreRollback(remote->store);
  chunkStoreUnlock(remote->store);
  remote->locked = 0;
  return rc;
}

int fsClose(VaskmereRemote* base) {
  auto* remote = reinterpret_cast<FsRemote*>(base);
  dropWrites(&remote->common);
  freeReader(&remote->common);
  chunkStoreClose(&remote->own);
  prollyHashSetFree(&remote->common.written);
  sqlite3_free(remote);
  return SQLITE_OK;
}

// A local remote lives in its caller's frame: closing frees what it holds, not the object.
int localClose(VaskmereRemote* base) {
  StoreRemote* remote = storeRemote(base);
  dropWrites(remote);
  freeReader(remote);
  prollyHashSetFree(&remote->written);
  return SQLITE_OK;
}

}  // namespace

VaskmereRemote* vaskmereFsRemoteOpen(sqlite3_vfs* vfs, const char* path, bool create, int* rc) {
  int ignored = SQLITE_OK;
  int& result = rc != nullptr ? *rc : ignored;
  auto* remote = static_cast<FsRemote*>(sqlite3_malloc(sizeof(FsRemote)));
  if (remote == nullptr) {
    result = SQLITE_NOMEM;
    return nullptr;
  }
  std::memset(static_cast<void*>(remote), 0, sizeof(FsRemote));
  VaskmereRemote& ops = remote->common.base;
  ops.getChunk = remoteGetChunk;
  ops.putChunk = storePutChunk;
  ops.hasChunks = remoteHasChunks;
  ops.getChunks = storeGetChunks;
  ops.getRefs = fsGetRefs;
  ops.setRefs = storeSetRefs;
  ops.setRefsIf = fsSetRefsIf;
  ops.commit = fsCommit;
  ops.close = fsClose;
  remote->common.store = &remote->own;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB | (create ? SQLITE_OPEN_CREATE : 0);
  result = prollyHashSetInit(&remote->common.written, kSyncWalkInitialCapacity);
  if (result == SQLITE_OK) result = chunkStoreOpen(&remote->own, vfs, path, flags);
  if (result == SQLITE_OK && remote->own.notAStore) result = SQLITE_NOTADB;
  if (result == SQLITE_OK) return &remote->common.base;
  chunkStoreClose(&remote->own);
  prollyHashSetFree(&remote->common.written);
  sqlite3_free(remote);
  return nullptr;
}

int vaskmereLocalRemoteInit(StoreRemote* remote, ChunkStore* store) {
  std::memset(static_cast<void*>(remote), 0, sizeof(StoreRemote));
  VaskmereRemote& ops = remote->base;
  ops.getChunk = remoteGetChunk;
  ops.putChunk = storePutChunk;
  ops.hasChunks = remoteHasChunks;
  ops.getChunks = storeGetChunks;
  ops.getRefs = remoteGetRefs;
  ops.setRefs = storeSetRefs;
  ops.setRefsIf = localSetRefsIf;
  ops.commit = localCommit;
  ops.close = localClose;
  remote->store = store;
  return prollyHashSetInit(&remote->written, kSyncWalkInitialCapacity);
}
