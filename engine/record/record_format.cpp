#include "record/record_format.h"

#include <cstring>

#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace record {

int getMultiByteVarint(const uint8_t* p, const uint8_t* end, uint64_t* value) {
  if (p >= end) return 0;
  if (end - p >= kVarintMaxBytes) return sqlite3GetVarint(p, reinterpret_cast<u64*>(value));
  // SQLite's reader trusts the buffer to hold 9 bytes; near the end, read from a padded copy.
  uint8_t padded[kVarintMaxBytes] = {};
  const auto available = static_cast<int>(end - p);
  std::memcpy(padded, p, static_cast<size_t>(available));
  const int used = sqlite3GetVarint(padded, reinterpret_cast<u64*>(value));
  return used <= available ? used : 0;
}

int putVarint(uint8_t* out, uint64_t value) { return sqlite3PutVarint(out, value); }

int varintLength(uint64_t value) { return sqlite3VarintLen(value); }

uint64_t headerSize(uint64_t serialTypeBytes) {
  if (serialTypeBytes <= 126) return serialTypeBytes + 1;
  const int sizeBytes = varintLength(serialTypeBytes);
  uint64_t size = serialTypeBytes + static_cast<uint64_t>(sizeBytes);
  if (sizeBytes < varintLength(size)) size++;
  return size;
}

void intSerialType(int64_t value, uint32_t* serialType, uint32_t* length) {
  if (value == 0 || value == 1) {
    *serialType = static_cast<uint32_t>(kSerialZero + static_cast<uint64_t>(value));
    *length = 0;
    return;
  }
  const uint64_t magnitude = value < 0 ? ~static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (magnitude <= 127) {
    *serialType = 1;
  } else if (magnitude <= 32767) {
    *serialType = 2;
  } else if (magnitude <= 8388607) {
    *serialType = 3;
  } else if (magnitude <= 2147483647) {
    *serialType = 4;
  } else if (magnitude <= 140737488355327) {
    *serialType = 5;
  } else {
    *serialType = 6;
  }
  *length = static_cast<uint32_t>(contentLength(*serialType));
}

int64_t getInteger(const uint8_t* content, uint64_t serialType) {
  if (serialType == kSerialZero) return 0;
  if (serialType == kSerialOne) return 1;
  const auto length = static_cast<int>(contentLength(serialType));
  // Sign-extend from the first byte, then shift the rest in.
  uint64_t v = content[0] & 0x80 ? ~uint64_t{0} : 0;
  for (int i = 0; i < length; i++) v = (v << 8) | content[i];
  return static_cast<int64_t>(v);
}

void putInteger(uint8_t* out, int64_t value, uint32_t length) {
  auto v = static_cast<uint64_t>(value);
  for (int i = static_cast<int>(length) - 1; i >= 0; i--, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

bool HeaderWalk::begin(const uint8_t* record, uint64_t length) {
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

}  // namespace record
