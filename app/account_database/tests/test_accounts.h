// The accounts this folder's tests sign in with.
#pragma once

#include "app/library_backup/account_key.h"

namespace pallimer::testing {

inline const AccountKey kAlice{"test-environment", "alice"};
inline const AccountKey kBob{"test-environment", "bob"};

}  // namespace pallimer::testing
