/*
 * Reduces a full account profile to its published summary and prints statuses and snapshots,
 * leaving out optional fields that are not set.
 */
#include "app/account_session/account_session_snapshot.h"

namespace pallimer {

AccountProfileSummary::AccountProfileSummary(const AccountProfile& profile)
    : deviceCount(int(profile.devices.size())),
      experimentalMCPAvailable(profile.experimentalMCPAvailable),
      platformsComplete(profile.platformsComplete) {
  for (RegisteredDevicePlatform platform : profile.platforms) {
    // The set folds duplicates, so two devices on one platform give a deviceCount of 2 but one
    // entry here.
    if (const auto known = announcementPlatformFromRaw(rawValue(platform))) registeredPlatforms.insert(*known);
  }
}

void PrintTo(AccountSessionStatus status, std::ostream* out) {
  // Indexed by the enum's value, so the order must match AccountSessionStatus: signedIn is 3 and
  // picks kNames[3].
  static constexpr const char* kNames[] = {"signedOut",  "signingIn",          "restoring",        "signedIn",
                                           "temporarilyUnavailable", "deletionInProgress", "deletionCompleted"};
  *out << kNames[int(status)];
}

void PrintTo(const AccountSessionSnapshot& snapshot, std::ostream* out) {
  PrintTo(snapshot.status, out);
  if (snapshot.account) *out << " " << snapshot.account->backendEnvironmentID << "/" << snapshot.account->userID;
  if (snapshot.expiresAt) *out << " expires " << secondsSinceRecordEpoch(*snapshot.expiresAt);
  if (snapshot.profileSummary) *out << " with summary";
}

}  // namespace pallimer
