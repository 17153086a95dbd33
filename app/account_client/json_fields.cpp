/*
 * Reads one typed member out of a parsed JSON object, folding a missing key and a value of another
 * type into the same empty result, so a decoder needs a single test per member.
 */
#include "app/account_client/json_fields.h"

#include <charconv>

namespace pallimer::json {

std::optional<std::string_view> text(const document::JSONObject &object, std::string_view key) {
    const document::JSONValue *value = object.find(key);
    const auto *string = value ? value->as<std::string_view>() : nullptr;
    if (string == nullptr) return std::nullopt;
    return *string;
}

std::optional<std::int64_t> integer(const document::JSONObject &object, std::string_view key) {
    const document::JSONValue *value = object.find(key);
    const auto *number = value ? value->as<document::JSONNumber>() : nullptr;
    if (number == nullptr) return std::nullopt;
    std::int64_t result = 0;
    const char *end = number->text.data() + number->text.size();
    // from_chars stops at the first character it cannot use: for 1.5 it reads 1 and stops at the
    // dot, so the comparison with end is what refuses the number.
    const auto [stop, error] = std::from_chars(number->text.data(), end, result);
    if (error != std::errc() || stop != end) return std::nullopt;  // a fraction, an exponent, out of range
    return result;
}

} // namespace pallimer::json
