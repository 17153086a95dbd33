/*
 * Reads and compares single fields of stored records, and hands them to SQL, from a serial type
 * plus the offset where the field's body starts. The functions that take a parsed record pick both
 * out of its arrays, while the first-integer read walks the header itself. Each path sends its
 * offset through one bounds check before a body byte is read, so a damaged record yields an error,
 * zero, "unequal" or NULL instead of a read past the buffer.
 */
#include "vc/record_fields.h"

#include <cmath>
#include <cstring>

#include "record/record_format.h"

extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

constexpr int kRootpageField = 3;

// Subtracts instead of adding offset and bodyLength, so a huge body length cannot wrap around. The
// first two tests keep length - offset from being negative before the cast. With length 10 and
// offset 8, a body of 2 fits and one of 3 does not.
bool bodyInside(int64_t length, int64_t offset, uint64_t bodyLength) {
  return offset >= 0 && offset <= length && bodyLength <= static_cast<uint64_t>(length - offset);
}

// The eight body bytes are assembled as an integer first, then its bits are copied into the
// double; memcpy does this without breaking the aliasing rules.
double readDouble(const uint8_t* body) {
  const auto bits = static_cast<uint64_t>(record::getInteger(body, record::kSerialInt8Bytes));
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

int vkRecordTextField(const uint8_t* record, int32_t length, const VaskmereParsedRecord& parsed, int field,
                      char** text) {
  *text = nullptr;
  if (field < 0 || field >= parsed.nField) return SQLITE_CORRUPT;
  const uint32_t serialType = parsed.aSerialType[field];
  // Must come before the type test below, which would report a NULL field as corrupt because it is
  // not text.
  if (serialType == record::kSerialNull) return SQLITE_OK;
  const uint64_t bodyLength = record::contentLength(serialType);
  if (!record::serialTypeIsText(serialType) || !bodyInside(length, parsed.aOffset[field], bodyLength)) {
    return SQLITE_CORRUPT;
  }
  *text = sqlite3_mprintf("%.*s", static_cast<int>(bodyLength), record + parsed.aOffset[field]);
  return *text != nullptr ? SQLITE_OK : SQLITE_NOMEM;
}

int64_t vkRecordIntField(const uint8_t* record, int32_t length, const VaskmereParsedRecord& parsed) {
  // Fields count from 0, so index 3 exists only from four fields on; this test guards both array
  // reads below.
  if (parsed.nField <= kRootpageField) return 0;
  const uint32_t serialType = parsed.aSerialType[kRootpageField];
  const int64_t offset = parsed.aOffset[kRootpageField];
  if (!record::serialTypeIsInteger(serialType) || !bodyInside(length, offset, record::contentLength(serialType))) {
    return 0;
  }
  return record::getInteger(record + offset, serialType);
}

int vaskmereRecordFirstInt(const uint8_t* record, int32_t length, int64_t* value) {
  record::HeaderWalk walk;
  record::Field field{};
  // The length test comes first because a negative length cast to uint64_t would become an
  // enormous one.
  if (length < 1 || !walk.begin(record, static_cast<uint64_t>(length)) || walk.next(&field) != 1) return 0;
  if (!record::serialTypeIsInteger(field.serialType)) return 0;
  *value = record::getInteger(record + field.offset, field.serialType);
  return 1;
}

int vaskmereFieldValuesEqual(const VaskmereField& a, const VaskmereField& b) {
  const uint64_t lengthA = record::contentLength(a.serialType);
  const uint64_t lengthB = record::contentLength(b.serialType);
  // Checked before the NULL case, so even two NULL fields are unequal when an offset lies outside
  // its buffer.
  if (!bodyInside(a.length, a.offset, lengthA) || !bodyInside(b.length, b.offset, lengthB)) return 0;
  if (a.serialType == record::kSerialNull || b.serialType == record::kSerialNull) {
    return a.serialType == b.serialType ? 1 : 0;
  }
  const uint8_t* bodyA = a.buffer + a.offset;
  const uint8_t* bodyB = b.buffer + b.offset;
  if (record::serialTypeIsInteger(a.serialType) && record::serialTypeIsInteger(b.serialType)) {
    return record::getInteger(bodyA, a.serialType) == record::getInteger(bodyB, b.serialType) ? 1 : 0;
  }
  if (a.serialType == record::kSerialReal && b.serialType == record::kSerialReal) {
    return readDouble(bodyA) == readDouble(bodyB) ? 1 : 0;
  }
  // An integer against a real ends here, since their types differ. For text and blobs the serial
  // type also encodes the length, so equal types mean lengthA holds for both bodies in the memcmp.
  if (a.serialType != b.serialType) return 0;
  return lengthA == 0 || std::memcmp(bodyA, bodyB, lengthA) == 0 ? 1 : 0;
}

void vaskmereResultField(sqlite3_context* context, const uint8_t* record, int32_t length, uint32_t serialType,
                         int64_t offset) {
  const uint64_t bodyLength = record::contentLength(serialType);
  if (record == nullptr || !bodyInside(length, offset, bodyLength)) return sqlite3_result_null(context);
  const uint8_t* body = record + offset;
  if (record::serialTypeIsInteger(serialType))
    return sqlite3_result_int64(context, record::getInteger(body, serialType));
  if (serialType == record::kSerialReal) {
    const double value = readDouble(body);
    return std::isnan(value) ? sqlite3_result_null(context) : sqlite3_result_double(context, value);
  }
  if (record::serialTypeIsText(serialType)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the record buffer need not outlive this
    // call.
    sqlite3_result_text(context, reinterpret_cast<const char*>(body), static_cast<int>(bodyLength), SQLITE_TRANSIENT);
    // Marked as ending in a zero where its copy has room, as the SQL engine's own column reads leave
    // text: a function that reads it as a C string (length(), the string functions) then takes it
    // as it is instead of copying it again.
    sqlite3VdbeMemZeroTerminateIfAble(context->pOut);
    return;
  }
  if (record::serialTypeIsBlob(serialType)) {
    return sqlite3_result_blob(context, body, static_cast<int>(bodyLength), SQLITE_TRANSIENT);
  }
  sqlite3_result_null(context);
}
