// A JSON number read as a double from its source text; out-of-range values read as infinities and
// are refused with the other non-finite ones.
#pragma once

#include <optional>

#include "document/json_value.h"

namespace pallimer {

std::optional<double> finiteNumber(const document::JSONValue& value);

}  // namespace pallimer
