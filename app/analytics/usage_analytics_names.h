// The names that the usage analytics client reserves on its wire: errors travel as a signal under
// the error signal name, with the error's code under the error id key among its parameters.
#pragma once

#include <string_view>

namespace pallimer {

inline constexpr std::string_view kAnalyticsErrorSignalName = "Error.reported";
inline constexpr std::string_view kAnalyticsErrorIDKey = "errorID";

}  // namespace pallimer
