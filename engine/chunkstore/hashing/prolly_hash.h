// ProllyHash: the 20-byte content address of a chunk, the first 20 bytes of the unkeyed BLAKE3 of its
// bytes. The all-zero value is the empty hash and names no chunk (an empty tree, an unset root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kProllyHashSize = 20;

struct ProllyHash {
  uint8_t bytes[kProllyHashSize];
};

inline bool operator==(const ProllyHash& a, const ProllyHash& b) {
  return std::memcmp(a.bytes, b.bytes, kProllyHashSize) == 0;
}

// Byte order of the 20 bytes: the sort order of every chunk index.
inline int prollyHashCompare(const ProllyHash& a, const ProllyHash& b) {
  return std::memcmp(a.bytes, b.bytes, kProllyHashSize);
}

// The address of length bytes of data.
void prollyHashCompute(const void* data, uint64_t length, ProllyHash* out);

// The address of the data followed by zeroTail zero bytes, computed without materialising the zeros.
// Lengths of 0 or below contribute nothing.
void prollyHashComputeZeroTail(const void* data, int32_t length, int64_t zeroTail, ProllyHash* out);

// 1 when all 20 bytes are zero, else 0.
int prollyHashIsEmpty(const ProllyHash* hash);
