/*
 * Converts a JSON number's text with strtod: 1e999 overflows to infinity and gives nullopt, as
 * does a value that is no number.
 */
#include "app/account_sync/json_number.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace pallimer {

std::optional<double> finiteNumber(const document::JSONValue& value) {
  const auto* number = value.as<document::JSONNumber>();
  if (number == nullptr) return std::nullopt;
  const double result = std::strtod(std::string(number->text).c_str(), nullptr);
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

}  // namespace pallimer
