// The content of a library folder's account registry file: which database is active, where each
// account's database lies, the journal of a switch in progress, the accounts marked deleted and
// the generation of the active database. Plain values with field-by-field equality; the registry
// recognises a journal handed back to it by that equality. The JSON form is in
// account_registry_codec.h, the rules a snapshot must satisfy in registry_validation.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/library_backup/account_key.h"
#include "app/library_backup/account_route.h"
#include "document/uuid.h"

namespace pallimer {

// "ready", or "dirty_unsynced" while the account's database may hold changes not yet synchronised.
enum class AccountLocalState { ready, dirtyUnsynced };

std::string_view rawValue(AccountLocalState state);
// Nothing for any other text (letter case counts).
std::optional<AccountLocalState> accountLocalState(std::string_view raw);

// The first publication of a local library into an account, while it is under way.
struct AccountBootstrapState {
  std::string intendedCommit;  // never empty
  std::string sourceDatabasePath;
  std::optional<std::string> reservationID;  // the sync service's reservation; never its secret
  std::optional<std::int64_t> catalogGeneration;

  bool operator==(const AccountBootstrapState&) const = default;
};

// A database switch that has begun and is neither finished nor abandoned.
struct AccountSwitchJournal {
  document::Uuid id;
  std::optional<AccountKey> fromAccount;  // absent: the anonymous database was active
  std::optional<AccountKey> toAccount;    // absent: the anonymous database becomes active
  std::string sourceDatabasePath;
  std::string candidateDatabasePath;
  std::optional<std::string> intendedCommit;  // present when the switch publishes the anonymous library
  std::optional<bool> targetNeedsImport;      // absent counts as false
  std::optional<bool> preservesDirtyCache;    // absent counts as false

  bool operator==(const AccountSwitchJournal&) const = default;
};

struct AccountRecord {
  AccountKey key;
  std::string localID;  // a UUID, lower case when the registry makes it; names "accounts/<localID>"
  std::string databasePath;
  std::optional<AccountRoute> route;
  AccountLocalState localState = AccountLocalState::ready;
  std::vector<std::string> retainedDatabasePaths;  // oldest first
  std::optional<AccountBootstrapState> bootstrap;
  std::optional<std::string> pendingPushCommit;
  std::optional<bool> needsImport;
  std::optional<std::string> remoteHead;

  bool operator==(const AccountRecord&) const = default;
};

struct AccountRegistrySnapshot {
  static constexpr std::int64_t kFormatVersion = 1;

  std::int64_t formatVersion = kFormatVersion;
  std::string anonymousDatabasePath = "notes.vaskmere";
  std::vector<std::string> retiredAnonymousDatabasePaths;  // oldest first
  std::optional<AccountKey> activeAccount;                 // absent: the anonymous database is active
  std::vector<AccountRecord> accounts;                     // in the order they were created
  std::optional<AccountSwitchJournal> pendingSwitch;
  std::vector<AccountKey> pendingDeletions;
  std::uint64_t generation = 0;  // raised only by a finished or reverted switch

  bool operator==(const AccountRegistrySnapshot&) const = default;

  // The active account's database path, or the anonymous one when no account is active or the
  // active account has no record.
  const std::string& activeDatabasePath() const;
  // The first record of the account, or nothing.
  const AccountRecord* record(const AccountKey& account) const;
  AccountRecord* record(const AccountKey& account);
};

}  // namespace pallimer
