// The two store-backed remotes: another database file (FsRemote) and the connection's own store
// (LocalRemote). Both check every chunk they read and every chunk they are given against its hash
// (but for the ones a chunk walk hands in already checked), take the store's writer lock at their
// first write and keep it until commit or close, and check new refs before installing them.
#include <algorithm>
#include <cstring>

#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/read_ahead/chunk_read_ahead.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "remote/graph_checks.h"
#include "remote/refs_update_checks.h"
#include "remote/remote.h"
#include "remote/remote_lock.h"
#include "remote/sync_queue.h"
#include "remote/transfer.h"

namespace {

struct FsRemote {
  StoreRemote common;  // common.store points at `own`
  ChunkStore own;
};

StoreRemote* storeRemote(VaskmereRemote* remote) { return reinterpret_cast<StoreRemote*>(remote); }

int takeLock(StoreRemote* remote) {
  if (remote->locked) return SQLITE_OK;
  const int rc = remoteLockStoreForWrite(remote->store, remote->db);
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

// Stores the chunk under `hash` as it is: the caller has checked that the two agree.
int storeChecked(StoreRemote* remote, const ProllyHash* hash, const uint8_t* data, int32_t length) {
  int rc = takeLock(remote);
  if (rc != SQLITE_OK) return rc;
  if (data == nullptr || length < 0) return SQLITE_CORRUPT;
  rc = chunkStorePutHashed(remote->store, *hash, data, length);
  if (rc == SQLITE_OK && remote->written.capacity > 0) rc = prollyHashSetAdd(&remote->written, hash);
  return rc;
}

int storePutChunk(VaskmereRemote* base, const ProllyHash* hash, const uint8_t* data, int32_t length) {
  StoreRemote* remote = storeRemote(base);
  const int rc = takeLock(remote);
  if (rc != SQLITE_OK) return rc;
  if (data == nullptr || length < 0) return SQLITE_CORRUPT;
  ProllyHash actual;
  prollyHashCompute(data, uint64_t(length), &actual);
  if (!(actual == *hash)) return SQLITE_CORRUPT;
  return storeChecked(remote, hash, data, length);
}

// The slot of hashes[from, end) that asks for this hash and is still empty, looked for from `hint`
// on: read-ahead hands chunks out in file order, which is mostly the order they were asked in.
int32_t slotFor(const ProllyHash& hash, const ProllyHash* hashes, uint8_t* const* data, int32_t from, int32_t end,
                int32_t hint) {
  for (int32_t k = 0; k < end - from; ++k) {
    const int32_t i = from + (hint - from + k) % (end - from);
    if (data[i] == nullptr && hashes[i] == hash) return i;
  }
  return -1;
}

// Reads the chunks in groups in file order, neighbouring records through one read and each group's
// hashes computed together: a walk in graph order meets them anywhere in the file, and one read and
// one hash per chunk cost more than the copy. What read-ahead leaves out (large chunks, chunks not in
// the file, records that fail a check) is read alone, which reports what it finds.
int storeGetChunks(VaskmereRemote* base, const ProllyHash* hashes, int32_t count, uint8_t** data,
                   int32_t* lengths) {
  ChunkStore* store = storeRemote(base)->store;
  ChunkReadAhead read[kMaxReadAheadChunks];
  int rc = SQLITE_OK;
  for (int32_t first = 0; rc == SQLITE_OK && first < count; first += kMaxReadAheadChunks) {
    const int32_t end = std::min(count, first + kMaxReadAheadChunks);
    // Handed out as they are read: getChunks's buffers come from the SQL engine's allocator.
    const int32_t got = chunkStoreReadAheadAllocated(store, hashes + first, end - first, 0, read);
    int32_t hint = first;
    for (int32_t j = 0; j < got; ++j) {
      const int32_t i = slotFor(read[j].hash, hashes, data, first, end, hint);
      if (i < 0) {
        sqlite3_free(read[j].data);
        continue;
      }
      data[i] = read[j].data;
      lengths[i] = read[j].length;
      hint = i + 1 < end ? i + 1 : first;
    }
    for (int32_t i = first; rc == SQLITE_OK && i < end; ++i) {
      if (data[i] == nullptr) rc = chunkStoreGet(store, &hashes[i], &data[i], &lengths[i]);
    }
  }
  // A walk looks up most of the store's chunks: once that has read as many index pages as the
  // index holds, the index is read into memory whole.
  chunkStoreSettleIndex(store);
  return rc;
}

// A batch's hashes looked up together: a store opened on a paged index reads each page once.
int remoteHasChunks(VaskmereRemote* remote, const ProllyHash* hashes, int32_t count, uint8_t* present) {
  ChunkStore* store = storeRemote(remote)->store;
  if (store->notAStore) return SQLITE_NOTADB;
  return chunkStoreChunksPresent(store, hashes, count, present);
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
  int rc = remoteLockStoreForWrite(remote->store, remote->db);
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
  chunkStoreClose(&remote->own);
  prollyHashSetFree(&remote->common.written);
  sqlite3_free(remote);
  return SQLITE_OK;
}

// A local remote lives in its caller's frame: closing frees what it holds, not the object.
int localClose(VaskmereRemote* base) {
  dropWrites(storeRemote(base));
  return SQLITE_OK;
}

}  // namespace

bool remoteReadsCheckedChunks(const VaskmereRemote* remote) {
  return remote->getChunks != nullptr ? remote->getChunks == storeGetChunks : remote->getChunk == remoteGetChunk;
}

bool remoteTakesCheckedChunks(const VaskmereRemote* remote) { return remote->putChunk == storePutChunk; }

int storeRemotePutChecked(VaskmereRemote* remote, const ProllyHash* hash, const uint8_t* data, int32_t length) {
  return storeChecked(storeRemote(remote), hash, data, length);
}

void remoteReadWholeIndex(VaskmereRemote* source) {
  if (remoteReadsCheckedChunks(source)) chunkStoreReadWholeIndex(storeRemote(source)->store);
}

VaskmereRemote* vaskmereFsRemoteOpen(sqlite3_vfs* vfs, const char* path, bool create, int* rc, sqlite3* db) {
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
  remote->common.db = db;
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

int vaskmereLocalRemoteInit(StoreRemote* remote, ChunkStore* store, sqlite3* db) {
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
  remote->db = db;
  return SQLITE_OK;
}
