// SQLite's record format, as the engine reads and writes it outside the SQL engine's own code.
//
//   record  = header body
//   header  = varint(header size) varint(serial type)...   the header size counts its own varint
//   body    = content(serial type)...                       in header order
//
// Serial types and their contents:
//   0        NULL, no content
//   1..6     big-endian two's-complement integer of 1, 2, 3, 4, 6 or 8 bytes
//   7        IEEE 754 double, most significant byte first
//   8, 9     the integers 0 and 1, no content
//   10, 11   reserved, no content (SQLite never stores them)
//   N >= 12  even: a blob of (N - 12) / 2 bytes; odd: text of (N - 13) / 2 bytes
// Varints are SQLite's: 7 bits per byte, most significant group first, high bit set on every byte
// but the last, at most 9 bytes, the ninth contributing all 8 of its bits.
//
// Everything here checks bounds: records come from disk and from peers.
#pragma once

#include "encoding/big_endian.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace record {

constexpr uint64_t kSerialNull = 0;
constexpr uint64_t kSerialInt8Bytes = 6;
constexpr uint64_t kSerialReal = 7;
constexpr uint64_t kSerialZero = 8;
constexpr uint64_t kSerialOne = 9;
constexpr uint64_t kSerialReserved10 = 10;
constexpr uint64_t kSerialReserved11 = 11;
constexpr uint64_t kSerialFirstBlob = 12;
constexpr uint64_t kSerialFirstText = 13;
constexpr int kVarintMaxBytes = 9;

inline bool serialTypeIsInteger(uint64_t serialType) {
  return (serialType >= 1 && serialType <= kSerialInt8Bytes) || serialType == kSerialZero || serialType == kSerialOne;
}
inline bool serialTypeIsText(uint64_t serialType) { return serialType >= kSerialFirstText && (serialType & 1); }
inline bool serialTypeIsBlob(uint64_t serialType) { return serialType >= kSerialFirstBlob && !(serialType & 1); }

// Content bytes of a field of this serial type.
inline uint64_t contentLength(uint64_t serialType) {
  static constexpr uint8_t kSmallLengths[kSerialFirstBlob] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (serialType < kSerialFirstBlob) return kSmallLengths[serialType];
  return (serialType - kSerialFirstBlob) / 2;
}

int getMultiByteVarint(const uint8_t* p, const uint8_t* end, uint64_t* value);

// Reads a varint that must end before `end`: the bytes it took (1 to 9), or 0 when it runs past.
inline int getVarint(const uint8_t* p, const uint8_t* end, uint64_t* value) {
  if (p < end && *p < 0x80) {
    *value = *p;
    return 1;
  }
  return getMultiByteVarint(p, end, value);
}
int putVarint(uint8_t* out, uint64_t value);
int varintLength(uint64_t value);

// Header size of a record whose serial-type varints take this many bytes, computed as SQLite's
// record maker does, so records written here are byte-identical to SQLite's.
uint64_t headerSize(uint64_t serialTypeBytes);

// Serial type and content length of an integer: 8 for 0, 9 for 1, else the narrowest of 1 to 6.
void intSerialType(int64_t value, uint32_t* serialType, uint32_t* contentLength);
// The value of an integer field (serial types 1 to 6, 8, 9) from its content. Inline: every
// integer of every index entry written goes through it.
inline int64_t getInteger(const uint8_t* content, uint64_t serialType) {
  const auto big16 = [](const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; };
  const auto big32 = [](const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  switch (serialType) {
    case 1: return static_cast<int8_t>(content[0]);
    case 2: return static_cast<int16_t>(big16(content));
    // Three and six bytes: read into the top of a word, then shifted down with their sign.
    case 3: return static_cast<int32_t>(big16(content) << 16 | uint32_t{content[2]} << 8) >> 8;
    case 4: return static_cast<int32_t>(big32(content));
    case 5: return static_cast<int64_t>(uint64_t{big16(content)} << 48 | uint64_t{big32(content + 2)} << 16) >> 16;
    case 6: return static_cast<int64_t>(decodeBigEndian64(content));
    case kSerialOne: return 1;
    default: return 0;
  }
}
// Writes the value big-endian in `length` bytes (a width that intSerialType gave).
void putInteger(uint8_t* out, int64_t value, uint32_t length);

// One field as the header walk meets it: its serial type and where its content lies.
struct Field {
  uint64_t serialType;
  uint64_t offset;  // of the content, from the start of the record
  uint64_t length;  // of the content
};

// Walks a record's header field by field, checking each field against the record's bounds.
class HeaderWalk {
 public:
  // False for a null or empty record, a header-size varint that runs past the record, or a header
  // size larger than the record or smaller than its own varint.
  bool begin(const uint8_t* record, uint64_t length) {
    record_ = record;
    length_ = length;
    headerSize_ = headerOffset_ = contentOffset_ = 0;
    if (record == nullptr || length < 1) return false;
    uint64_t size = 0;
    const int sizeBytes = getVarint(record, record + length, &size);
    if (sizeBytes == 0 || size > length || size < static_cast<uint64_t>(sizeBytes)) return false;
    headerSize_ = size;
    headerOffset_ = static_cast<uint64_t>(sizeBytes);
    contentOffset_ = size;
    return true;
  }
  // 1 with the next field; 0 at the end of the header; -1 when a serial-type varint runs past the
  // header or a field's content runs past the record.
  int next(Field* field) {
    if (headerOffset_ >= headerSize_) return 0;
    uint64_t serialType = 0;
    const int used = getVarint(record_ + headerOffset_, record_ + headerSize_, &serialType);
    if (used == 0) return -1;
    const uint64_t length = contentLength(serialType);
    if (length > length_ - contentOffset_) return -1;
    headerOffset_ += static_cast<uint64_t>(used);
    *field = Field{serialType, contentOffset_, length};
    contentOffset_ += length;
    return 1;
  }
  uint64_t headerSize() const { return headerSize_; }
  // Where the next field's content would start: after the last field, the end of the contents.
  uint64_t contentOffset() const { return contentOffset_; }

 private:
  const uint8_t* record_ = nullptr;
  uint64_t length_ = 0;
  uint64_t headerSize_ = 0;
  uint64_t headerOffset_ = 0;
  uint64_t contentOffset_ = 0;
};

}  // namespace record
