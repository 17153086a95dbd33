// Records written from short value lists, for the merge tests: integers, reals, texts and NULLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using CellValue = std::optional<std::variant<int64_t, double, std::string>>;

// The record of the values, as the SQL engine would store them.
std::vector<uint8_t> recordOf(const std::vector<CellValue>& values);

// The values of a record (integers, reals, texts, NULL), for comparisons in tests.
std::vector<CellValue> valuesOf(const uint8_t* record, int32_t length);
inline std::vector<CellValue> valuesOf(const std::vector<uint8_t>& record) {
  return valuesOf(record.data(), static_cast<int32_t>(record.size()));
}
