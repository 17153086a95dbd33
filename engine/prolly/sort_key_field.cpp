/*
 * Turns one value, given as a record serial type and its content, into bytes that memcmp puts in
 * sort order. encodedFieldSize and encodeField must agree to the byte, since callers size a buffer
 * with the first and fill it with the second, which checks no room. Numbers become a sortable
 * double and an end marker, text and blobs become escaped bytes with a terminator, and NULL is a
 * bare tag. Collation changes text before it is escaped; descending order inverts the finished
 * field. KeyInfo is only read, and nothing is kept between calls.
 */
#include "prolly/sort_key_field.h"

#include <cstring>

#include "record/record_format.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace sortkey {

namespace {

// Null stands for no KeyInfo, a field outside nAllField, no collation or an unnamed one; both
// callers take it as binary.
const char* collationName(const KeyInfo* keyInfo, int field) {
  if (keyInfo == nullptr || field < 0 || field >= keyInfo->nAllField) return nullptr;
  const CollSeq* coll = keyInfo->aColl[field];
  return coll != nullptr ? coll->zName : nullptr;
}

uint64_t doubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double doubleFromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// 1.0 (3FF0...) becomes BFF0... and -1.0 (BFF0...) becomes 400F..., so the negative number sorts
// first.
void putSortableDouble(uint8_t* out, uint64_t bits) { encodeBigEndian64(out, sortableFromDoubleBits(bits)); }

// (double)value when that converts back to value exactly.
bool integerIsExact(int64_t value, double* asDouble) {
  *asDouble = static_cast<double>(value);
  // The range test has to come first: INT64_MAX rounds up to 2^63, and casting that back to
  // int64_t is undefined. `asDouble` is set even on false, and encodeWideInteger starts from it.
  return *asDouble < kTwoPow63 && static_cast<int64_t>(*asDouble) == value;
}

uint64_t lengthAfterCollation(const uint8_t* bytes, uint64_t length, int collation) {
  if (collation == kCollRtrim) {
    while (length > 0 && bytes[length - 1] == ' ') length--;
  }
  return length;
}

// 00 00 sorts before an escaped zero (00 01) and before any other byte, so a string sorts before
// its own extensions.
uint8_t* writeTerminator(uint8_t* out) {
  out[0] = kEscapeByte;
  out[1] = kTerminatorEnd;
  return out + 2;
}

// Copies the runs between zeros whole: 61 00 62 becomes 61 00 01 62 00 00. Empty input skips the
// loop and writes the terminator alone.
uint8_t* writeEscaped(uint8_t* out, const uint8_t* bytes, uint64_t length) {
  const uint8_t* end = bytes + length;
  while (bytes < end) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, static_cast<size_t>(end - bytes)));
    const auto run = static_cast<size_t>((zero != nullptr ? zero : end) - bytes);
    std::memcpy(out, bytes, run);
    out += run;
    bytes += run;
    if (zero == nullptr) break;
    out[0] = kEscapeByte;
    out[1] = kEscapedZero;
    out += 2;
    bytes++;
  }
  return writeTerminator(out);
}

// Folds ASCII letters only, 41 to 61, and leaves bytes from 80 up alone. Folding keeps the length,
// so encodedFieldSize needs no case for NOCASE.
uint8_t* writeEscapedCaseFolded(uint8_t* out, const uint8_t* bytes, uint64_t length) {
  for (uint64_t i = 0; i < length; i++) {
    const uint8_t b = bytes[i];
    if (b == 0) {
      out[0] = kEscapeByte;
      out[1] = kEscapedZero;
      out += 2;
    } else {
      *out++ = (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b | 0x20) : b;
    }
  }
  return writeTerminator(out);
}

int encodeReal(uint8_t* out, double value) {
  // -0.0 equals 0 in SQL, so it is written as +0.0.
  return writeExactNumber(out, value == 0.0 ? 0 : doubleBits(value));
}

// Must choose as encodeInteger does: 2^53 + 1 has no exact double and takes 18 bytes, 2^53 + 2 has
// one and takes 10.
int encodedIntegerSize(int64_t value) {
  double d;
  return integerIsExact(value, &d) ? kExactBytes : kInexactBytes;
}

// Flipping every bit reverses memcmp order. The tag is flipped too, so NULL (05, now FA) sorts
// last in a descending field.
void invertBytes(uint8_t* bytes, int64_t length) {
  for (int64_t i = 0; i < length; i++) bytes[i] ^= kDescendingMask;
}

}  // namespace


int collFromKeyInfo(const KeyInfo* keyInfo, int field) {
  const char* name = collationName(keyInfo, field);
  if (name == nullptr) return kCollBinary;
  if (sqlite3_stricmp(name, "NOCASE") == 0) return kCollNocase;
  if (sqlite3_stricmp(name, "RTRIM") == 0) return kCollRtrim;
  return kCollBinary;
}

