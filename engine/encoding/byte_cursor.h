// Bounds-checked reading of a byte string that came from disk or a peer: every read says whether the
// bytes were there, so a parser refuses short input instead of reading past it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/little_endian.h"

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t length) : data_(data), remaining_(length) {}

  size_t remaining() const { return remaining_; }
  const uint8_t* position() const { return data_; }

  bool readFixed32(uint32_t* value) { return take(4, [&](const uint8_t* p) { *value = decodeFixed32(p); }); }
  bool readFixed64(uint64_t* value) { return take(8, [&](const uint8_t* p) { *value = decodeFixed64(p); }); }
  bool readBytes(void* out, size_t n) { return take(n, [&](const uint8_t* p) { std::memcpy(out, p, n); }); }
  // Points view at the next n bytes without copying them.
  bool readView(const uint8_t** view, size_t n) { return take(n, [&](const uint8_t* p) { *view = p; }); }

 private:
  template <typename Use>
  bool take(size_t n, Use use) {
    if (n > remaining_) return false;
    use(data_);
    data_ += n;
    remaining_ -= n;
    return true;
  }

  const uint8_t* data_;
  size_t remaining_;
};

// Appends to a buffer whose exact size was computed beforehand; the asserts hold the writer to it.
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, size_t capacity) : data_(data), end_(data + capacity) {}

  void writeU8(uint8_t value) { *reserve(1) = value; }
  void writeFixed32(uint32_t value) { encodeFixed32(reserve(4), value); }
  void writeFixed64(uint64_t value) { encodeFixed64(reserve(8), value); }
  void writeBytes(const void* bytes, size_t n) {
    if (n > 0) std::memcpy(reserve(n), bytes, n);
  }
  size_t remaining() const { return static_cast<size_t>(end_ - data_); }

 private:
  uint8_t* reserve(size_t n) {
    assert(n <= remaining());
    uint8_t* at = data_;
    data_ += n;
    return at;
  }

  uint8_t* data_;
  uint8_t* end_;
};

