// What the prolly-tree layer uses of the chunk store: chunk addresses, the key hash of the chunker,
// and reading and writing chunks. Node readers and writers only ever see a ChunkStore pointer.
#pragma once

#include <cstdint>

#include "chunkstore/prolly_hash.h"
#include "chunkstore/xxh32.h"

struct ChunkStore;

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