bool fieldIsDescending(const KeyInfo* keyInfo, int field) {
  return keyInfo != nullptr && keyInfo->aSortFlags != nullptr && field >= 0 && field < keyInfo->nAllField &&
         (keyInfo->aSortFlags[field] & KEYINFO_ORDER_DESC) != 0;
}

// Stricter than collFromKeyInfo: a collation with some other name is not binary here, although its
// text is written as plain bytes there.
bool collationIsBinary(const KeyInfo* keyInfo, int field) {
  const char* name = collationName(keyInfo, field);
  return name == nullptr || sqlite3_stricmp(name, "BINARY") == 0;
}

// An inexact integer is written as the double below it, the marker 80 and its own value. 2^53 + 1
// shares its double with 2^53, whose end byte 00 sorts first, and 2^53 + 2 has a greater double,
// so all three stay in order.
int encodeWideInteger(uint8_t* out, int64_t value) {
  double d;
  if (integerIsExact(value, &d)) return writeExactNumber(out, doubleBits(d));
  // Step the nearest double down to the greatest double below the value: one unit of the
  // magnitude down for a positive value, up for a negative one (doubles are sign and magnitude).
  uint64_t bits = doubleBits(d);
  // 2^53 + 3 rounds up to 2^53 + 4, and one unit less gives 2^53 + 2. The 2^63 test comes first
  // because the cast is undefined there.
  if (d >= kTwoPow63 || static_cast<int64_t>(d) > value) bits = value > 0 ? bits - 1 : bits + 1;
  out[0] = kTagNumber;
  putSortableDouble(out + 1, bits);
  out[1 + kDoubleBytes] = kInexactMarker;
  // Orders integers that share a double. Flipping the sign bit makes unsigned byte order match
  // signed order: -1 starts with 7F, 0 with 80.
  encodeBigEndian64(out + 2 + kDoubleBytes, static_cast<uint64_t>(value) ^ kSignBit);
  return kInexactBytes;
}

int encodeNumeric(uint8_t* out, uint64_t serialType, const uint8_t* content) {
  if (serialType == record::kSerialReal) return encodeReal(out, doubleFromBits(decodeBigEndian64(content)));
  return encodeInteger(out, record::getInteger(content, serialType));
}

uint64_t countZeroBytes(const uint8_t* bytes, uint64_t length) {
  uint64_t zeros = 0;
  const uint8_t* end = bytes + length;
  while (bytes < end) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, static_cast<size_t>(end - bytes)));
    if (zero == nullptr) break;
    zeros++;
    bytes = zero + 1;
  }
  return zeros;
}

int64_t encodeVarLen(uint8_t* out, uint8_t tag, const uint8_t* bytes, uint64_t length) {
  out[0] = tag;
  return writeEscaped(out + 1, bytes, length) - out;
}

// The numeric tests come first, so a type still below kSerialFirstBlob is one that encodeField
// writes as a lone NULL tag.
int64_t encodedFieldSize(uint64_t serialType, const uint8_t* content, uint64_t contentLength, int collation) {
  if (serialType == record::kSerialReal) return kExactBytes;
  if (record::serialTypeIsInteger(serialType)) return encodedIntegerSize(record::getInteger(content, serialType));
  if (serialType < record::kSerialFirstBlob) return 1;
  // Trimmed before the zeros are counted, so size and count cover the bytes that are written.
  if (record::serialTypeIsText(serialType)) contentLength = lengthAfterCollation(content, contentLength, collation);
  return static_cast<int64_t>(kVarLenOverhead + contentLength + countZeroBytes(content, contentLength));
}

int64_t encodeField(uint8_t* out, uint64_t serialType, const uint8_t* content, uint64_t contentLength, int collation,
                    bool descending) {
  int64_t written;
  if (serialType == record::kSerialReal || record::serialTypeIsInteger(serialType)) {
    written = encodeNumeric(out, serialType, content);
  } else if (serialType < record::kSerialFirstBlob) {
    out[0] = kTagNull;
    written = 1;
  } else if (record::serialTypeIsBlob(serialType)) {
    written = encodeVarLen(out, kTagBlob, content, contentLength);
  } else {
    const uint64_t length = lengthAfterCollation(content, contentLength, collation);
    out[0] = kTagText;
    written = (collation == kCollNocase ? writeEscapedCaseFolded(out + 1, content, length)
                                        : writeEscaped(out + 1, content, length)) -
              out;
  }
  // Last, so that tag, escapes and terminator are inverted along with the content.
  if (descending) invertBytes(out, written);
  return written;
}

}  // namespace sortkey
