/*
 * Turns the values gathered in KeyEqualities into the sorted, distinct keys at which one version
 * is read. keyProbesBuild resets the probes and picks a path: integer keys go through
 * buildIntKeys, other keys through prefixFields, which decides how many leading fields to cover,
 * and buildPrefixes. That one encodes each column's values apart, joins them in combine, then
 * sorts and removes duplicates. An inactive result means a full read, while an active one with no
 * keys means no rows, so the two must stay distinct.
 */
#include "history/key_probes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "btree/btree_ops.h"
#include "prolly/sort_key.h"
#include "prolly/sort_key_field.h"

namespace {

// Combinations of the values of the key's leading columns read at most, past the first column's
// own values: a wider cross product reads the version on a shorter prefix instead.
constexpr int64_t kMaxCombinations = 4096;

// The 64-bit integer equal to a numeric value, when there is one.
bool integralValue(sqlite3_value* value, int64_t* integer) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      *integer = sqlite3_value_int64(value);
      return true;
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      // Converting a double outside the int64 range is undefined, so the range is tested first;
      // written as a negated test, it also turns away NaN.
      if (!(real >= -sortkey::kTwoPow63 && real < sortkey::kTwoPow63)) return false;
      *integer = static_cast<int64_t>(real);
      // Converting back finds lost fractions: 3.0 gives 3 and matches, 3.5 gives 3 and does not.
      return static_cast<double>(*integer) == real;
    }
    default:
      return false;
  }
}

int buildIntKeys(const KeyCandidates& candidates, KeyProbes* probes) {
  for (sqlite3_value* value : candidates.values) {
    int64_t integer = 0;
    if (!integralValue(value, &integer)) continue;  // no rowid equals it
    const int rc = probes->ints.push(integer);
    if (rc != SQLITE_OK) return rc;
  }
  // unique drops only neighbouring duplicates, so the sort has to come first: 3, 1 and 3.0 become
  // 1, 3.
  std::sort(probes->ints.begin(), probes->ints.end());
  probes->ints.truncate(
      static_cast<int32_t>(std::unique(probes->ints.begin(), probes->ints.end()) - probes->ints.begin()));
  return SQLITE_OK;
}

// Whether the key field can be read at the values of the condition on its column.
const KeyCandidates* usableCandidates(const KeyEqualities& equalities, const VersionKeyField& field) {
  if (field.declared < 0 || field.collation == kVersionKeyUnknownCollation) return nullptr;
  const KeyCandidates* candidates = equalities.find(field.declared);
  if (candidates == nullptr || candidates->rowidsOnly) return nullptr;
  // Without numeric affinity the column may store the text '12', which can equal the number 12 but
  // has a different key; probing for the number alone would miss that row.
  if (candidates->numeric && !field.numericAffinity) return nullptr;
  return candidates;
}

// How many leading key fields the keys cover.
int32_t prefixFields(const KeyEqualities& equalities, const VersionKey& key) {
  int64_t combinations = 1;
  int32_t fields = 0;
  for (; fields < key.fieldCount; ++fields) {
    const KeyCandidates* candidates = usableCandidates(equalities, key.fields[fields]);
    if (candidates == nullptr) break;
    // The first field is exempt from the limit. Counts of 100, 40 and 2 give 100, then 4000, and
    // stop before 8000, so two fields are covered; 5000 values in the first field stand alone,
    // since even one value in the next exceeds the limit.
    if (fields > 0 && combinations * candidates->values.size() > kMaxCombinations) break;
    // A column without values counts as 1 here; combine multiplies by its real count of 0 and so
    // makes no prefix.
    combinations *= std::max<int64_t>(candidates->values.size(), 1);
  }
  return fields;
}

// The sort-key fields of each value of one column, one after another in `bytes`.
class EncodedColumn {
 public:
  int encode(sqlite3* db, const KeyCandidates& candidates, const VersionKeyField& field);
  int32_t count() const { return fields_.size(); }
  const KeyProbe& field(int32_t i) const { return fields_[i]; }
  const uint8_t* bytes() const { return bytes_.begin(); }

 private:
  SqliteArray<KeyProbe> fields_;
  SqliteArray<uint8_t> bytes_;
};

int EncodedColumn::encode(sqlite3* db, const KeyCandidates& candidates, const VersionKeyField& field) {
  KeyInfo* keyInfo = sqlite3KeyInfoAlloc(db, 1, 0);
  if (keyInfo == nullptr) return SQLITE_NOMEM;
  // For other collations aColl[0] stays null, which SQLite takes as BINARY. Collation and sort
  // direction must be those of the stored key, or the encoded bytes would not match it.
  if (field.collation == sortkey::kCollNocase) keyInfo->aColl[0] = sqlite3FindCollSeq(db, SQLITE_UTF8, "NOCASE", 0);
  if (field.collation == sortkey::kCollRtrim) keyInfo->aColl[0] = sqlite3FindCollSeq(db, SQLITE_UTF8, "RTRIM", 0);
  keyInfo->aSortFlags[0] = field.descending ? KEYINFO_ORDER_DESC : 0;
  int rc = SQLITE_OK;
  for (sqlite3_value* value : candidates.values) {
    // A first pass without a buffer measures the field; the second, below, writes it once the room
    // is reserved.
    const int length = sortKeyEncodeMemArray(value, 1, 1, keyInfo, nullptr);
    if (length < 0) {
      rc = length == -2 ? SQLITE_TOOBIG : SQLITE_ERROR;
      break;
    }
    const int32_t offset = bytes_.size();
    // Subtracting from the maximum avoids the int32 overflow that offset + length could cause.
    if (length > SqliteArray<uint8_t>::kMaxItems - offset) {
      rc = SQLITE_TOOBIG;
      break;
    }
    if ((rc = bytes_.reserveForAppend(offset + length)) != SQLITE_OK) break;
    sortKeyEncodeMemArray(value, 1, 1, keyInfo, bytes_.begin() + offset);
    // The bytes were written straight into reserved space, so the size is set here; the next value
    // takes its offset from it.
    bytes_.truncate(offset + length);
    if ((rc = fields_.push(KeyProbe{offset, length})) != SQLITE_OK) break;
  }
  sqlite3KeyInfoUnref(keyInfo);
  return rc;
}

