// Hand-made node chunks for tests that need bytes no writer would produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prolly_test {

using Bytes = std::vector<uint8_t>;

inline void putLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes intKeyBytes(int64_t key) {
  uint64_t v = uint64_t(key) ^ (uint64_t(1) << 63);
  Bytes out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[size_t(i)] = uint8_t(v);
  return out;
}

// A node laid out exactly as written by the builder (no validation).
inline Bytes rawNode(uint8_t level, uint8_t flags, const std::vector<Bytes>& keys,
                     const std::vector<Bytes>& values, const std::vector<uint64_t>& counts = {}) {
  Bytes out = {'V', 'K', 'N', 'P', level, uint8_t(keys.size()), uint8_t(keys.size() >> 8), flags};
  uint32_t off = 0;
  putLE32(out, 0);
  for (const Bytes& k : keys) putLE32(out, off += uint32_t(k.size()));
  off = 0;
  putLE32(out, 0);
  for (const Bytes& v : values) putLE32(out, off += uint32_t(v.size()));
  for (const Bytes& k : keys) out.insert(out.end(), k.begin(), k.end());
  for (const Bytes& v : values) out.insert(out.end(), v.begin(), v.end());
  for (uint64_t c : counts)
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(c >> (8 * i)));
  return out;
}

}  // namespace prolly_test
