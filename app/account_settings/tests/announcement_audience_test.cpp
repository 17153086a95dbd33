// The audience facts of announcements and their freshness, over the scripted session's evidence.
#include <gtest/gtest.h>

#include "app/account_client/account_client_error.h"
#include "app/account_settings/tests/model_fixture.h"

namespace pallimer::testing {
namespace {

using Status = AccountSessionStatus;

using AnnouncementAudienceTest = ModelTest;

struct NotSignedInCase {
  const char* name;
  AccountSessionSnapshot snapshot;
  bool signedOutIsKnown;
};

// The model is asked for its audience in states that have no signed-in account. A finished
// deletion counts as a known sign-out, while restoring and signing in leave the answer open.
TEST_F(AnnouncementAudienceTest, WithoutASignedInAccountTheSessionIsNotAsked) {
  const NotSignedInCase cases[] = {
      {"signed out", AccountSessionSnapshot::signedOut(), true},
      {"deletion completed", snapshotOf(Status::deletionCompleted, std::nullopt), true},
      {"restoring", snapshotOf(Status::restoring), false},
      {"signing in", snapshotOf(Status::signingIn, std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row starts its profile count at zero. It has to be replaced before
    // makeLive, which publishes to the session and builds the model over it.
    session = std::make_shared<ScriptedAccountSettingsSession>();
    makeLive(c.snapshot);
    const auto context = platform::testing::awaitBlocking(model->announcementAudience());
    EXPECT_FALSE(context.signedIn);
    EXPECT_EQ(context.signedOutIsKnown, c.signedOutIsKnown);
    EXPECT_EQ(session->count(Op::profile), 0);
    // Without a signed-in account, being current comes down to whether the sign-out is known, so a
    // context taken while restoring is not current even though nothing has changed since.
    EXPECT_EQ(model->announcementEvidenceIsCurrent(context), c.signedOutIsKnown);
  }
}

struct SignedInCase {
  const char* name;
  std::optional<AccountProfile> fetched;  // nothing: the fetch fails
  bool fresh;
};

// The evidence is the snapshot's account and summary, here user-1 with two devices. A fetched
// profile with three devices, or one of user-2, contradicts it, and a failed fetch confirms
// nothing, so those rows yield facts that are not fresh.
TEST_F(AnnouncementAudienceTest, FactsAreFreshOnlyWhenTheFetchedProfileIsTheEvidence) {
  const SignedInCase cases[] = {
      {"agrees", profileOf("user-1", 2), true},
      {"device count differs", profileOf("user-1", 3), false},
      {"another user", profileOf("user-2", 2), false},
      {"fetch fails", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = std::make_shared<ScriptedAccountSettingsSession>();
    // summary(2) and profileOf("user-1", 2) agree in device count, platforms and MCP flag, so the
    // first row differs in nothing and the others in one respect.
    makeLive(snapshotOf(Status::signedIn, accountKey(), summary(2)));
    if (c.fetched) {
      session->profiles = {*c.fetched};
    } else {
      session->script(Op::profile, Step::failing(std::make_exception_ptr(AccountClientError::serviceUnavailable())));
    }
    const auto context = platform::testing::awaitBlocking(model->announcementAudience());
    EXPECT_TRUE(context.signedIn);
    EXPECT_TRUE(context.signedOutIsKnown);
    EXPECT_EQ(context.profileIsFresh, c.fresh);
    // Facts that are not fresh carry no revision and no platforms. The snapshot's own summary
    // lists mac, but it is not used in place of the fetched profile.
    EXPECT_EQ(context.evidenceRevision.has_value(), c.fresh);
    EXPECT_EQ(context.platformsComplete, c.fresh);
    EXPECT_EQ(context.registeredPlatforms,
              c.fresh ? std::set<AnnouncementPlatform>{AnnouncementPlatform::mac} : std::set<AnnouncementPlatform>{});
    EXPECT_EQ(model->announcementEvidenceIsCurrent(context), c.fresh);
  }
}

TEST_F(AnnouncementAudienceTest, FreshFactsStopBeingCurrentWithTheNextEvidenceAndAskNothing) {
  makeLive(snapshotOf(Status::signedIn, accountKey(), summary(2)));
  session->profiles = {profileOf("user-1", 2)};
  const auto context = platform::testing::awaitBlocking(model->announcementAudience());
  // Taken after the audience request, so the comparison below covers the check alone.
  const auto calls = session->calls.size();
  EXPECT_TRUE(model->announcementEvidenceIsCurrent(context));
  EXPECT_EQ(session->calls.size(), calls) << "the check only reads the evidence";
  // The context itself stays as it was; the invalidation alone is enough to end its being current.
  session->invalidateEvidence();
  EXPECT_FALSE(model->announcementEvidenceIsCurrent(context));
}

TEST_F(AnnouncementAudienceTest, WithoutASessionOnlyAKnownSignOutIsCurrent) {
  makeWithoutServices();
  const auto context = platform::testing::awaitBlocking(model->announcementAudience());
  EXPECT_TRUE(context.signedOutIsKnown);
  EXPECT_TRUE(model->announcementEvidenceIsCurrent(context));
  // A context that no model filled in must not pass for a known sign-out, even where there is no
  // session to contradict it.
  AnnouncementAudienceContext unknown;
  EXPECT_FALSE(model->announcementEvidenceIsCurrent(unknown));
}

}  // namespace
}  // namespace pallimer::testing
