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

std::string keyOf(const ProllyHash* hash) {
  return std::string(reinterpret_cast<const char*>(hash->bytes), kProllyHashSize);
}

// The address of the bytes followed by zeroTail zeros (the stand-in writes the zeros out).
void zeroTailHash(const uint8_t* data, int32_t length, int64_t zeroTail, ProllyHash* out) {
  if (zeroTail == 0) {
    blake3_hash_oneshot(data, uint64_t(length), out->bytes, kProllyHashSize);
    return;
  }
  std::vector<uint8_t> full(data, data + length);
  full.resize(size_t(length + zeroTail), 0);
  blake3_hash_oneshot(full.data(), full.size(), out->bytes, kProllyHashSize);
}

uint8_t* copyOut(const uint8_t* bytes, size_t stored, size_t total) {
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
  int64_t putsBeforeFailure = -1;
};

ChunkStore* memoryChunkStoreCreate() { return new ChunkStore(); }
void memoryChunkStoreDestroy(ChunkStore* store) { delete store; }
MemoryChunkStoreStats& memoryChunkStoreStats(ChunkStore* store) { return store->stats; }
int64_t memoryChunkStoreCount(ChunkStore* store) { return int64_t(store->chunks.size()); }
void memoryChunkStoreFailPutsAfter(ChunkStore* store, int64_t count) { store->putsBeforeFailure = count; }

void memoryChunkStoreOverwrite(ChunkStore* store, const ProllyHash& hash, std::vector<uint8_t> bytes) {
  store->chunks[keyOf(&hash)] = StoredChunk{std::move(bytes), 0};
}

void memoryChunkStoreRemove(ChunkStore* store, const ProllyHash& hash) { store->chunks.erase(keyOf(&hash)); }

int prollyHashIsEmpty(const ProllyHash* hash) {
  for (uint8_t b : hash->bytes)
    if (b) return 0;
  return 1;
}

// The published 32-bit xxHash, input words read little-endian.
uint32_t prollyXXH32(const void* data, int32_t length, uint32_t seed) {
  constexpr uint32_t p1 = 2654435761U, p2 = 2246822519U, p3 = 3266489917U, p4 = 668265263U, p5 = 374761393U;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  auto read32 = [](const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  auto round = [&](uint32_t acc, uint32_t input) { return rotl(acc + input * p2, 13) * p1; };
  const auto* p = static_cast<const uint8_t*>(data);
  size_t len = length > 0 ? size_t(length) : 0;
  const uint8_t* end = p + len;
  uint32_t h;
  if (len >= 16) {
    uint32_t v1 = seed + p1 + p2, v2 = seed + p2, v3 = seed, v4 = seed - p1;
    for (; p + 16 <= end; p += 16) {
      v1 = round(v1, read32(p));
      v2 = round(v2, read32(p + 4));
      v3 = round(v3, read32(p + 8));
      v4 = round(v4, read32(p + 12));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
  } else {
    h = seed + p5;
  }
  h += uint32_t(len);
  for (; p + 4 <= end; p += 4) h = rotl(h + read32(p) * p3, 17) * p4;
  for (; p < end; ++p) h = rotl(h + *p * p5, 11) * p1;
  h ^= h >> 15;
  h *= p2;
  h ^= h >> 13;
  h *= p3;
  h ^= h >> 16;
  return h;
}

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
  if (storedLength < 0 || zeroTail < 0 || storedLength + zeroTail >= (int64_t(1) << 31)) return SQLITE_TOOBIG;
  store->stats.puts++;
  if (store->putsBeforeFailure == 0) return SQLITE_NOMEM;
  if (store->putsBeforeFailure > 0) store->putsBeforeFailure--;
  zeroTailHash(data, storedLength, zeroTail, hash);
  auto [it, added] = store->chunks.try_emplace(keyOf(hash));
  if (added) {
    it->second = StoredChunk{std::vector<uint8_t>(data, data + storedLength), zeroTail};
    store->stats.newChunks++;
    store->stats.newBytes += storedLength + zeroTail;
  }
  return SQLITE_OK;
}

int chunkStorePut(ChunkStore* store, const uint8_t* data, int32_t length, ProllyHash* hash) {
  return chunkStorePutSparse(store, data, length, 0, hash);
}
