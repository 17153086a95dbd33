// One entry of a chunk index: where a chunk lives in the file.
//
// On disk (the sorted index region, "CKP1" blobs and "IPL1" leaf pages) an entry is 32 bytes:
//   [0, 20)  hash    the chunk's ProllyHash
//   [20, 28) offset  u64, file offset of the chunk's u32 length prefix (in the log: record offset + 21)
//   [28, 32) length  u32, chunk length in bytes, below 2^31
// In memory the same 32 bytes are ordered hash, length, offset so that the offset is naturally
// aligned. Entries of an index are sorted by hash, strictly ascending.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"

constexpr int32_t kIndexEntrySize = 32;
constexpr int32_t kIndexEntryOffsetField = 20;
constexpr int32_t kIndexEntryLengthField = 28;

struct ChunkIndexEntry {
  ProllyHash hash;
  uint32_t length;
  int64_t offset;
};
static_assert(sizeof(ChunkIndexEntry) == kIndexEntrySize);

void encodeIndexEntry(const ChunkIndexEntry& entry, uint8_t* out);
ChunkIndexEntry decodeIndexEntry(const uint8_t* in);

// Compares the entries' hashes: the sort order of every index.
int chunkStoreIndexEntryCmp(const ChunkIndexEntry* a, const ChunkIndexEntry* b);
