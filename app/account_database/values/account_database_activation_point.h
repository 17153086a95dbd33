// The fixed points of an activation at which the coordinator calls its activation hook, in the
// order an activation passes them. The hook exists for tests that fail an activation at one point;
// the product never sets it.
#pragma once

#include <functional>

namespace pallimer {

enum class AccountDatabaseActivationPoint {
  afterClone,   // the account's database is in staging (cloned or copied from a cache), not yet validated
  afterImport,  // this device's notes are imported into staging, not yet validated again
  afterSwitch,  // the registry switched, the note store reopened and the activation is formed
  beforePush,   // the synchronisation is about to push the activated database
};

// Called on the coordinator's executor, so it must be safe on any thread; a throw fails the
// activation at that point with the thrown error.
using AccountDatabaseActivationHook = std::function<void(AccountDatabaseActivationPoint)>;

}  // namespace pallimer
