// Values for the diff and merge tests: small SQLite records, so that the trees hold what tables
// hold and the value equality (fields, not bytes) is exercised.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace merge_test {

// A one-field record holding the integer in a content of `width` bytes (1, 2, 3, 4, 6 or 8).
inline std::string intRecord(int64_t v, int width) {
  static const int kSerialOfWidth[9] = {0, 1, 2, 3, 4, 0, 5, 0, 6};
  std::string r{char(2), char(kSerialOfWidth[width])};
  for (int i = width - 1; i >= 0; --i) r += char(uint64_t(v) >> (8 * i));
  return r;
}

// The narrowest encoding, as SQLite writes it for values within 3 bytes.
inline std::string intRecord(int64_t v) {
  if (v >= -128 && v < 128) return intRecord(v, 1);
  if (v >= -32768 && v < 32768) return intRecord(v, 2);
  return intRecord(v, v >= -8388608 && v < 8388608 ? 3 : 8);
}

inline std::string realRecord(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  std::string r{char(2), char(7)};
  for (int i = 7; i >= 0; --i) r += char(bits >> (8 * i));
  return r;
}

}  // namespace merge_test