bool prefixLess(const KeyProbes& probes, const KeyProbe& a, const KeyProbe& b) {
  const int order = std::memcmp(probes.bytes.begin() + a.offset, probes.bytes.begin() + b.offset,
                                static_cast<size_t>(std::min(a.length, b.length)));
  // When one prefix begins with the other, the shorter sorts first, as in plain byte order.
  return order != 0 ? order < 0 : a.length < b.length;
}

bool prefixEqual(const KeyProbes& probes, const KeyProbe& a, const KeyProbe& b) {
  return a.length == b.length && std::memcmp(probes.bytes.begin() + a.offset, probes.bytes.begin() + b.offset,
                                             static_cast<size_t>(a.length)) == 0;
}

// Every combination of one value per column, one prefix each, the fields in key order.
int combine(const EncodedColumn* columns, int32_t fields, KeyProbes* probes) {
  // With several fields prefixFields has kept this product within kMaxCombinations. A count of 0
  // makes it 0, so the loop, and its division by the counts, does not run.
  int64_t total = 1;
  for (int32_t i = 0; i < fields; ++i) total *= columns[i].count();
  for (int64_t n = 0; n < total; ++n) {
    const int32_t offset = probes->bytes.size();
    // The column's value for combination n: digits of n in the mixed radix of the value counts,
    // the last column's the fastest.
    int64_t divisor = total;
    // With counts 2 and 3, total is 6. For n = 4 the divisor becomes 3, giving 4 / 3 % 2 = 1, then
    // 1, giving 4 % 3 = 1: the second value of both columns.
    for (int32_t i = 0; i < fields; ++i) {
      divisor /= columns[i].count();
      const KeyProbe& field = columns[i].field(static_cast<int32_t>((n / divisor) % columns[i].count()));
      const int32_t at = probes->bytes.size();
      if (field.length > SqliteArray<uint8_t>::kMaxItems - at) return SQLITE_TOOBIG;
      const int rc = probes->bytes.reserveForAppend(at + field.length);
      if (rc != SQLITE_OK) return rc;
      probes->bytes.truncate(at + field.length);
      std::memcpy(probes->bytes.begin() + at, columns[i].bytes() + field.offset, static_cast<size_t>(field.length));
    }
    const int rc = probes->prefixes.push(KeyProbe{offset, probes->bytes.size() - offset});
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int buildPrefixes(sqlite3* db, const KeyEqualities& equalities, const VersionKey& key, int32_t fields,
                  KeyProbes* probes) {
  auto* columns = static_cast<EncodedColumn*>(sqlite3_malloc64(sizeof(EncodedColumn) * fields));
  if (columns == nullptr) return SQLITE_NOMEM;
  // All the objects are constructed before any encoding can fail, so the cleanup loop below may
  // destroy every one of them.
  for (int32_t i = 0; i < fields; ++i) new (&columns[i]) EncodedColumn();
  int rc = SQLITE_OK;
  for (int32_t i = 0; i < fields && rc == SQLITE_OK; ++i) {
    // find cannot return null here: prefixFields counted only fields with usable candidates.
    rc = columns[i].encode(db, *equalities.find(key.fields[i].declared), key.fields[i]);
  }
  if (rc == SQLITE_OK) rc = combine(columns, fields, probes);
  for (int32_t i = 0; i < fields; ++i) columns[i].~EncodedColumn();
  sqlite3_free(columns);
  if (rc != SQLITE_OK) return rc;
  KeyProbe* begin = probes->prefixes.begin();
  KeyProbe* end = probes->prefixes.end();
  // Only the offset and length pairs are moved. The bytes stay where they are, and those of
  // dropped duplicates simply go unreferenced.
  std::sort(begin, end, [&](const KeyProbe& a, const KeyProbe& b) { return prefixLess(*probes, a, b); });
  end = std::unique(begin, end, [&](const KeyProbe& a, const KeyProbe& b) { return prefixEqual(*probes, a, b); });
  probes->prefixes.truncate(static_cast<int32_t>(end - begin));
  return SQLITE_OK;
}

}  // namespace

int keyProbesBuild(sqlite3* db, const KeyEqualities& equalities, const VersionKey& key, bool intKeys,
                   KeyProbes* probes) {
  probes->active = false;
  probes->intKeys = intKeys;
  probes->ints.truncate(0);
  probes->prefixes.truncate(0);
  probes->bytes.truncate(0);
  if (!equalities.present()) return SQLITE_OK;
  if (intKeys) {
    const KeyCandidates* candidates = key.alias >= 0 ? equalities.find(key.alias) : nullptr;
    if (candidates == nullptr) return SQLITE_OK;
    // Set even if no value turns out to be integral: for a rowid compared with 2.5 the list stays
    // empty and the version gives no rows, instead of being read in full.
    probes->active = true;
    return buildIntKeys(*candidates, probes);
  }
  const int32_t fields = prefixFields(equalities, key);
  if (fields == 0) return SQLITE_OK;
  probes->active = true;
  return buildPrefixes(db, equalities, key, fields, probes);
}
