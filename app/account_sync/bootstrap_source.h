// Which database a bootstrap publishes as the account's first: an empty one, or this device's
// anonymous local library.
#pragma once

#include <string_view>

namespace pallimer {

enum class BootstrapSource { emptyDatabase, anonymousLocalDatabase };

// "empty_database" or "anonymous_local_database", as the provisioning service reads it.
std::string_view bootstrapSourceWireValue(BootstrapSource source);

}  // namespace pallimer
