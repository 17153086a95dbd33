// Building sort keys from records, from values and from unpacked records (format in sort_key.h).
#include <algorithm>
#include <climits>
#include <cstring>

#include "prolly/sort_key.h"
#include "prolly/sort_key_field.h"
#include "record/caller_buffer.h"
#include "record/record_format.h"
#include "record/record_serialize.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

using namespace sortkey;

// A floor for the requested size: a 5-byte key still asks for 64, so a buffer reused for many
// short keys is seldom grown.
constexpr int kMinKeyBuffer = 64;
// These three share an int with key lengths, which are zero or more, so any negative result is a
// failure. encodeIntoBuffer turns them into SQLITE_CORRUPT, SQLITE_TOOBIG and SQLITE_NOTFOUND.
constexpr int kMalformed = -1;
constexpr int kTooLong = -2;
constexpr int kUntyped = -3;
// MEM_Zero is listed because the zero tail of such a blob is not in memory and not counted in n;
// readValue expands it first.
constexpr u16 kNotPlainBytesFlags = MEM_Null | MEM_Int | MEM_Real | MEM_IntReal | MEM_Zero;
constexpr int kIntRecordLocalLimit = 110;  // a further field of at most kInexactBytes still fits

// `field` counts from 0 and a limit below 1 means no limit: limit 2 admits fields 0 and 1, limit 0
// admits every field.
bool withinLimit(int field, int fieldLimit) { return fieldLimit < 1 || field < fieldLimit; }

// Grows the caller's buffer for a key of `size` bytes.
int reserveKeyBuffer(unsigned char** buffer, int* capacity, int64_t size) {
  if (*buffer != nullptr && size <= *capacity) return SQLITE_OK;
  return record::reserveCallerBuffer(buffer, capacity, std::max<int64_t>(size, kMinKeyBuffer));
}

// Runs an encoder's size pass, grows the buffer, runs its fill pass.
template <typename Encode>
int encodeIntoBuffer(Encode encode, unsigned char** buffer, int* capacity, int* keyLength) {
  // The fill pass checks no capacity, so this pass is what bounds its writes. Both calls must see
  // the same input and take the same branches.
  const int size = encode(nullptr);
  if (size == kTooLong) return SQLITE_TOOBIG;
  // Not an error: sortKeyFromUnpackedForCount answers SQLITE_NOTFOUND by serializing the record
  // and encoding that instead.
  if (size == kUntyped) return SQLITE_NOTFOUND;
  if (size < 0) return SQLITE_CORRUPT;
  const int rc = reserveKeyBuffer(buffer, capacity, size);
  if (rc != SQLITE_OK) return rc;
  if (size > 0 && encode(*buffer) != size) return SQLITE_CORRUPT;
  *keyLength = size;
  return SQLITE_OK;
}

// A key of one ascending text or blob field without collation, copied with one scan for zeros.
int encodeSingleBytesField(uint8_t tag, const uint8_t* bytes, uint64_t length, unsigned char** buffer, int* capacity,
                           int* keyLength) {
  // The length test keeps a null pointer, which an empty value may have, away from memchr.
  const auto* zero = static_cast<const uint8_t*>(length > 0 ? std::memchr(bytes, 0, length) : nullptr);
  // Counting starts at the first zero found, so the bytes before it are not scanned a second time.
  const uint64_t zeros = zero != nullptr ? countZeroBytes(zero, length - static_cast<uint64_t>(zero - bytes)) : 0;
  // Each zero byte is written as two. Text 61 62 takes 3 + 2 + 0 = 5 bytes (35 61 62 00 00); blob
  // 61 00 takes 3 + 2 + 1 = 6 (45 61 00 01 00 00).
  const uint64_t size = kVarLenOverhead + length + zeros;
  if (size > INT_MAX) return SQLITE_TOOBIG;
  const int rc = reserveKeyBuffer(buffer, capacity, static_cast<int64_t>(size));
  if (rc != SQLITE_OK) return rc;
  uint8_t* out = *buffer;
  if (zero == nullptr) {
    out[0] = tag;
    if (length > 0) std::memcpy(out + 1, bytes, length);
    out[1 + length] = kEscapeByte;
    out[2 + length] = kTerminatorEnd;
  } else {
    encodeVarLen(out, tag, bytes, length);
  }
  *keyLength = static_cast<int>(size);
  return SQLITE_OK;
}

