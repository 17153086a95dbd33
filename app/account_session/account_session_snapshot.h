// The session's published state: its status, the account it refers to, the API session's expiry
// and what is known of the account's profile. Values, compared field by field (the summary's
// platforms as a set).
#pragma once

#include <optional>
#include <ostream>
#include <set>

#include "app/account_client/account_profile.h"
#include "app/announcements/announcement_platform.h"
#include "app/library_backup/account_key.h"
#include "app/library_backup/library_date.h"

namespace pallimer {

enum class AccountSessionStatus {
  signedOut,
  signingIn,
  restoring,
  signedIn,
  temporarilyUnavailable,
  deletionInProgress,
  deletionCompleted,
};

struct AccountProfileSummary {
  AccountProfileSummary() = default;
  // The profile's devices counted, its flags copied, its platforms mapped by their text values to
  // the announcement platforms of the same name (others dropped).
  explicit AccountProfileSummary(const AccountProfile& profile);

  int deviceCount = 0;  // this device included
  bool experimentalMCPAvailable = false;
  std::set<AnnouncementPlatform> registeredPlatforms;
  bool platformsComplete = false;
  friend bool operator==(const AccountProfileSummary&, const AccountProfileSummary&) = default;
};

struct AccountSessionSnapshot {
  AccountSessionStatus status = AccountSessionStatus::signedOut;
  std::optional<AccountKey> account;
  std::optional<LibraryDate> expiresAt;
  std::optional<AccountProfileSummary> profileSummary;

  // Signed out: no account, no expiry, no summary.
  static AccountSessionSnapshot signedOut() { return {}; }
  friend bool operator==(const AccountSessionSnapshot&, const AccountSessionSnapshot&) = default;
};

// For test failures.
void PrintTo(AccountSessionStatus status, std::ostream* out);
void PrintTo(const AccountSessionSnapshot& snapshot, std::ostream* out);

}  // namespace pallimer
