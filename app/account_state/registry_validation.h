// The rules every registry snapshot passes when it is read and before it is written, so that a
// damaged or hand-edited file is refused instead of obeyed. They run in a fixed order and the
// first that fails decides the error:
//   1 the format version is 1 (unsupportedVersion, before anything else)
//   2-4 no two records share a key, a localID or a database path
//   5 the active account has a record
//   6 no path occurs twice in the path list (each record's database path then its retained paths,
//     then the retired anonymous paths)
//   7-9 the anonymous database path is contained, is an anonymous path and is not in that list
//   10 each retired anonymous path is contained and an anonymous path
//   11 per record: a valid key; a UUID localID; its route's account is its key; its database path
//     is not the anonymous one; its database and retained paths are contained and lie in its own
//     account folder or the staging area (unsafePath); a bootstrap's source is contained and its
//     commit not empty; a remote head and a pending push commit are commit hashes
//   12 a pending switch starts from the active account and the active database, its target has a
//     record, its paths are contained, and it leads to the anonymous database (no target) or to
//     the target's database or a staging path that no other account owns
// Failures are invalidRegistry unless said otherwise; containment failures pass on as reported.
// Validation reads the disk (one lstat per existing path component) and changes nothing.
#pragma once

#include "app/account_state/account_registry_snapshot.h"
#include "app/account_state/registry_layout.h"

namespace pallimer {

void validateRegistry(const AccountRegistrySnapshot& snapshot, const RegistryLayout& layout);

}  // namespace pallimer
