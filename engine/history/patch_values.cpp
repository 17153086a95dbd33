/*
 * Reads column values out of stored records, writes them as SQL literals and compares them.
 * patchRecordParse parses a record once, and patchGetValue then takes single fields from that
 * parse for patchAppendValue and patchValuesEqual to use. A field that cannot be read becomes NULL
 * and raises no error.
 */
#include "history/patch_values.h"

#include <cmath>
#include <cstring>

namespace {

void appendHex(sqlite3_str* text, const uint8_t* bytes, int32_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < length; ++i) {
    const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0xf]};
    sqlite3_str_append(text, pair, 2);
  }
}

void appendText(sqlite3_str* text, const uint8_t* bytes, int32_t length) {
  // SQL text ends at a zero byte, so such a value is written in hex: the bytes 61 00 62 become
  // CAST(X'610062' AS TEXT).
  if (length > 0 && std::memchr(bytes, 0, static_cast<size_t>(length)) != nullptr) {
    sqlite3_str_appendall(text, "CAST(X'");
    appendHex(text, bytes, length);
    sqlite3_str_appendall(text, "' AS TEXT)");
    return;
  }
  sqlite3_str_appendchar(text, 1, '\'');
  const auto* at = reinterpret_cast<const char*>(bytes);
  // i runs up to length itself so that the last piece is written too. The text it's is written as
  // the pieces it and s with two quotes between them.
  for (int32_t start = 0, i = 0; i <= length; ++i) {
    if (i == length || at[i] == '\'') {
      sqlite3_str_append(text, at + start, i - start);
      if (i < length) sqlite3_str_append(text, "''", 2);
      start = i + 1;
    }
  }
  sqlite3_str_appendchar(text, 1, '\'');
}

}  // namespace

void patchRecordParse(PatchRecord* row, const uint8_t* record, int32_t length, int64_t integerKey,
                      VaskmereParsedRecord* parsed) {
  row->record = record;
  row->length = length;
  row->integerKey = integerKey;
  row->parsed = parsed;
  // Reset first, so that an empty record does not show the fields of the one parsed before into
  // the same struct.
  parsed->nField = 0;
  if (record != nullptr && length > 0) vaskmereParseRecordStrict(record, length, parsed);
}

RecordValue patchGetValue(const VaskmereColInfo& columns, const PatchRecord& row, int32_t column) {
  RecordValue value{kRecordNull, 0, 0, nullptr, 0};
  // Tested before the record, since SQLite stores NULL in the record for a rowid alias and keeps
  // the value in the key.
  if (column == columns.rowidAlias) {
    value.type = kRecordInteger;
    value.integer = row.integerKey;
    return value;
  }
  if (row.parsed == nullptr || row.parsed->nField == 0) return value;
  const int32_t field = columns.fields != nullptr ? columns.fields[column] : column;
  if (serialValueFromRecordField(row.record, static_cast<uint32_t>(row.length), *row.parsed, field, &value) !=
          SQLITE_OK ||
      value.type < kRecordInteger || value.type > kRecordBlob) {
    // The whole value is reset, so nothing half filled by the failed read gets out.
    value = RecordValue{kRecordNull, 0, 0, nullptr, 0};
  }
  return value;
}

void patchAppendValue(sqlite3_str* text, const RecordValue& value) {
  switch (value.type) {
    case kRecordInteger:
      sqlite3_str_appendf(text, "%lld", static_cast<long long>(value.integer));
      return;
    case kRecordReal:
      if (std::isnan(value.real)) {
        sqlite3_str_appendall(text, "NULL");
      } else if (value.real == 0 && std::signbit(value.real)) {
        sqlite3_str_appendall(text, "-0.0");  // the SQL engine's printf drops the sign of a zero
      } else if (std::isinf(value.real)) {
        // SQL has no literal for infinity; 9.0e999 is beyond the range of a double and is read as
        // infinity.
        sqlite3_str_appendall(text, value.real > 0 ? "9.0e999" : "-9.0e999");
      } else {
        // The "!" flag lifts SQLite's limit of 16 significant digits and keeps a decimal point, so
        // 1.0 is written "1.0" and reads back as a real, not an integer.
        sqlite3_str_appendf(text, "%!.17g", value.real);
      }
      return;
    case kRecordText:
      appendText(text, value.data, value.length);
      return;
    case kRecordBlob:
      sqlite3_str_appendall(text, "X'");
      appendHex(text, value.data, value.length);
      sqlite3_str_appendchar(text, 1, '\'');
      return;
    default:
      sqlite3_str_appendall(text, "NULL");
  }
}

bool patchValuesEqual(const RecordValue& a, const RecordValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case kRecordInteger:
      return a.integer == b.integer;
    case kRecordReal:
      return a.real == b.real;
    case kRecordText:
    case kRecordBlob:
      // Empty values are equal without a memcmp call, which must not be given a null pointer even
      // for zero bytes.
      return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0);
    default:
      // Two NULLs count as equal here, unlike in an SQL comparison.
      return true;
  }
}
