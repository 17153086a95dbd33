/*
 * Converts the local state to and from its file text and finds accounts by scanning the records in
 * order. The active path is looked up through record(), so both take the first of duplicate
 * records.
 */
#include "app/account_state/account_registry_snapshot.h"

#include <algorithm>
#include <utility>

namespace pallimer {

std::string_view rawValue(AccountLocalState state) {
  return state == AccountLocalState::ready ? "ready" : "dirty_unsynced";
}

std::optional<AccountLocalState> accountLocalState(std::string_view raw) {
  if (raw == "ready") return AccountLocalState::ready;
  if (raw == "dirty_unsynced") return AccountLocalState::dirtyUnsynced;
  return std::nullopt;
}

// The reference points into this snapshot and must not outlive it.
const std::string& AccountRegistrySnapshot::activeDatabasePath() const {
  if (!activeAccount) return anonymousDatabasePath;
  const AccountRecord* active = record(*activeAccount);
  return active != nullptr ? active->databasePath : anonymousDatabasePath;
}

const AccountRecord* AccountRegistrySnapshot::record(const AccountKey& account) const {
  const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const AccountRecord& r) { return r.key == account; });
  return found != accounts.end() ? &*found : nullptr;
}

AccountRecord* AccountRegistrySnapshot::record(const AccountKey& account) {
  // Casting const away is sound because this overload runs only on a snapshot that is not const.
  return const_cast<AccountRecord*>(std::as_const(*this).record(account));
}

}  // namespace pallimer