// True when field 0 goes into the key as its own bytes plus escapes. Descending order would invert
// them, and NOCASE or RTRIM would change text; a blob ignores collation.
bool plainBytesField(uint64_t serialType, const KeyInfo* keyInfo) {
  return !fieldIsDescending(keyInfo, 0) &&
         (record::serialTypeIsBlob(serialType) ||
          (record::serialTypeIsText(serialType) && collFromKeyInfo(keyInfo, 0) == kCollBinary));
}

// The single-field shortcut of the record form: SQLITE_NOTFOUND when it does not apply.
int recordSingleFieldShortcut(const uint8_t* bytes, int length, int fieldLimit, const KeyInfo* keyInfo,
                              unsigned char** buffer, int* capacity, int* keyLength) {
  // A higher limit may cover several fields, which only the general encoder joins.
  if (fieldLimit > 1) return SQLITE_NOTFOUND;
  record::HeaderWalk walk;
  if (bytes == nullptr || length < 1 || !walk.begin(bytes, static_cast<uint64_t>(length))) return SQLITE_CORRUPT;
  record::Field field{};
  const int first = walk.next(&field);
  if (first < 0) return SQLITE_CORRUPT;
  // A record without fields is left to the general encoder, which gives it an empty key.
  if (first == 0 || !plainBytesField(field.serialType, keyInfo)) return SQLITE_NOTFOUND;
  // With limit 1 later fields do not matter. Without a limit the key covers the whole record, so a
  // second field rules the shortcut out.
  if (fieldLimit < 1) {
    record::Field second{};
    const int more = walk.next(&second);
    if (more < 0) return SQLITE_CORRUPT;
    if (more > 0) return SQLITE_NOTFOUND;
  }
  const uint8_t tag = record::serialTypeIsBlob(field.serialType) ? kTagBlob : kTagText;
  return encodeSingleBytesField(tag, bytes + field.offset, field.length, buffer, capacity, keyLength);
}

// A value as a record field: its serial type and content (integers and REALs in `scratch`).
struct ValueField {
  // `content` points into `scratch` for numbers and into the Mem for text and blobs. Use a field
  // where it was filled, since a copy would still point at the first one's scratch, and leave the
  // Mem alone until the field is encoded.
  uint64_t serialType = 0;
  const uint8_t* content = nullptr;
  uint64_t length = 0;
  uint8_t scratch[8];
};

// Returns SQLITE_OK, kUntyped or kMalformed. The order of the tests decides for a Mem with several
// flags: NULL wins over numbers, and a number wins over the text form it may also carry.
int readValue(Mem* value, ValueField* field) {
  const u16 flags = value->flags;
  if (flags & MEM_Null) {
    field->serialType = record::kSerialNull;
    field->length = 0;
    return SQLITE_OK;
  }
  // MEM_IntReal also keeps its value in u.i. Encoding it as an integer loses nothing, because an
  // integer and a REAL that are equal get the same key bytes.
  if (flags & (MEM_IntReal | MEM_Int)) {
    uint32_t serialType, length;
    record::intSerialType(value->u.i, &serialType, &length);
    record::putInteger(field->scratch, value->u.i, length);
    field->serialType = serialType;
    field->content = field->scratch;
    field->length = length;
    return SQLITE_OK;
  }
  if (flags & MEM_Real) {
    uint64_t bits;
    std::memcpy(&bits, &value->u.r, sizeof bits);
    // Record content is big-endian, and encodeNumeric decodes it that way.
    encodeBigEndian64(field->scratch, bits);
    field->serialType = record::kSerialReal;
    field->content = field->scratch;
    field->length = 8;
    return SQLITE_OK;
  }
  if (!(flags & (MEM_Str | MEM_Blob))) return kUntyped;
  // Expansion writes the zero tail into the Mem and updates n and z, so it has to come before they
  // are read. It is also why the values are not const.
  if ((flags & MEM_Zero) && sqlite3VdbeMemExpandBlob(value) != SQLITE_OK) return kMalformed;
  if (value->n < 0 || (value->n > 0 && value->z == nullptr)) return kMalformed;
  const auto n = static_cast<uint64_t>(value->n);
  // Serial types for text and blobs hold the length in steps of two, and parity tells the kinds
  // apart: in SQLite's record format a 3-byte blob is 18 and a 3-byte text 19.
  field->serialType = 2 * n + ((value->flags & MEM_Str) ? record::kSerialFirstText : record::kSerialFirstBlob);
  field->content = reinterpret_cast<const uint8_t*>(value->z);
  field->length = n;
  return SQLITE_OK;
}

