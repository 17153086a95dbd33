#include "prolly/value_equality.h"

#include <cstring>

#include "prolly/node.h"
#include "prolly/sort_key.h"
#include "prolly/sort_key_field.h"
#include "record/record_format.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

// Serial types whose fields are equal whatever their bytes: NULL, the constants 0 and 1, the
// reserved types, and empty text or blob.
bool fieldHasNoContent(uint32_t t) { return record::contentLength(t) == 0; }

bool fieldsEqual(const uint8_t* a, uint32_t ta, const uint8_t* b, uint32_t tb) {
  if (ta != tb) {
    if (!record::serialTypeIsInteger(ta) || !record::serialTypeIsInteger(tb)) return false;
    return record::getInteger(a, ta) == record::getInteger(b, tb);
  }
  if (fieldHasNoContent(ta)) return true;
  return std::memcmp(a, b, record::contentLength(ta)) == 0;
}

// A descending field's tag is the inverse of an ascending one; the two sets do not overlap.
bool tagIsDescending(uint8_t tag) {
  const uint8_t asc = tag ^ sortkey::kDescendingMask;
  return asc == sortkey::kTagNull || asc == sortkey::kTagNumber || asc == sortkey::kTagText ||
         asc == sortkey::kTagBlob;
}

// Bytes taken by the field starting at `at` (the tag included), or -1 when it runs past the key.
int64_t fieldLength(const uint8_t* at, int64_t left) {
  const uint8_t mask = tagIsDescending(at[0]) ? sortkey::kDescendingMask : 0;
  switch (at[0] ^ mask) {
    case sortkey::kTagNull:
      return 1;
    case sortkey::kTagNumber:
      if (left < sortkey::kExactBytes) return -1;
      return (at[1 + sortkey::kDoubleBytes] ^ mask) == sortkey::kExactEnd ? sortkey::kExactBytes
                                                                         : sortkey::kInexactBytes;
    case sortkey::kTagText:
    case sortkey::kTagBlob:
      for (int64_t i = 1; i + 1 < left; ++i) {
        if ((at[i] ^ mask) != sortkey::kEscapeByte) continue;
        if ((at[i + 1] ^ mask) == sortkey::kTerminatorEnd) return i + 2;
        ++i;  // an escaped zero
      }
      return -1;
    default:
      return -1;
  }
}

// The key carries each field's sort order in its tag, so the tree needs no index description to
// rebuild its records: the orders are read off the key into `flags` (one byte per field).
void sortOrdersFromTags(const uint8_t* key, int32_t nKey, uint8_t* flags, KeyInfo* keyInfo) {
  std::memset(keyInfo, 0, sizeof *keyInfo);
  int fields = 0;
  constexpr int kMaxFields = 0xFFFF;  // the width of KeyInfo's field counts
  for (int64_t at = 0; at < nKey && fields < kMaxFields;) {
    flags[fields++] = tagIsDescending(key[at]) ? KEYINFO_ORDER_DESC : 0;
    const int64_t used = fieldLength(key + at, nKey - at);
    if (used < 0) break;  // the decoder reports the malformed field
    at += used;
  }
  keyInfo->nKeyField = static_cast<u16>(fields);
  keyInfo->nAllField = static_cast<u16>(fields);
  keyInfo->aSortFlags = flags;
}

// Compares a record with the one the sort key gives back.
int recordEqualsKeyRecord(const uint8_t* key, int32_t nKey, const uint8_t* rec, int32_t nRec, int* equal) {
  if (nKey < 1) return SQLITE_CORRUPT;
  auto* flags = static_cast<uint8_t*>(sqlite3_malloc64(static_cast<uint64_t>(nKey)));
  if (flags == nullptr) return SQLITE_NOMEM;
  KeyInfo keyInfo;
  sortOrdersFromTags(key, nKey, flags, &keyInfo);
  unsigned char* rebuilt = nullptr;
  int capacity = 0, length = 0;
  int rc = recordFromSortKeyBufferColl(key, nKey, &keyInfo, &rebuilt, &capacity, &length);
  if (rc == SQLITE_OK) rc = diffRecordsEqualFieldwise(rebuilt, length, rec, nRec, equal);
  sqlite3_free(rebuilt);
  sqlite3_free(flags);
  return rc;
}

}  // namespace

int diffRecordsEqualFieldwise(const uint8_t* a, int32_t nA, const uint8_t* b, int32_t nB, int* equal) {
  if (nA < 1 || nB < 1) return SQLITE_CORRUPT;
  // Identical bytes parse alike, so one check decides both and their fields are equal.
  int rc = SQLITE_OK;
  if (identicalValues(a, nA, b, nB, &rc)) {
    if (rc == SQLITE_OK) *equal = 1;
    return rc;
  }
  VaskmereParsedRecord ra, rb;
  rc = vaskmereParseRecordStrict(a, nA, &ra);
  if (rc != SQLITE_OK) return rc;
  rc = vaskmereParseRecordStrict(b, nB, &rb);
  if (rc != SQLITE_OK) return rc;
  if (ra.nField != rb.nField) {
    *equal = 0;
    return SQLITE_OK;
  }
  for (int i = 0; i < ra.nField; ++i) {
    if (!fieldsEqual(a + ra.aOffset[i], ra.aSerialType[i], b + rb.aOffset[i], rb.aSerialType[i])) {
      *equal = 0;
      return SQLITE_OK;
    }
  }
  *equal = 1;
  return SQLITE_OK;
}

int prollyValuesEqual(const uint8_t* key, int32_t nKey, uint8_t keyFlags, const uint8_t* a, int32_t nA,
                      const uint8_t* b, int32_t nB, int* equal) {
  if (nA < 1 && nB < 1) {
    *equal = 1;
    return SQLITE_OK;
  }
  if (nA < 1 || nB < 1) {
    if (keyFlags & prolly::kKeyKindInt) return SQLITE_CORRUPT;
    return nA < 1 ? recordEqualsKeyRecord(key, nKey, b, nB, equal) : recordEqualsKeyRecord(key, nKey, a, nA, equal);
  }
  return diffRecordsEqualFieldwise(a, nA, b, nB, equal);
}

int prollyValuesSame(const uint8_t* key, int32_t nKey, uint8_t keyFlags, const uint8_t* a, int32_t nA,
                     const uint8_t* b, int32_t nB, int* same) {
  *same = 0;
  int equal = 0;
  const int rc = prollyValuesEqual(key, nKey, keyFlags, a, nA, b, nB, &equal);
  if (rc == SQLITE_NOMEM) return rc;
  if (rc == SQLITE_OK) *same = equal;
  return SQLITE_OK;
}
