// Rebuilding SQLite records from sort keys (format in sort_key.h): one pass sizes the record,
// then the record is written in one allocation-free step.
#include <cmath>
#include <cstring>

#include "prolly/sort_key.h"
#include "prolly/sort_key_field.h"
#include "record/caller_buffer.h"
#include "record/record_format.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

using namespace sortkey;

constexpr uint8_t kEmptyRecord = 0x01;  // a header of one byte and no fields

// One field of the key as the record will hold it.
// No member initializers: a field is filled by value-initialization (DecodedField{}) where it is
// read, and the array of remembered fields is left as it is until then.
struct DecodedField {
  uint64_t serialType;
  uint64_t contentLength;
  int64_t integer;
  uint64_t realBits;
  const uint8_t* body;  // text and blob: the escaped bytes, terminator excluded
  uint64_t bodyLength;
  uint8_t mask;
};

void setInteger(DecodedField* field, int64_t value) {
  uint32_t serialType, length;
  record::intSerialType(value, &serialType, &length);
  field->serialType = serialType;
  field->contentLength = length;
  field->integer = value;
}

// An exact number is an INTEGER when its double is integral and in range, else a REAL.
bool exactInteger(uint64_t bits, int64_t* value) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  if (!(d >= -kTwoPow63 && d < kTwoPow63) || static_cast<double>(static_cast<int64_t>(d)) != d) return false;
  *value = static_cast<int64_t>(d);
  return true;
}

void setExactNumber(DecodedField* field, uint64_t bits) {
  int64_t integer = 0;
  if (exactInteger(bits, &integer)) {
    setInteger(field, integer);
    return;
  }
  field->serialType = record::kSerialReal;
  field->contentLength = 8;
  field->realBits = bits;
}

uint64_t readMasked64(const uint8_t* p, uint8_t mask) {
  const uint64_t v = decodeBigEndian64(p);
  return mask ? ~v : v;
}

// Walks the fields of a key, undoing descending fields under the KeyInfo's sort orders.
class KeyFieldReader {
 public:
  KeyFieldReader(const uint8_t* key, int64_t length, const KeyInfo* keyInfo)
      : key_(key), length_(length), keyInfo_(keyInfo) {}

  // 1 with the next field, 0 at the end of the key, -1 for a malformed field.
  int next(DecodedField* field) {
    if (position_ >= length_) return 0;
    const uint8_t mask = fieldIsDescending(keyInfo_, index_) ? kDescendingMask : 0;
    const uint8_t* at = key_ + position_;
    const int64_t left = length_ - position_;
    *field = DecodedField{};
    field->mask = mask;
    int64_t used;
    switch (at[0] ^ mask) {
      case kTagNull:
        used = 1;
        break;
      case kTagNumber:
        used = readNumber(at, left, mask, field);
        break;
      case kTagText:
      case kTagBlob:
        used = readBytes(at, left, mask, field);
        break;
      default:
        used = -1;
    }
    if (used < 0) return -1;
    position_ += used;
    index_++;
    return 1;
  }

 private:
  static int64_t readNumber(const uint8_t* at, int64_t left, uint8_t mask, DecodedField* field) {
    if (left < kExactBytes) return -1;
    const uint64_t bits = doubleBitsFromSortable(readMasked64(at + 1, mask));
    const uint8_t after = at[1 + kDoubleBytes] ^ mask;
    if (after == kExactEnd) {
      setExactNumber(field, bits);
      return kExactBytes;
    }
    if (after != kInexactMarker || left < kInexactBytes) return -1;
    setInteger(field, static_cast<int64_t>(readMasked64(at + 2 + kDoubleBytes, mask) ^ kSignBit));
    return kInexactBytes;
  }

