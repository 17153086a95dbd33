/*
 * Turns the SQL engine's in-memory values into record bytes in two passes over the same values.
 * The first pass adds up the serial-type and content sizes, which gives the header size and the
 * room to reserve; the second writes header and contents side by side. Both passes take type and
 * length from btreeSerialType, so the sizes agree as long as the values do not change in between.
 */
#include "record/record_serialize.h"

#include <algorithm>
#include <cstring>

#include "record/caller_buffer.h"
#include "record/record_format.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

constexpr int kMaxSerializedValues = 256;

int64_t zeroTail(const Mem* value) { return (value->flags & MEM_Zero) ? value->u.nZero : 0; }

void writeContent(uint8_t* out, const Mem* value, uint64_t serialType, uint64_t length) {
  // The integers 0 and 1 arrive here with length 0, so putInteger writes nothing for them.
  if (record::serialTypeIsInteger(serialType)) {
    record::putInteger(out, value->u.i, static_cast<uint32_t>(length));
  } else if (serialType == record::kSerialReal) {
    uint64_t bits;
    std::memcpy(&bits, &value->u.r, sizeof bits);
    encodeBigEndian64(out, bits);
  } else if (length > 0) {
    const auto stored = static_cast<uint64_t>(value->n);
    if (stored > 0) std::memcpy(out, value->z, stored);
    // A value with a zero-filled tail holds only its first n bytes in z; the rest of its length is
    // written out as zeros.
    std::memset(out + stored, 0, length - stored);
  }
}

}  // namespace

extern "C" uint64_t btreeSerialType(const Mem* value, uint64_t* contentLength) {
  const u16 flags = value->flags;
  *contentLength = 0;
  if (flags & MEM_Null) return record::kSerialNull;
  // An integer held for a REAL column keeps its value in u.i, so it is stored as an integer and
  // not as a double.
  if (flags & (MEM_Int | MEM_IntReal)) {
    uint32_t serialType, length;
    record::intSerialType(value->u.i, &serialType, &length);
    *contentLength = length;
    return serialType;
  }
  if (flags & MEM_Real) {
    *contentLength = 8;
    return record::kSerialReal;
  }
  if (flags & (MEM_Str | MEM_Blob)) {
    const auto n = static_cast<uint64_t>(std::max(value->n, 0)) + static_cast<uint64_t>(zeroTail(value));
    *contentLength = n;
    // A text of 5 bytes gives 2 * 5 + 13 = 23, a blob of 5 bytes 22.
    return 2 * n + ((flags & MEM_Str) ? record::kSerialFirstText : record::kSerialFirstBlob);
  }
  return record::kSerialNull;
}

extern "C" int serializeUnpackedRecordBuffer(const UnpackedRecord* unpacked, unsigned char** buffer, int* capacity,
                                             int* recordLength) {
  const int count = std::min<int>(unpacked->nField, kMaxSerializedValues);
  uint64_t serialBytes = 0;
  uint64_t contentBytes = 0;
  for (int i = 0; i < count; i++) {
    uint64_t length;
    serialBytes += static_cast<uint64_t>(record::varintLength(btreeSerialType(&unpacked->aMem[i], &length)));
    contentBytes += length;
  }
  const uint64_t header = record::headerSize(serialBytes);
  const uint64_t total = header + contentBytes;
  // Checked before anything is reserved or written, so the later narrowing of total to int loses
  // nothing.
  if (total > INT32_MAX) return SQLITE_TOOBIG;
  const int rc = record::reserveCallerBuffer(buffer, capacity, static_cast<int64_t>(total));
  if (rc != SQLITE_OK) return rc;

  uint8_t* out = *buffer;
  uint64_t headerAt = static_cast<uint64_t>(record::putVarint(out, header));
  // Contents start right after the header, so the two write positions advance separately and
  // headerAt ends where the contents began.
  uint64_t contentAt = header;
  for (int i = 0; i < count; i++) {
    const Mem* value = &unpacked->aMem[i];
    uint64_t length;
    const uint64_t serialType = btreeSerialType(value, &length);
    headerAt += static_cast<uint64_t>(record::putVarint(out + headerAt, serialType));
    writeContent(out + contentAt, value, serialType, length);
    contentAt += length;
  }
  *recordLength = static_cast<int>(total);
  return SQLITE_OK;
}
