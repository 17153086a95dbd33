/*
 * Converts lists of optional values into encoded records and back, so that tests can write and
 * compare rows as plain values. recordOf turns each cell into a typed value and hands the array to
 * the record builder, with an empty optional becoming NULL. valuesOf goes the other way through
 * the strict parser; a record it rejects gives an empty list, and blobs come back as strings just
 * like texts.
 */
#include "record_values.h"

#include "record/record_build.h"
#include "record/record_parse_strict.h"
#include "sqlite3.h"

std::vector<uint8_t> recordOf(const std::vector<CellValue>& values) {
  std::vector<RecordValue> typed;
  for (const CellValue& value : values) {
    RecordValue v{kRecordNull, 0, 0, nullptr, 0};
    if (value) {
      if (const auto* i = std::get_if<int64_t>(&*value)) {
        v = RecordValue{kRecordInteger, *i, 0, nullptr, 0};
      } else if (const auto* d = std::get_if<double>(&*value)) {
        v = RecordValue{kRecordReal, 0, *d, nullptr, 0};
      } else {
        const std::string& s = std::get<std::string>(*value);
        // Points into the caller's string without copying, so `values` has to stay alive until the
        // build call returns.
        v = RecordValue{kRecordText, 0, 0, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size())};
      }
    }
    typed.push_back(v);
  }
  int32_t length = 0;
  uint8_t* record = vaskmereBuildRecord(typed.data(), static_cast<int32_t>(typed.size()), &length);
  std::vector<uint8_t> out(record, record + length);
  sqlite3_free(record);
  return out;
}

std::vector<CellValue> valuesOf(const uint8_t* record, int32_t length) {
  VaskmereParsedRecord parsed;
  std::vector<CellValue> out;
  if (vaskmereParseRecordStrict(record, length, &parsed) != SQLITE_OK) return out;
  for (int i = 0; i < parsed.nField; i++) {
    RecordValue v{};
    serialValueFromRecordField(record, static_cast<uint32_t>(length), parsed, i, &v);
    if (v.type == kRecordInteger) {
      out.emplace_back(v.integer);
    } else if (v.type == kRecordReal) {
      out.emplace_back(v.real);
    } else if (v.type == kRecordText || v.type == kRecordBlob) {
      out.emplace_back(std::string(reinterpret_cast<const char*>(v.data), static_cast<size_t>(v.length)));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}