  // Text and blob bodies run to 00 00; 00 01 is an escaped zero; any other byte after 00 is corrupt.
  static int64_t readBytes(const uint8_t* at, int64_t left, uint8_t mask, DecodedField* field) {
    const uint8_t* body = at + 1;
    const uint8_t* end = at + left;
    uint64_t escapes = 0;
    for (const uint8_t* p = body;;) {
      const auto* zero = static_cast<const uint8_t*>(std::memchr(p, mask, static_cast<size_t>(end - p)));
      if (zero == nullptr || zero + 1 == end) return -1;
      const uint8_t second = zero[1] ^ mask;
      if (second == kTerminatorEnd) {
        field->serialType = 2 * static_cast<uint64_t>(zero - body - static_cast<int64_t>(escapes));
        field->contentLength = field->serialType / 2;
        field->serialType += (at[0] ^ mask) == kTagText ? record::kSerialFirstText : record::kSerialFirstBlob;
        field->body = body;
        field->bodyLength = static_cast<uint64_t>(zero - body);
        return zero + 2 - at;
      }
      if (second != kEscapedZero) return -1;
      escapes++;
      p = zero + 2;
    }
  }

  const uint8_t* key_;
  int64_t length_;
  const KeyInfo* keyInfo_;
  int64_t position_ = 0;
  int index_ = 0;
};

// Copies an escaped body, turning each 00 01 back into 00 and undoing the mask.
void unescape(uint8_t* out, const DecodedField& field) {
  const uint8_t* p = field.body;
  const uint8_t* end = field.body + field.bodyLength;
  if (field.mask == 0) {
    while (p < end) {
      const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
      const auto run = static_cast<size_t>((zero != nullptr ? zero + 1 : end) - p);
      std::memcpy(out, p, run);
      out += run;
      p += run + (zero != nullptr ? 1 : 0);
    }
    return;
  }
  while (p < end) {
    const uint8_t b = *p ^ field.mask;
    *out++ = b;
    p += b == kEscapeByte ? 2 : 1;
  }
}

void writeContent(uint8_t* out, const DecodedField& field) {
  if (field.serialType == record::kSerialReal) {
    encodeBigEndian64(out, field.realBits);
  } else if (record::serialTypeIsInteger(field.serialType)) {
    record::putInteger(out, field.integer, static_cast<uint32_t>(field.contentLength));
  } else if (field.contentLength > 0) {
    unescape(out, field);
  }
}

// Fields of short keys are kept from the sizing pass; longer keys are walked a second time.
constexpr int kRememberedFields = 16;

int decode(const uint8_t* key, int keyLength, const KeyInfo* keyInfo, unsigned char** buffer, int* capacity,
           int* recordLength) {
  DecodedField remembered[kRememberedFields];
  int fieldCount = 0;
  uint64_t serialBytes = 0;
  uint64_t contentBytes = 0;
  DecodedField field{};
  KeyFieldReader sizing(key, keyLength, keyInfo);
  int more;
  while ((more = sizing.next(&field)) == 1) {
    serialBytes += static_cast<uint64_t>(record::varintLength(field.serialType));
    contentBytes += field.contentLength;
    if (fieldCount < kRememberedFields) remembered[fieldCount] = field;
    fieldCount++;
  }
  if (more < 0) return SQLITE_CORRUPT;
  const uint64_t header = record::headerSize(serialBytes);
  const uint64_t total = header + contentBytes;
  const int rc = record::reserveCallerBuffer(buffer, capacity, static_cast<int64_t>(total));
  if (rc != SQLITE_OK) return rc;

  uint8_t* out = *buffer;
  uint64_t headerAt = static_cast<uint64_t>(record::putVarint(out, header));
  uint64_t contentAt = header;
  auto write = [&](const DecodedField& f) {
    headerAt += static_cast<uint64_t>(record::putVarint(out + headerAt, f.serialType));
    writeContent(out + contentAt, f);
    contentAt += f.contentLength;
  };
  if (fieldCount <= kRememberedFields) {
    for (int i = 0; i < fieldCount; i++) write(remembered[i]);
  } else {
    KeyFieldReader writing(key, keyLength, keyInfo);
    while (writing.next(&field) == 1) write(field);
  }
  *recordLength = static_cast<int>(total);
  return SQLITE_OK;
}

bool hasDescendingField(const KeyInfo* keyInfo) {
  if (keyInfo == nullptr || keyInfo->aSortFlags == nullptr) return false;
  for (int i = 0; i < keyInfo->nAllField; i++) {
    if (fieldIsDescending(keyInfo, i)) return true;
  }
  return false;
}

