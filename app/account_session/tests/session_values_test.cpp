// The session's values: which failures end a session, the renewal timer's delays, the profile
// summary, snapshot equality and the announcement evidence.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_session/account_announcement_evidence.h"
#include "app/account_session/account_session_failure.h"
#include "app/account_session/renewal_delays.h"
#include "app/account_session/session_error_classification.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/cancellation.h"

namespace pallimer {
namespace {

using Failure = AccountSessionFailure;
using Server = EnrollmentServerError;
using ServerKind = EnrollmentServerError::Kind;
using testing::errorOf;

// Checks the session's plain functions and value types with tables and hand-made values, without a
// bench or a server. Errors are handed over as the exception_ptr a failed operation would hold,
// and server() builds one from a server error kind. The classification tells which failures end a
// session, the delay functions tell when a renewal is tried next, and the summary, snapshot and
// evidence tests settle what counts as equal and when a revision changes. The tests share no
// state, so their order does not matter.
std::exception_ptr server(ServerKind kind) { return errorOf(EnrollmentError::server(Server(kind))); }

// The three answers are kept apart because they can differ: an unauthorized account call ends the
// session without being a renewal refusal, and a profile of another account is a session refusal
// although the device session is not gone. In this table a renewal refusal is also the other two.
struct ClassificationCase {
  const char* name;
  // A factory and not a stored error, so that each of the three checks gets an exception_ptr made
  // for it.
  std::function<std::exception_ptr()> error;
  bool renewalRefusal;
  bool sessionRefusal;
  bool deviceSessionGone;
};

TEST(SessionErrorClassification, AcceptsExactlyTheListedCases) {
  // The answer goes by error type and kind, not by HTTP status: AccountClientError::unauthorized()
  // ends a session, while httpStatus(401), http(401) and the server kind unauthorized do not.
  // Cancellation, unrelated exception types and a null exception_ptr must give false three times,
  // because a wrong true would end a session that can still be used.
  const ClassificationCase cases[] = {
      {"invalidSession", [] { return errorOf(Failure(Failure::Kind::invalidSession)); }, true, true, true},
      {"profileAccountMismatch", [] { return errorOf(Failure(Failure::Kind::profileAccountMismatch)); }, false, true,
       false},
      {"server invalidProof", [] { return server(ServerKind::invalidProof); }, true, true, true},
      {"server deviceUnknown", [] { return server(ServerKind::deviceUnknown); }, true, true, true},
      {"server accountDeleting", [] { return server(ServerKind::accountDeleting); }, true, true, true},
      {"account unauthorized", [] { return errorOf(AccountClientError::unauthorized()); }, false, true, true},
      // Near misses: none of them ends anything.
      {"operationInProgress", [] { return errorOf(Failure(Failure::Kind::operationInProgress)); }, false, false, false},
      {"signedOut", [] { return errorOf(Failure(Failure::Kind::signedOut)); }, false, false, false},
      {"staleOperation", [] { return errorOf(Failure(Failure::Kind::staleOperation)); }, false, false, false},
      {"deviceBoundToOtherUser", [] { return errorOf(Failure(Failure::Kind::deviceBoundToOtherUser)); }, false, false,
       false},
      {"server unauthorized", [] { return server(ServerKind::unauthorized); }, false, false, false},
      {"server challengeExpiredOrUsed", [] { return server(ServerKind::challengeExpiredOrUsed); }, false, false, false},
      {"server appleAuthorizationRejected", [] { return server(ServerKind::appleAuthorizationRejected); }, false, false,
       false},
      {"server deviceBoundToOtherUser", [] { return server(ServerKind::deviceBoundToOtherUser); }, false, false,
       false},
      {"server deviceReuseRejected", [] { return server(ServerKind::deviceReuseRejected); }, false, false, false},
      {"server deletionInProgress", [] { return server(ServerKind::deletionInProgress); }, false, false, false},
      {"server httpStatus 401", [] { return errorOf(EnrollmentError::server(Server::httpStatus(401))); }, false, false,
       false},
      {"server unavailable 503", [] { return errorOf(EnrollmentError::server(Server::unavailable(503))); }, false,
       false, false},
      {"keychain", [] { return errorOf(EnrollmentError::keychain(-25300, "no item")); }, false, false, false},
      {"http 401", [] { return errorOf(EnrollmentError::http(401, "unauthorized")); }, false, false, false},
      {"invalidResponse", [] { return errorOf(EnrollmentError::invalidResponse()); }, false, false, false},
      {"notLoggedIn", [] { return errorOf(EnrollmentError::notLoggedIn()); }, false, false, false},
      {"invalidURL", [] { return errorOf(EnrollmentError::invalidURL()); }, false, false, false},
      {"account httpStatus 401", [] { return errorOf(AccountClientError::httpStatus(401)); }, false, false, false},
      {"account serviceUnavailable", [] { return errorOf(AccountClientError::serviceUnavailable()); }, false, false,
       false},
      {"account invalidResponse", [] { return errorOf(AccountClientError::invalidResponse()); }, false, false, false},
      {"cancelled", [] { return errorOf(platform::CancelledError()); }, false, false, false},
      {"provider cancelled",
       [] { return errorOf(AppleCredentialProviderError(AppleCredentialProviderError::Kind::cancelled)); }, false,
       false, false},
      {"another type", [] { return errorOf(std::runtime_error("x")); }, false, false, false},
      {"nothing", [] { return std::exception_ptr(); }, false, false, false},
  };
  for (const ClassificationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRenewalRefusal(c.error()), c.renewalRefusal);
    EXPECT_EQ(isSessionRefusal(c.error()), c.sessionRefusal);
    EXPECT_EQ(isDeviceSessionGone(c.error()), c.deviceSessionGone);
  }
}

TEST(AccountSessionFailure, NamesItsCaseAndNothingForTheUser) {
  const std::pair<Failure::Kind, const char*> cases[] = {
      {Failure::Kind::operationInProgress, "operationInProgress"},
      {Failure::Kind::signedOut, "signedOut"},
      {Failure::Kind::staleOperation, "staleOperation"},
      {Failure::Kind::invalidSession, "invalidSession"},
      {Failure::Kind::profileAccountMismatch, "profileAccountMismatch"},
      {Failure::Kind::deviceBoundToOtherUser, "deviceBoundToOtherUser"},
  };
  // what() returns a C string, so EXPECT_STREQ compares the characters where EXPECT_EQ would
  // compare addresses.
  for (const auto& [kind, name] : cases) EXPECT_STREQ(Failure(kind).what(), name);
  EXPECT_EQ(Failure(Failure::Kind::signedOut), Failure(Failure::Kind::signedOut));
  EXPECT_NE(Failure(Failure::Kind::signedOut), Failure(Failure::Kind::invalidSession));
}

TEST(RenewalDelays, TimerRenewsAheadOfExpiryAndNeverSoonerThanASecond) {
  // NaN compares false with every number, so a bare comparison could let it through as a delay.
  // Both delay tests pin down the answer for it: 1 second here, no retry in the next test.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected values follow max(1, remaining - min(30, remaining / 2)). From 60 seconds up the
  // full lead of 30 applies: 3600 - 30 = 3570. Below that the lead shrinks to half of what
  // remains, so 50 gives 25 and not 20. At 1.5 the half, 0.75, is raised to 1, and a time already
  // past gives 1 as well.
  const std::pair<double, double> cases[] = {
      {3600, 3570}, {60, 30}, {59, 29.5}, {50, 25}, {2, 1}, {1.5, 1}, {0, 1}, {-40, 1}, {nan, 1},
  };
  for (const auto& [remaining, delay] : cases) {
    SCOPED_TRACE(remaining);
    EXPECT_DOUBLE_EQ(timerDelay(remaining, 30), delay);
  }
}

TEST(RenewalDelays, RetryWaitsAtMostTwentySecondsAndNotAtTheEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // While more than 1 second remains, the values follow min(20, max(1, remaining - 1)): 21 gives
  // 20, 10 gives 9, and 1.5 gives 1 rather than 0.5. Each wait listed ends before the remaining
  // time does, in the tightest row by 0.0001 seconds. At 1 second or less there is no delay, which
  // is not the same as a delay of 0.
  const std::pair<double, std::optional<double>> cases[] = {
      {100, 20}, {21, 20}, {10, 9}, {1.5, 1}, {1.0001, 1}, {1, std::nullopt}, {0, std::nullopt},
      {-5, std::nullopt}, {nan, std::nullopt},
  };
  for (const auto& [remaining, delay] : cases) {
    SCOPED_TRACE(remaining);
    EXPECT_EQ(retryDelay(remaining), delay);
  }
}

// Device ids count up from "0", and the first device alone has its flag set. Devices and platforms
// are independent, so a test can ask for three devices and two platforms.
AccountProfile profileWith(int devices, std::set<RegisteredDevicePlatform> platforms, bool complete, bool mcp) {
  AccountProfile profile;
  profile.userID = "u1";
  for (int i = 0; i < devices; ++i) profile.devices.push_back({QString::number(i), i == 0});
  profile.platforms = std::move(platforms);
  profile.platformsComplete = complete;
  profile.experimentalMCPAvailable = mcp;
  return profile;
}

TEST(AccountProfileSummary, CountsDevicesAndMapsPlatformsByName) {
  const AccountProfileSummary none(profileWith(0, {}, false, false));
  EXPECT_EQ(none.deviceCount, 0);
  EXPECT_TRUE(none.registeredPlatforms.empty());
  EXPECT_FALSE(none.experimentalMCPAvailable);

  // The count must come from the device list and not from the platforms: 3 devices with 2
  // platforms give 3. The platforms pass from one enum type to another, so both are given to show
  // that neither is lost.
  const AccountProfileSummary both(
      profileWith(3, {RegisteredDevicePlatform::ios, RegisteredDevicePlatform::mac}, true, true));
  EXPECT_EQ(both.deviceCount, 3);
  EXPECT_EQ(both.registeredPlatforms, (std::set{AnnouncementPlatform::mac, AnnouncementPlatform::ios}));
  EXPECT_TRUE(both.platformsComplete);
  EXPECT_TRUE(both.experimentalMCPAvailable);
}

TEST(AccountSessionSnapshot, ComparesEveryFieldAndSummariesAsSets) {
  const AccountKey account{"env", "u1"};
  const LibraryDate expiry = fromSecondsSinceRecordEpoch(100);
  // The two summaries get the same platforms in opposite order. A set does not keep the order of
  // insertion, so they must be equal.
  AccountProfileSummary macThenIos;
  macThenIos.registeredPlatforms.insert(AnnouncementPlatform::mac);
  macThenIos.registeredPlatforms.insert(AnnouncementPlatform::ios);
  AccountProfileSummary iosThenMac;
  iosThenMac.registeredPlatforms.insert(AnnouncementPlatform::ios);
  iosThenMac.registeredPlatforms.insert(AnnouncementPlatform::mac);
  const AccountSessionSnapshot base{AccountSessionStatus::signedIn, account, expiry, macThenIos};

  EXPECT_EQ(base, (AccountSessionSnapshot{AccountSessionStatus::signedIn, account, expiry, iosThenMac}));
  // From here on each snapshot differs from base in one value, so a field left out of the
  // comparison fails its own check.
  AccountProfileSummary complete = macThenIos;
  complete.platformsComplete = true;
  EXPECT_NE(base, (AccountSessionSnapshot{AccountSessionStatus::signedIn, account, expiry, complete}));
  AccountProfileSummary moreDevices = macThenIos;
  moreDevices.deviceCount = 2;
  EXPECT_NE(base, (AccountSessionSnapshot{AccountSessionStatus::signedIn, account, expiry, moreDevices}));
  EXPECT_NE(base, (AccountSessionSnapshot{AccountSessionStatus::signedIn, account, expiry, std::nullopt}));
  EXPECT_NE(base, (AccountSessionSnapshot{AccountSessionStatus::restoring, account, expiry, macThenIos}));
  EXPECT_NE(base, (AccountSessionSnapshot{AccountSessionStatus::signedIn, AccountKey{"env", "u2"}, expiry, macThenIos}));
  EXPECT_NE(base, (AccountSessionSnapshot{AccountSessionStatus::signedIn, account, std::nullopt, macThenIos}));
  // A default-made snapshot must equal the signed-out one, so code that starts from an empty
  // snapshot starts signed out.
  EXPECT_EQ(AccountSessionSnapshot::signedOut(), AccountSessionSnapshot{});
}

TEST(AccountAnnouncementEvidence, EveryChangeGetsAFreshRevision) {
  AccountAnnouncementEvidence evidence;
  // auto copies the value, so initial, first and second keep their revisions when the evidence
  // moves on.
  const auto initial = evidence.value();
  EXPECT_EQ(initial.snapshot, AccountSessionSnapshot::signedOut());
  EXPECT_FALSE(initial.revision.isNull());

  const AccountSessionSnapshot signedIn{AccountSessionStatus::signedIn, AccountKey{"env", "u1"},
                                        fromSecondsSinceRecordEpoch(5), AccountProfileSummary()};
  evidence.replace(signedIn);
  const auto first = evidence.value();
  // The same snapshot again, on purpose: the revision must change although no field does, so that
  // a reader holding the older one can tell that a replacement came in between.
  evidence.replace(signedIn);
  const auto second = evidence.value();
  EXPECT_NE(first.revision, initial.revision);
  EXPECT_NE(second.revision, first.revision);
  EXPECT_EQ(second.snapshot, signedIn);

  // Invalidating drops the profile summary and keeps status, account and expiry: the session
  // stands, but what was known of its devices and platforms no longer counts. The revision changes
  // here as well.
  evidence.invalidate();
  const auto invalidated = evidence.value();
  EXPECT_NE(invalidated.revision, second.revision);
  EXPECT_EQ(invalidated.snapshot.status, AccountSessionStatus::signedIn);
  EXPECT_EQ(invalidated.snapshot.account, signedIn.account);
  EXPECT_EQ(invalidated.snapshot.expiresAt, signedIn.expiresAt);
  EXPECT_FALSE(invalidated.snapshot.profileSummary);
}

}  // namespace
}  // namespace pallimer
