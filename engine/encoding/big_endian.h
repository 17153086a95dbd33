// Big-endian integers: the byte order in which an unsigned comparison of bytes equals numeric order,
// used by integer keys, sort keys and SQLite's record fields, and by the chunk lengths of the remote
// protocol's get-chunks answer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t decodeBigEndian32(const uint8_t* in) {
  uint32_t value;
  std::memcpy(&value, in, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

inline uint64_t decodeBigEndian64(const uint8_t* in) {
  uint64_t value;
  std::memcpy(&value, in, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

inline void encodeBigEndian64(uint8_t* out, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  std::memcpy(out, &value, sizeof value);
}
