// The route the fake sync service hands out first: where the account a test signs in syncs.
#pragma once

namespace pallimer::testing {

inline constexpr const char* kFirstSyncRoute = "route-1";

}  // namespace pallimer::testing
