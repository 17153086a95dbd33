/*
 * Merges three versions of a record field by field, and tests schema rows against a list of names.
 * The merge parses each input into a Side, picks a source for each column while adding up sizes,
 * then allocates the output once and writes header and body together. The picked fields point into
 * the input records, so those must stay alive until the copy is done.
 */
#include "merge/cell_merge.h"

#include <algorithm>
#include <cstring>

#include "record/record_build.h"
#include "record/record_format.h"
#include "sqlite3.h"

namespace {

// The merged length is returned as an int32_t, so a larger total would not fit.
constexpr uint64_t kMaxRecordBytes = 0x7fffffff;

// The parsed fields of one side, freed with the side.
struct Side {
  const uint8_t* record = nullptr;
  RecordField* fields = nullptr;
  int32_t count = 0;

  ~Side() { sqlite3_free(fields); }
  // SQLITE_OK; SQLITE_CORRUPT for a malformed record; SQLITE_NOMEM when a well-formed one could not
  // be parsed (the parser reports both as -1).
  int parse(const uint8_t* bytes, int32_t length) {
    record = bytes;
    if (parseRecordFields(bytes, length, &fields, &count) >= 0) return SQLITE_OK;
    return wellFormed(bytes, length) ? SQLITE_NOMEM : SQLITE_CORRUPT;
  }
  static bool wellFormed(const uint8_t* bytes, int32_t length) {
    record::HeaderWalk walk;
    if (!walk.begin(bytes, static_cast<uint64_t>(length))) return false;
    record::Field field{};
    int more = 0;
    while ((more = walk.next(&field)) == 1) {
    }
    return more == 0;
  }
  const RecordField& field(int32_t i) const { return i < count ? fields[i] : kNullRecordField; }
};

// A field's offset counts from the start of its own record, so the record pointer has to travel
// with it.
struct Chosen {
  const uint8_t* record;
  RecordField field;
};

bool sameField(const Side& a, const Side& b, int32_t i) {
  // fieldEquals returns 0 for equal fields, like a comparison function.
  return fieldEquals(a.record, a.field(i), b.record, b.field(i)) == 0;
}

}  // namespace

int tryCellMerge(const uint8_t* base, int32_t baseLength, const uint8_t* ours, int32_t oursLength,
                 const uint8_t* theirs, int32_t theirsLength, uint8_t** merged, int32_t* mergedLength) {
  *merged = nullptr;
  *mergedLength = 0;
  Side b, o, t;
  int rc = b.parse(base, baseLength);
  if (rc == SQLITE_OK) rc = o.parse(ours, oursLength);
  if (rc == SQLITE_OK) rc = t.parse(theirs, theirsLength);
  // A malformed input is no error here: the row is reported as unmergeable through the null
  // *merged. Only running out of memory is passed on.
  if (rc != SQLITE_OK) return rc == SQLITE_NOMEM ? rc : SQLITE_OK;
  const int32_t n = std::max({b.count, o.count, t.count});
  if (n == 0) return SQLITE_OK;
  auto* chosen = static_cast<Chosen*>(sqlite3_malloc64(sizeof(Chosen) * static_cast<uint64_t>(n)));
  if (chosen == nullptr) return SQLITE_NOMEM;
  uint64_t typeBytes = 0;
  uint64_t bodyBytes = 0;
  for (int32_t i = 0; i < n; i++) {
    const Side* from = nullptr;
    // With base (5,'a',6), ours (5,'b',6) and theirs (5,'a',7), the middle column comes from ours
    // and the last from theirs, giving (5,'b',7). Had theirs held 'c' in the middle, no branch
    // would match and the row would be given up.
    if (sameField(t, b, i) || sameField(o, t, i)) {
      from = &o;
    } else if (sameField(o, b, i)) {
      from = &t;
    } else {
      sqlite3_free(chosen);
      return SQLITE_OK;
    }
    chosen[i] = Chosen{from->record, from->field(i)};
    typeBytes += static_cast<uint64_t>(record::varintLength(chosen[i].field.serialType));
    bodyBytes += chosen[i].field.length;
  }
  // The header size counts its own varint too: three one-byte types make a header of 4, and three
  // body bytes bring the total to 7.
  const uint64_t header = record::headerSize(typeBytes);
  const uint64_t total = header + bodyBytes;
  if (total > kMaxRecordBytes) {
    sqlite3_free(chosen);
    return SQLITE_TOOBIG;
  }
  auto* out = static_cast<uint8_t*>(sqlite3_malloc64(total));
  if (out == nullptr) {
    sqlite3_free(chosen);
    return SQLITE_NOMEM;
  }
  uint8_t* typeAt = out + record::putVarint(out, header);
  uint8_t* bodyAt = out + header;
  for (int32_t i = 0; i < n; i++) {
    typeAt += record::putVarint(typeAt, chosen[i].field.serialType);
    // A NULL field has no body bytes, and its offset may not belong to this record, so nothing is
    // copied for it.
    if (chosen[i].field.length > 0) std::memcpy(bodyAt, chosen[i].record + chosen[i].field.offset, chosen[i].field.length);
    bodyAt += chosen[i].field.length;
  }
  sqlite3_free(chosen);
  *merged = out;
  *mergedLength = static_cast<int32_t>(total);
  return SQLITE_OK;
}

namespace {

constexpr int32_t kNameField = 1;
constexpr int32_t kTableNameField = 2;

bool fieldNamesOne(const uint8_t* record, const RecordField& field, const char* const* names, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    if (names[i] == nullptr) continue;
    const size_t length = std::strlen(names[i]);
    // Text in a record has no terminator, so lengths must match before the bytes are compared;
    // this also keeps a name from matching a mere prefix.
    if (length == field.length && sqlite3_strnicmp(reinterpret_cast<const char*>(record + field.offset), names[i],
                                                   static_cast<int>(length)) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int catalogRowNamedInList(const char* const* names, int32_t count, const uint8_t* record, int32_t length) {
  if (names == nullptr || count < 1 || record == nullptr || length < 1) return 0;
  RecordField* fields = nullptr;
  int32_t fieldCount = 0;
  // Two fields guarantee that the name field exists; the table name field needs its own count
  // check below.
  if (parseRecordFields(record, length, &fields, &fieldCount) < 2) {
    sqlite3_free(fields);
    return 0;
  }
  bool named = fieldNamesOne(record, fields[kNameField], names, count) ||
               (fieldCount > kTableNameField && fieldNamesOne(record, fields[kTableNameField], names, count));
  sqlite3_free(fields);
  return named ? 1 : 0;
}
