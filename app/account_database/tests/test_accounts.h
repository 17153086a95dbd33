// The accounts this folder's tests sign in with.
#pragma once

#include "app/library_backup/account_key.h"
#include "app/library_backup/account_route.h"

namespace pallimer::testing {

inline const AccountKey kAlice{"test-environment", "alice"};
inline const AccountKey kBob{"test-environment", "bob"};
// Alice's route at the catalog generation most of these tests start from.
inline const AccountRoute kAliceRoute{kAlice, "route-alice", 3};

}  // namespace pallimer::testing
