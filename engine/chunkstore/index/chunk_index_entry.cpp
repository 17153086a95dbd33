/*
 * Converts index entries to and from their 32-byte disk form field by field, because length and
 * offset stand in opposite orders in memory and on disk, so a plain copy of the struct would swap
 * them.
 */
#include "chunkstore/index/chunk_index_entry.h"

#include <cstring>

#include "encoding/little_endian.h"

void encodeIndexEntry(const ChunkIndexEntry& entry, uint8_t* out) {
  std::memcpy(out, entry.hash.bytes, kProllyHashSize);
  encodeFixed64(out + kIndexEntryOffsetField, static_cast<uint64_t>(entry.offset));
  encodeFixed32(out + kIndexEntryLengthField, entry.length);
}

ChunkIndexEntry decodeIndexEntry(const uint8_t* in) {
  ChunkIndexEntry entry;
  std::memcpy(entry.hash.bytes, in, kProllyHashSize);
  entry.offset = decodeOffset64(in + kIndexEntryOffsetField);
  entry.length = decodeFixed32(in + kIndexEntryLengthField);
  return entry;
}

int chunkStoreIndexEntryCmp(const ChunkIndexEntry* a, const ChunkIndexEntry* b) {
  return prollyHashCompare(a->hash, b->hash);
}
