// When two stored values of one key count as the same: the rule that decides whether a diff reports
// a key as modified and whether a three-way merge sees a side as changed.
//
// Values are SQLite records compared field by field, so re-encoding a value (an integer stored in a
// wider or narrower serial type) is no change, while an integer and an equal REAL differ. An index
// entry stores no value when its sort key gives the record back, and the whole record when it does
// not (a REAL with an integral value, folded text); when one side of a key has a value and the other
// has none, the missing record is rebuilt from the key and the records are compared.
#pragma once

#include <cstdint>
#include <cstring>

#include "record/record_parse_strict.h"
#include "sqlite3.h"

// Identical non-empty bytes, what a diff mostly compares (the unchanged neighbours of a change),
// decided inline: true when the values are such, with *rc SQLITE_OK when they are a record (so
// equal) and the check's code when not; false leaves the values to the rules below.
inline bool identicalValues(const uint8_t* a, int32_t nA, const uint8_t* b, int32_t nB, int* rc) {
  if (nA < 1 || nA != nB || std::memcmp(a, b, static_cast<size_t>(nA)) != 0) return false;
  *rc = vaskmereCheckRecordStrict(a, nA);
  return true;
}

// Compares two records field by field; identical bytes are checked once, as one record. SQLITE_CORRUPT for a
// record shorter than one byte, else the strict parser's code; *equal is written only on SQLITE_OK.
int diffRecordsEqualFieldwise(const uint8_t* a, int32_t nA, const uint8_t* b, int32_t nB, int* equal);

// Compares the values of one key in two trees (empty values have length 0). Identical bytes must
// still parse as records. One
// empty value against a non-empty one is compared with the record rebuilt from the key; a tree of
// integer keys has no such records, so that is SQLITE_CORRUPT there. Parser codes and SQLITE_NOMEM
// are returned as they are.
int prollyValuesEqual(const uint8_t* key, int32_t nKey, uint8_t keyFlags, const uint8_t* a, int32_t nA,
                      const uint8_t* b, int32_t nB, int* equal);

// The same rule where a value that cannot be read only means "different" (*same = 0): SQLITE_OK,
// or SQLITE_NOMEM when memory ran out.
int prollyValuesSame(const uint8_t* key, int32_t nKey, uint8_t keyFlags, const uint8_t* a, int32_t nA,
                     const uint8_t* b, int32_t nB, int* same);
