/*
 * Holds the out-of-line part of the record codec: varints go through SQLite's own routines, while
 * header sizes and integer widths are worked out here. A writer takes type and width from
 * intSerialType, sums the varint lengths for headerSize, then writes with putVarint and
 * putInteger. No state is kept, and the put functions do not check the room at out.
 */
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
  // The zero padding ends an unfinished varint, so using more bytes than were available means it
  // ran past end.
  return used <= available ? used : 0;
}

int putVarint(uint8_t* out, uint64_t value) { return sqlite3PutVarint(out, value); }

int varintLength(uint64_t value) { return sqlite3VarintLen(value); }

uint64_t headerSize(uint64_t serialTypeBytes) {
  if (serialTypeBytes <= 126) return serialTypeBytes + 1;
  // The size counts its own varint: 126 gives 127, still one byte, but 127 gives 128, which needs
  // two, so the result is 129.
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
  // Complementing a negative value makes -128 count as 127, so it still fits one byte, and the
  // smallest int64 does not overflow.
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

void putInteger(uint8_t* out, int64_t value, uint32_t length) {
  auto v = static_cast<uint64_t>(value);
  for (int i = static_cast<int>(length) - 1; i >= 0; i--, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

}  // namespace record