// Ascending tags lie below it, their inversions (the descending tags) above.
constexpr uint8_t kFirstDescendingTag = 0x80;

// The bytes of the field that starts at `at`, 0 for a malformed one; its tag tells its kind and
// its order (*mask).
int64_t fieldExtent(const uint8_t* at, int64_t left, uint8_t* mask) {
  *mask = at[0] >= kFirstDescendingTag ? kDescendingMask : 0;
  switch (at[0] ^ *mask) {
    case kTagNull:
      return 1;
    case kTagNumber: {
      if (left < kExactBytes) return 0;
      const uint8_t after = at[1 + kDoubleBytes] ^ *mask;
      if (after == kExactEnd) return kExactBytes;
      return after == kInexactMarker && left >= kInexactBytes ? kInexactBytes : 0;
    }
    case kTagText:
    case kTagBlob:
      for (const uint8_t* p = at + 1; p + 1 < at + left;) {
        const auto* escape = static_cast<const uint8_t*>(std::memchr(p, *mask, static_cast<size_t>(at + left - p - 1)));
        if (escape == nullptr) return 0;
        if ((escape[1] ^ *mask) == kTerminatorEnd) return escape + 2 - at;
        if ((escape[1] ^ *mask) != kEscapedZero) return 0;
        p = escape + 2;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int recordFromSortKeyBuffer(const unsigned char* key, int keyLength, unsigned char** buffer, int* capacity,
                                       int* recordLength) {
  *recordLength = 0;
  if (keyLength <= 0) {
    const int rc = record::reserveCallerBuffer(buffer, capacity, 1);
    if (rc != SQLITE_OK) return rc;
    (*buffer)[0] = kEmptyRecord;
    *recordLength = 1;
    return SQLITE_OK;
  }
  return decode(key, keyLength, nullptr, buffer, capacity, recordLength);
}

extern "C" int recordFromSortKeyBufferColl(const unsigned char* key, int keyLength, const KeyInfo* keyInfo,
                                           unsigned char** buffer, int* capacity, int* recordLength) {
  if (!hasDescendingField(keyInfo) || keyLength == 0) {
    return recordFromSortKeyBuffer(key, keyLength, buffer, capacity, recordLength);
  }
  *recordLength = 0;
  if (keyLength < 0) return SQLITE_CORRUPT;
  return decode(key, keyLength, keyInfo, buffer, capacity, recordLength);
}

extern "C" int recordFromSortKeyAlloc(const unsigned char* key, int keyLength, const KeyInfo* keyInfo,
                                      unsigned char** record, int* recordLength) {
  *record = nullptr;
  int capacity = 0;
  const int rc = recordFromSortKeyBufferColl(key, keyLength, keyInfo, record, &capacity, recordLength);
  if (rc != SQLITE_OK) {
    sqlite3_free(*record);
    *record = nullptr;
    *recordLength = 0;
  }
  return rc;
}

extern "C" int sortKeyLastInteger(const unsigned char* key, int keyLength, int64_t* value) {
  if (key == nullptr || keyLength <= 0) return SQLITE_NOTFOUND;
  int64_t last = 0;
  uint8_t mask = 0;
  for (int64_t at = 0; at < keyLength;) {
    last = at;
    // Ascending exact numbers, what index keys mostly hold, are measured here without the
    // general field walk.
    if (key[at] == kTagNumber && keyLength - at >= kExactBytes && key[at + 1 + kDoubleBytes] == kExactEnd) {
      mask = 0;
      at += kExactBytes;
      continue;
    }
    const int64_t extent = fieldExtent(key + at, keyLength - at, &mask);
    if (extent <= 0) return SQLITE_CORRUPT;
    at += extent;
  }
  const uint8_t* number = key + last;
  if (last == 0 || mask != 0 || number[0] != kTagNumber) return SQLITE_NOTFOUND;
  if (number[1 + kDoubleBytes] == kInexactMarker) {
    *value = static_cast<int64_t>(decodeBigEndian64(number + 2 + kDoubleBytes) ^ kSignBit);
    return SQLITE_OK;
  }
  return exactInteger(doubleBitsFromSortable(decodeBigEndian64(number + 1)), value) ? SQLITE_OK : SQLITE_NOTFOUND;
}
