/*
 * Keeps chunks in memory under the hash of their content and can be told to fail or to hold wrong
 * data. A put hashes the bytes and stores them once; a get looks the hash up and returns a copy
 * from SQLite's allocator, which the caller releases with sqlite3_free. A run of zeros at a
 * chunk's end is held as a count, which a plain get writes out and a sparse get only reports.
 */
#include "memory_chunk_store.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "sqlite3.h"

namespace {

struct StoredChunk {
  std::vector<uint8_t> bytes;
  int64_t zeroTail = 0;
};

// The length is passed explicitly because a hash may contain zero bytes.
std::string keyOf(const ProllyHash* hash) {
  return std::string(reinterpret_cast<const char*>(hash->bytes), kProllyHashSize);
}


uint8_t* copyOut(const uint8_t* bytes, size_t stored, size_t total) {
  // sqlite3_malloc64 returns null for zero bytes, which would make an empty chunk look like a
  // failed allocation.
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(total ? total : 1));
  if (out == nullptr) return nullptr;
  if (stored) std::memcpy(out, bytes, stored);
  if (total > stored) std::memset(out + stored, 0, total - stored);
  return out;
}

}  // namespace

struct ChunkStore {
  std::unordered_map<std::string, StoredChunk> chunks;
  MemoryChunkStoreStats stats;
  // Negative means no failure; a positive count falls by one per put, and at 0 each further put
  // fails until it is set again.
  int64_t putsBeforeFailure = -1;
};

ChunkStore* memoryChunkStoreCreate() { return new ChunkStore(); }
void memoryChunkStoreDestroy(ChunkStore* store) { delete store; }
MemoryChunkStoreStats& memoryChunkStoreStats(ChunkStore* store) { return store->stats; }
int64_t memoryChunkStoreCount(ChunkStore* store) { return int64_t(store->chunks.size()); }
void memoryChunkStoreFailPutsAfter(ChunkStore* store, int64_t count) { store->putsBeforeFailure = count; }

// The hash is not recomputed, so the bytes need not match it.
void memoryChunkStoreOverwrite(ChunkStore* store, const ProllyHash& hash, std::vector<uint8_t> bytes) {
  store->chunks[keyOf(&hash)] = StoredChunk{std::move(bytes), 0};
}

void memoryChunkStoreRemove(ChunkStore* store, const ProllyHash& hash) { store->chunks.erase(keyOf(&hash)); }

int chunkStoreGet(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  store->stats.gets++;
  auto it = store->chunks.find(keyOf(hash));
  if (it == store->chunks.end()) return SQLITE_NOTFOUND;
  const StoredChunk& c = it->second;
  size_t total = c.bytes.size() + size_t(c.zeroTail);
  *data = copyOut(c.bytes.data(), c.bytes.size(), total);
  if (*data == nullptr) return SQLITE_NOMEM;
  *length = int32_t(total);
  return SQLITE_OK;
}

int chunkStoreGetSparse(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* declaredLength,
                        int32_t* storedLength) {
  *data = nullptr;
  *declaredLength = *storedLength = 0;
  store->stats.gets++;
  auto it = store->chunks.find(keyOf(hash));
  if (it == store->chunks.end()) return SQLITE_NOTFOUND;
  const StoredChunk& c = it->second;
  *data = copyOut(c.bytes.data(), c.bytes.size(), c.bytes.size());
  if (*data == nullptr) return SQLITE_NOMEM;
  *storedLength = int32_t(c.bytes.size());
  *declaredLength = int32_t(c.bytes.size() + size_t(c.zeroTail));
  return SQLITE_OK;
}

int chunkStorePutSparse(ChunkStore* store, const uint8_t* data, int32_t storedLength, int64_t zeroTail,
                        ProllyHash* hash) {
  // Keeps the full length within int32_t for the gets. A refused size is not counted as a put.
  if (storedLength < 0 || zeroTail < 0 || storedLength + zeroTail >= (int64_t(1) << 31)) return SQLITE_TOOBIG;
  store->stats.puts++;
  if (store->putsBeforeFailure == 0) return SQLITE_NOMEM;
  if (store->putsBeforeFailure > 0) store->putsBeforeFailure--;
  prollyHashComputeZeroTail(data, storedLength, zeroTail, hash);
  // A hash already present keeps its entry, so putting the original content again does not undo an
  // overwrite.
  auto [it, added] = store->chunks.try_emplace(keyOf(hash));
  if (added) {
    it->second = StoredChunk{std::vector<uint8_t>(data, data + storedLength), zeroTail};
    store->stats.newChunks++;
    // Counts the declared length: 10 stored bytes with a tail of 90 add 100.
    store->stats.newBytes += storedLength + zeroTail;
  }
  return SQLITE_OK;
}

int chunkStorePut(ChunkStore* store, const uint8_t* data, int32_t length, ProllyHash* hash) {
  return chunkStorePutSparse(store, data, length, 0, hash);
}