// The single-field shortcut of the value form: SQLITE_NOTFOUND when it does not apply.
int valueSingleFieldShortcut(Mem* values, int count, int fieldLimit, const KeyInfo* keyInfo, unsigned char** buffer,
                             int* capacity, int* keyLength) {
  // Limit 1 takes the first value however many there are; without a limit the array must hold
  // exactly one.
  if (fieldLimit > 1 || (fieldLimit < 1 && count != 1)) return SQLITE_NOTFOUND;
  const Mem* value = &values[0];
  // A Mem that is both number and text has to take the general path, where readValue encodes it as
  // a number.
  if ((value->flags & kNotPlainBytesFlags) || !(value->flags & (MEM_Str | MEM_Blob))) return SQLITE_NOTFOUND;
  const bool isText = (value->flags & MEM_Str) != 0;
  // plainBytesField looks only at the kind, so the type of an empty text or blob stands for any
  // length.
  if (!plainBytesField(isText ? record::kSerialFirstText : record::kSerialFirstBlob, keyInfo)) return SQLITE_NOTFOUND;
  if (value->n < 0 || (value->n > 0 && value->z == nullptr)) return SQLITE_CORRUPT;
  return encodeSingleBytesField(isText ? kTagText : kTagBlob, reinterpret_cast<const uint8_t*>(value->z),
                                static_cast<uint64_t>(value->n), buffer, capacity, keyLength);
}

