// The account registry file "registry-v1.json": one JSON object, written compact with the keys of
// every object in ascending order, "/" escaped as "\/", absent optional values left out with
// their key and arrays always written. In key order:
//
//   snapshot  accounts [record], active_account key?, anonymous_database_path, format_version,
//             generation (unsigned 64-bit), pending_deletions [key], pending_switch journal?,
//             retired_anonymous_database_paths [string]
//   record    bootstrap?, database_path, key, local_id, local_state ("ready" | "dirty_unsynced"),
//             needs_import?, pending_push_commit?, remote_head?, retained_database_paths [string],
//             route?
//   bootstrap catalog_generation?, intended_commit, reservation_id?, source_database_path
//   journal   candidate_database_path, from_account?, id (UUID, upper case), intended_commit?,
//             preserves_dirty_cache?, source_database_path, target_needs_import?, to_account?
//   key       backend_environment_id, user_id          route  account, catalog_generation, route_id
//
// Reading: every snapshot key may be missing or null and then takes its default (format 1,
// "notes.vaskmere", empty arrays, no active account or journal, generation 0); in records,
// bootstrap states and journals a key without "?" above is required, also
// "retained_database_paths". Unknown keys are ignored; a value of the wrong kind or out of range
// (a negative or fractional generation) refuses the whole file. The UUID reads in either case.
// Whether the format version is supported is the validation's question, not the reader's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/account_state/account_registry_snapshot.h"

namespace pallimer {

std::string encodeRegistry(const AccountRegistrySnapshot& snapshot);
// Nothing when the text is not a registry of the form above.
std::optional<AccountRegistrySnapshot> decodeRegistry(std::string_view json);

}  // namespace pallimer
