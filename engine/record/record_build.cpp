/*
 * Turns typed values into SQLite record bytes and reads such bytes back, as a list of field
 * positions or as one typed value. Building takes two passes over the values: the first adds up
 * sizes, the second fills a single allocation through one cursor for types and one for bodies.
 * Listing fields walks a raw record's header, while reading a single value relies on a record that
 * was parsed beforehand.
 */
#include "record/record_build.h"

#include <cstring>

#include "encoding/big_endian.h"
#include "record/record_format.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"

namespace {

// The largest int32_t, so an accepted total fits the signed length handed back.
constexpr uint64_t kMaxRecordBytes = 0x7fffffff;
constexpr int32_t kFirstFieldCapacity = 16;
constexpr int32_t kMaxFields = 134217727;

struct Encoded {
  uint64_t serialType;
  uint64_t length;
};

Encoded encodeType(const RecordValue& value) {
  switch (value.type) {
    case kRecordInteger: {
      uint32_t type = 0, length = 0;
      record::intSerialType(value.integer, &type, &length);
      return {type, length};
    }
    case kRecordReal:
      return {record::kSerialReal, 8};
    case kRecordText:
    case kRecordBlob: {
      // A negative length counts as empty.
      const auto length = static_cast<uint64_t>(value.length > 0 ? value.length : 0);
      const uint64_t first = value.type == kRecordText ? record::kSerialFirstText : record::kSerialFirstBlob;
      // Length and kind share one number: three bytes of text give 13 + 6 = 19, a three-byte blob
      // 12 + 6 = 18.
      return {first + 2 * length, length};
    }
    default:
      return {record::kSerialNull, 0};
  }
}

void writeBody(uint8_t* out, const RecordValue& value, const Encoded& encoded) {
  // Leaves early for NULL and empty text or blob, so their data pointer is never read.
  if (encoded.length == 0) return;
  if (value.type == kRecordInteger) {
    record::putInteger(out, value.integer, static_cast<uint32_t>(encoded.length));
  } else if (value.type == kRecordReal) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value.real, sizeof bits);
    encodeBigEndian64(out, bits);
  } else {
    std::memcpy(out, value.data, encoded.length);
  }
}

}  // namespace

uint8_t* vaskmereBuildRecord(const RecordValue* values, int32_t count, int32_t* length) {
  *length = 0;
  if (values == nullptr || count < 1) return nullptr;
  uint64_t typeBytes = 0;
  uint64_t bodyBytes = 0;
  for (int32_t i = 0; i < count; i++) {
    const Encoded encoded = encodeType(values[i]);
    typeBytes += static_cast<uint64_t>(record::varintLength(encoded.serialType));
    bodyBytes += encoded.length;
  }
  // The header size counts its own varint: one three-byte text has 1 type byte, a header of 2 and
  // a total of 5.
  const uint64_t header = record::headerSize(typeBytes);
  const uint64_t total = header + bodyBytes;
  // Null stands for an oversized record as well as for bad arguments or failed allocation; *length
  // stays 0 in each case.
  if (total > kMaxRecordBytes) return nullptr;
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(total));
  if (out == nullptr) return nullptr;
  uint8_t* typeAt = out + record::putVarint(out, header);
  uint8_t* bodyAt = out + header;
  for (int32_t i = 0; i < count; i++) {
    // Must give the same result as in the first pass, since the allocation was sized from it.
    const Encoded encoded = encodeType(values[i]);
    typeAt += record::putVarint(typeAt, encoded.serialType);
    writeBody(bodyAt, values[i], encoded);
    bodyAt += encoded.length;
  }
  *length = static_cast<int32_t>(total);
  return out;
}

// Returns the field count, or -1 on failure with both outputs cleared. On success the caller owns
// the array, which comes from SQLite's allocator.
int32_t parseRecordFields(const uint8_t* record, int32_t length, RecordField** fields, int32_t* count) {
  *fields = nullptr;
  *count = 0;
  if (record == nullptr || length < 1) return 0;
  record::HeaderWalk walk;
  if (!walk.begin(record, static_cast<uint64_t>(length))) return -1;
  RecordField* array = nullptr;
  int32_t used = 0;
  int32_t capacity = 0;
  record::Field field{};
  int more = 0;
  while ((more = walk.next(&field)) == 1) {
    if (field.length > UINT32_MAX) more = -1;
    if (more < 0) break;
    if (used == capacity) {
      const int32_t grown = capacity == 0 ? kFirstFieldCapacity : capacity * 2;
      // Capacity doubles from 16 up to 67108864; the next step, 134217728, is over the limit and
      // fails.
      if (grown > kMaxFields) {
        more = -1;
        break;
      }
      auto* bigger = static_cast<RecordField*>(sqlite3_realloc64(array, sizeof(RecordField) * static_cast<uint64_t>(grown)));
      // A failed realloc leaves the old array allocated, so it is freed at the shared exit below.
      if (bigger == nullptr) {
        more = -1;
        break;
      }
      array = bigger;
      capacity = grown;
    }
    array[used++] = RecordField{field.serialType, static_cast<uint32_t>(field.offset), static_cast<uint32_t>(field.length)};
  }
  if (more < 0) {
    sqlite3_free(array);
    return -1;
  }
  *fields = array;
  *count = used;
  return used;
}

// Returns 0 for a match and 1 for a difference, like memcmp. Serial types must be identical, so
// one integer stored in two widths differs.
int fieldEquals(const uint8_t* a, const RecordField& fieldA, const uint8_t* b, const RecordField& fieldB) {
  if (fieldA.serialType != fieldB.serialType || fieldA.length != fieldB.length) return 1;
  if (fieldA.length == 0) return 0;
  return std::memcmp(a + fieldA.offset, b + fieldB.offset, fieldA.length) != 0 ? 1 : 0;
}

int serialValueFromRecordField(const uint8_t* record, uint32_t length, const VaskmereParsedRecord& parsed,
                               int32_t field, RecordValue* value) {
  *value = RecordValue{};
  if (field < 0 || field >= parsed.nField) return SQLITE_CORRUPT;
  const uint64_t type = parsed.aSerialType[field];
  const uint64_t size = record::contentLength(type);
  const uint64_t offset = parsed.aOffset[field];
  // Testing size first keeps length - size from wrapping. With length 10 and size 4, offset 6
  // passes and 7 is rejected.
  if (type == record::kSerialReserved10 || type == record::kSerialReserved11 || size > length ||
      offset > length - size) {
    return SQLITE_CORRUPT;
  }
  const uint8_t* body = record + offset;
  if (record::serialTypeIsInteger(type)) {
    *value = RecordValue{kRecordInteger, record::getInteger(body, type), 0, nullptr, 0};
  } else if (type == record::kSerialReal) {
    const uint64_t bits = decodeBigEndian64(body);
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    *value = RecordValue{kRecordReal, 0, real, nullptr, 0};
  } else if (type == record::kSerialNull) {
    value->type = kRecordNull;
  } else {
    *value = RecordValue{record::serialTypeIsText(type) ? kRecordText : kRecordBlob, 0, 0, body,
                         static_cast<int32_t>(size)};
  }
  return SQLITE_OK;
}