// Guards sortKeyFromUnpackedIntRecordBuffer, which reads u.i without looking at flags and always
// writes ascending fields. One field that fails sends the whole probe to the general path.
bool integerProbe(const KeyInfo* keyInfo, const UnpackedRecord* unpacked, int fieldCount) {
  for (int i = 0; i < fieldCount; i++) {
    if (!(unpacked->aMem[i].flags & MEM_Int) || fieldIsDescending(keyInfo, i) || !collationIsBinary(keyInfo, i)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// With a null `output` returns the key's size, otherwise writes the key and returns its length;
// failures are negative. The caller must have reserved the size from the first call. Direction
// matters only when writing, since inverting a field keeps its length.
extern "C" int sortKeyEncode(const void* record, int recordLength, unsigned char* output, int fieldLimit,
                             const KeyInfo* keyInfo) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  record::HeaderWalk walk;
  if (bytes == nullptr || recordLength < 1 || !walk.begin(bytes, static_cast<uint64_t>(recordLength))) {
    return kMalformed;
  }
  int64_t total = 0;
  record::Field field{};
  for (int i = 0; withinLimit(i, fieldLimit); i++) {
    const int more = walk.next(&field);
    if (more < 0) return kMalformed;
    // A record with fewer fields than the limit gives a shorter key, not an error.
    if (more == 0) break;
    const uint8_t* content = bytes + field.offset;
    const int collation = collFromKeyInfo(keyInfo, i);
    if (output == nullptr) {
      const int64_t size = encodedFieldSize(field.serialType, content, field.length, collation);
      // Compared before adding, so `total` never passes INT_MAX and the cast at the end is exact.
      if (size > INT_MAX - total) return kTooLong;
      total += size;
    } else {
      total += encodeField(output + total, field.serialType, content, field.length, collation,
                           fieldIsDescending(keyInfo, i));
    }
  }
  return static_cast<int>(total);
}

// The counterpart of sortKeyEncode for values, with the same two passes and negative codes. A
// MEM_Zero blob is expanded in place during the size pass, so the array is modified even when
// nothing is written.
extern "C" int sortKeyEncodeMemArray(Mem* values, int count, int fieldLimit, const KeyInfo* keyInfo,
                                     unsigned char* output) {
  // A limit above the count is cut to it: limit 5 with 3 values encodes 3 fields.
  const int fields = fieldLimit < 1 ? count : std::min(fieldLimit, count);
  int64_t total = 0;
  for (int i = 0; i < fields; i++) {
    ValueField field;
    const int rc = readValue(&values[i], &field);
    if (rc != SQLITE_OK) return rc;
    const int collation = collFromKeyInfo(keyInfo, i);
    if (output == nullptr) {
      const int64_t size = encodedFieldSize(field.serialType, field.content, field.length, collation);
      if (size > INT_MAX - total) return kTooLong;
      total += size;
    } else {
      total += encodeField(output + total, field.serialType, field.content, field.length, collation,
                           fieldIsDescending(keyInfo, i));
    }
  }
  return static_cast<int>(total);
}

extern "C" int sortKeyFromRecordPrefixCollBuffer(const void* record, int recordLength, int fieldLimit,
                                                 const KeyInfo* keyInfo, unsigned char** buffer, int* capacity,
                                                 int* keyLength) {
  const int rc = recordSingleFieldShortcut(static_cast<const uint8_t*>(record), recordLength, fieldLimit, keyInfo,
                                           buffer, capacity, keyLength);
  // SQLITE_NOTFOUND only says the shortcut does not apply. Any other result, errors included, is
  // final.
  if (rc != SQLITE_NOTFOUND) return rc;
  return encodeIntoBuffer(
      [&](unsigned char* out) { return sortKeyEncode(record, recordLength, out, fieldLimit, keyInfo); }, buffer,
      capacity, keyLength);
}

// SQLITE_NOTFOUND tells the caller that these values cannot be encoded directly, because there are
// none or one has no type; a key may still come from the serialized record.
extern "C" int sortKeyFromMemPrefixCollBuffer(Mem* values, int count, int fieldLimit, const KeyInfo* keyInfo,
                                              unsigned char** buffer, int* capacity, int* keyLength) {
  if (values == nullptr || count < 1) return SQLITE_NOTFOUND;
  const int rc = valueSingleFieldShortcut(values, count, fieldLimit, keyInfo, buffer, capacity, keyLength);
  if (rc != SQLITE_NOTFOUND) return rc;
  return encodeIntoBuffer(
      [&](unsigned char* out) { return sortKeyEncodeMemArray(values, count, fieldLimit, keyInfo, out); }, buffer,
      capacity, keyLength);
}

// The caller must have checked that the first `fieldCount` values are integers and that their
// fields are ascending; integerProbe does this. One pass is enough because the buffer is reserved
// for the longest encoding.
extern "C" int sortKeyFromUnpackedIntRecordBuffer(const UnpackedRecord* unpacked, int fieldCount,
                                                  unsigned char** buffer, int* capacity, int* keyLength) {
  if (fieldCount < 1) {
    *keyLength = 0;
    return SQLITE_OK;
  }
  // Three fields reserve 3 * 18 = 54 bytes, raised to 64, though three small integers fill only
  // 30.
  const int rc = reserveKeyBuffer(buffer, capacity, static_cast<int64_t>(kInexactBytes) * fieldCount);
  if (rc != SQLITE_OK) return rc;
  int written = 0;
  for (int i = 0; i < fieldCount; i++) written += encodeInteger(*buffer + written, unpacked->aMem[i].u.i);
  *keyLength = written;
  return SQLITE_OK;
}

// Tries the cheapest way first: integers written directly, then values encoded in place, then a
// temporary record. The later ways are reached only when the earlier ones do not apply, not when
// they fail.
extern "C" int sortKeyFromUnpackedForCount(const KeyInfo* cursorKeyInfo, UnpackedRecord* unpacked,
                                           unsigned char** buffer, int* capacity, int* keyLength) {
  const int fieldCount = unpacked->nField;
  // Fewer values than the index has fields make a prefix, and the limit is then the number of
  // values. Otherwise 0 encodes them all.
  const bool prefix = cursorKeyInfo != nullptr && fieldCount < cursorKeyInfo->nAllField;
  const int fieldLimit = prefix ? fieldCount : 0;
  // Beyond nAllField there is no collation or direction to check, so the integer path needs every
  // value to lie within it.
  if (cursorKeyInfo != nullptr && fieldCount >= 1 && fieldCount <= cursorKeyInfo->nAllField &&
      integerProbe(cursorKeyInfo, unpacked, fieldCount)) {
    return sortKeyFromUnpackedIntRecordBuffer(unpacked, fieldCount, buffer, capacity, keyLength);
  }
  int rc = sortKeyFromMemPrefixCollBuffer(unpacked->aMem, fieldCount, fieldLimit, cursorKeyInfo, buffer, capacity,
                                          keyLength);
  if (rc != SQLITE_NOTFOUND) return rc;
  unsigned char* probe = nullptr;
  int probeCapacity = 0;
  int probeLength = 0;
  rc = serializeUnpackedRecordBuffer(unpacked, &probe, &probeCapacity, &probeLength);
  if (rc == SQLITE_OK) {
    rc = sortKeyFromRecordPrefixCollBuffer(probe, probeLength, fieldLimit, cursorKeyInfo, buffer, capacity,
                                           keyLength);
  }
  // Reached whether or not serializing worked; sqlite3_free accepts null.
  sqlite3_free(probe);
  return rc;
}

// Writes into a fixed buffer that it cannot grow, so `output` needs room for 110 + 18 = 128 bytes.
// On SQLITE_NOTFOUND the caller has to build the key another way: `output` may hold a partial key
// and `keyLength` is not set.
extern "C" int sortKeyFromIntRecordLocal(const KeyInfo* cursorKeyInfo, const void* record, int recordLength,
                                         int fieldLimit, unsigned char* output, int* keyLength) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  if (bytes == nullptr || recordLength < 1) return SQLITE_NOTFOUND;
  record::HeaderWalk walk;
  if (!walk.begin(bytes, static_cast<uint64_t>(recordLength))) return SQLITE_CORRUPT;
  // Read once: the loop runs for every field of every index entry written.
  const int keyedFields = cursorKeyInfo != nullptr ? cursorKeyInfo->nAllField : INT_MAX;
  const uint8_t* sortFlags = cursorKeyInfo != nullptr ? cursorKeyInfo->aSortFlags : nullptr;
  int written = 0;
  int fields = 0;
  record::Field field{};
  for (; withinLimit(fields, fieldLimit); fields++) {
    const int more = walk.next(&field);
    if (more < 0) return SQLITE_CORRUPT;
    if (more == 0) break;
    // The field count is tested first, as it also bounds the index into sortFlags.
    if (fields >= keyedFields || (sortFlags != nullptr && (sortFlags[fields] & KEYINFO_ORDER_DESC) != 0)) {
      return SQLITE_NOTFOUND;
    }
    // Eleven small integers take 110 bytes, so a twelfth is still written, ending at 120, or 128
    // if inexact. A thirteenth is refused.
    if (!record::serialTypeIsInteger(field.serialType) || written > kIntRecordLocalLimit) return SQLITE_NOTFOUND;
    written += encodeInteger(output + written, record::getInteger(bytes + field.offset, field.serialType));
  }
  // A record that ends before the limit is left to the caller, as is one without fields.
  if (fields == 0 || (fieldLimit >= 1 && fields < fieldLimit)) return SQLITE_NOTFOUND;
  *keyLength = written;
  return SQLITE_OK;
}

// NOCASE folds case and RTRIM drops trailing spaces, so text under them cannot be read back from
// the key. Returns 1 when one of the nAllField fields has such a collation.
extern "C" int keyInfoHasLossyCollation(const KeyInfo* keyInfo) {
  if (keyInfo == nullptr) return 0;
  for (int i = 0; i < keyInfo->nAllField; i++) {
    if (collFromKeyInfo(keyInfo, i) != kCollBinary) return 1;
  }
  return 0;
}

// A REAL among the keyed fields cannot be told from the key: 3.0 and the integer 3 encode alike,
// and -0.0 is written as 0. Returns 0 for a record that cannot be walked.
extern "C" int sortKeyRecordNeedsPayload(const void* record, int recordLength, int fieldLimit) {
  record::HeaderWalk walk;
  if (record == nullptr || recordLength < 1 ||
      !walk.begin(static_cast<const uint8_t*>(record), static_cast<uint64_t>(recordLength))) {
    return 0;
  }
  record::Field field{};
  for (int i = 0; withinLimit(i, fieldLimit) && walk.next(&field) == 1; i++) {
    if (field.serialType == record::kSerialReal) return 1;
  }
  return 0;
}

// Descending fields start with the inverted tag, such as FA for NULL and CA for text. Escape,
// terminator and number end bytes (00, 01, 80) are not among the eight values.
extern "C" int sortKeyByteStartsField(unsigned char byte) {
  switch (byte) {
    case kTagNull:
    case kTagNumber:
    case kTagText:
    case kTagBlob:
    case kTagNull ^ kDescendingMask:
    case kTagNumber ^ kDescendingMask:
    case kTagText ^ kDescendingMask:
    case kTagBlob ^ kDescendingMask:
      return 1;
    default:
      return 0;
  }
}

// Orders a key against a bound that may hold fewer fields. When the bound is a whole-field prefix
// of the key they count as equal: bound 05 and key 05 15... give 0, because 15 starts a new field.
extern "C" int sortKeyCompareToBound(const unsigned char* key, int keyLength, const unsigned char* bound,
                                     int boundLength, int* res) {
  const int common = keyLength < boundLength ? keyLength : boundLength;
  const int c = common > 0 ? std::memcmp(key, bound, static_cast<size_t>(common)) : 0;
  if (c != 0) {
    *res = c < 0 ? -1 : 1;
  } else if (keyLength < boundLength) {
    *res = -1;
  } else if (keyLength == boundLength || sortKeyByteStartsField(key[boundLength])) {
    *res = 0;
  } else {
    // The key goes on with a byte that starts no field, so the bound cannot be taken as ending at
    // a field boundary. `res` is left unset.
    return SQLITE_NOTFOUND;
  }
  return SQLITE_OK;
}
