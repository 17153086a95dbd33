// What the prolly-tree layer uses of the chunk store: chunk addresses, the key hash of the chunker,
// and reading and writing chunks. Node readers and writers only ever see a ChunkStore pointer.
#pragma once

#include <cstdint>

#include "chunkstore/blake3_oneshot.h"

constexpr int kProllyHashSize = 20;

// A chunk address: the first 20 bytes of the BLAKE3 digest of the chunk's full content.
// All zeros means no chunk (the empty tree).
struct ProllyHash {
  uint8_t bytes[kProllyHashSize];
};

struct ChunkStore;

// 1 when all 20 bytes are zero, else 0.
int prollyHashIsEmpty(const ProllyHash* hash);

// The published 32-bit xxHash of the bytes with the given seed.
uint32_t prollyXXH32(const void* data, int32_t length, uint32_t seed);

// The chunk's full content (a zero tail written out) in a new sqlite3_malloc buffer owned by the
// caller. SQLITE_NOTFOUND for an unknown hash.
int chunkStoreGet(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* length);

// As chunkStoreGet, but a chunk held with a zero tail comes back without it: storedLength bytes
// are returned, declaredLength is the full content length.
int chunkStoreGetSparse(ChunkStore* store, const ProllyHash* hash, uint8_t** data, int32_t* declaredLength,
                        int32_t* storedLength);

// Stores a copy of the chunk unless present; the address is written in every case.
int chunkStorePut(ChunkStore* store, const uint8_t* data, int32_t length, ProllyHash* hash);

// Stores a chunk whose content is the bytes followed by zeroTail zero bytes, without the zeros.
int chunkStorePutSparse(ChunkStore* store, const uint8_t* data, int32_t storedLength, int64_t zeroTail,
                        ProllyHash* hash);
