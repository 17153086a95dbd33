// Whole numbers of stored JSON records, read exactly from the number's source text: a fraction,
// an exponent or a value outside the type's range is no integer of that type.
#pragma once

#include <cstdint>
#include <optional>

#include "document/json_value.h"

namespace pallimer {

std::optional<std::int64_t> signedInteger(const document::JSONValue& value);
std::optional<std::uint64_t> unsignedInteger(const document::JSONValue& value);

}  // namespace pallimer
