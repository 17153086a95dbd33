// The intake of snapshots and the profile digest over the scripted session.
#include <gtest/gtest.h>

#include "app/account_client/account_client_error.h"
#include "app/account_settings/tests/model_fixture.h"
#include "platform/async/cancellation.h"
#include "platform/http/http_error.h"

namespace pallimer::testing {
namespace {

using Status = AccountSessionStatus;
using Notice = AccountSettingsNotice;

using SessionSnapshotsTest = ModelTest;

// A summary that arrives with the snapshot becomes the digest directly. Publishing the same
// snapshot twice shows that a repeat does not start a request either.
TEST_F(SessionSnapshotsTest, ASummaryInTheSnapshotIsShownWithoutARequest) {
  makeLive();
  const auto signedIn = snapshotOf(Status::signedIn, accountKey(), summary(3));
  session->publish(signedIn);
  settle();
  session->publish(signedIn);
  settle();
  EXPECT_EQ(model->profileSummary(), summary(3));
  EXPECT_EQ(session->count(Op::profile), 0);
  EXPECT_FALSE(model->isRefreshingProfile());
}

TEST_F(SessionSnapshotsTest, ASnapshotWithoutSummaryLoadsTheProfileOnce) {
  makeLive();
  // The answer is put in place before the snapshot is published, because the snapshot itself
  // starts the load.
  session->profiles = {profileOf("user-1", 2)};
  session->publish(snapshotOf(Status::signedIn));
  EXPECT_TRUE(platform::testing::runUntil([&] { return model->profileSummary().has_value(); }));
  // This snapshot has no summary either, but the digest already loaded for the same account
  // serves, so the count stays at 1.
  session->publish(snapshotOf(Status::signedIn));
  settle();
  EXPECT_EQ(session->count(Op::profile), 1);
  EXPECT_EQ(model->profileSummary()->deviceCount, 2);
  EXPECT_FALSE(model->isRefreshingProfile());
}

// While the same account is being restored, its old digest of two devices stays visible. The
// signed-in snapshot that follows has no summary, and here the digest is loaded again, giving four
// devices, unlike a plain repeat without a restore in between.
TEST_F(SessionSnapshotsTest, RestoringTheSameAccountKeepsTheDigestAndLoadsItAgainAfter) {
  makeLive(snapshotOf(Status::signedIn, accountKey(), summary(2)));
  session->publish(snapshotOf(Status::restoring));
  settle();
  EXPECT_EQ(model->profileSummary(), summary(2));
  EXPECT_TRUE(model->isCheckingAccount());
  session->profiles = {profileOf("user-1", 4)};
  session->publish(snapshotOf(Status::signedIn));
  // Both conditions are awaited, since a request that has been counted may not have been applied
  // yet.
  ASSERT_TRUE(platform::testing::runUntil([&] { return session->count(Op::profile) == 1 && !model->isRefreshingProfile(); }));
  EXPECT_EQ(model->profileSummary()->deviceCount, 4);
}

TEST_F(SessionSnapshotsTest, AnotherAccountOrASignOutDropsTheDigest) {
  makeLive(snapshotOf(Status::signedIn, accountKey(), summary(2)));
  // Holding the request keeps the second account's load open, so the state between the two digests
  // can be observed.
  session->holdNext(Op::profile);
  session->publish(snapshotOf(Status::signedIn, accountKey("user-2")));
  ASSERT_TRUE(platform::testing::runUntil([&] { return session->isHolding(Op::profile); }));
  EXPECT_EQ(model->profileSummary(), std::nullopt) << "the first account's digest is not the second's";
  EXPECT_TRUE(model->isRefreshingProfile());

  // The late answer is a valid profile of user-2, so it is dropped because of the sign-out and not
  // because of what it contains.
  session->profiles = {profileOf("user-2", 5)};
  session->publish(AccountSessionSnapshot::signedOut());
  settle();
  // The sign-out ends the refresh at once, although the request is still held.
  EXPECT_FALSE(model->isRefreshingProfile());
  session->release(Op::profile);
  settle();
  EXPECT_EQ(model->profileSummary(), std::nullopt) << "a late profile after a sign-out is dropped";
  EXPECT_EQ(model->notice(), std::nullopt);
}

struct ProfileFailureCase {
  const char* name;
  std::exception_ptr failure;
  std::optional<Notice> notice;
};

// A connection failure is told apart from an answer that cannot be used, and a cancelled request
// is no failure to report, so it sets no notice.
TEST_F(SessionSnapshotsTest, AFailedProfileRequestOfTheSignedInAccountSetsItsNotice) {
  const ProfileFailureCase cases[] = {
      {"network error", std::make_exception_ptr(platform::HttpError(platform::HttpError::Kind::connectionFailed)), Notice::serviceUnavailable},
      {"unexpected answer", std::make_exception_ptr(AccountClientError::invalidResponse()), Notice::profileUnavailable},
      {"cancelled", std::make_exception_ptr(platform::CancelledError()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = std::make_shared<ScriptedAccountSettingsSession>();
    // The snapshot brings a summary, so the model makes no request of its own and the scripted
    // failure meets the refresh below.
    makeLive(snapshotOf(Status::signedIn, accountKey(), summary()));
    session->script(Op::profile, Step::failing(c.failure));
    platform::testing::awaitBlocking(model->refreshProfile());
    EXPECT_EQ(model->notice(), c.notice);
    EXPECT_FALSE(model->isRefreshingProfile());
    EXPECT_EQ(model->profileSummary(), summary()) << "a failure keeps the digest";
  }
}

TEST_F(SessionSnapshotsTest, OfTwoRefreshesOnlyTheLatestCounts) {
  makeLive(snapshotOf(Status::signedIn, accountKey(), summary()));
  session->holdNext(Op::profile);
  // The held request takes its profile when it is released. The second refresh therefore gets two
  // devices, and the first one would bring seven if its answer still counted.
  session->profiles = {profileOf("user-1", 2), profileOf("user-1", 7)};
  // The first refresh has to reach its held request before the second one begins; otherwise the
  // second would run into the hold and the blocking wait would not end.
  const auto first = start(model->refreshProfile());
  platform::testing::awaitBlocking(model->refreshProfile());
  EXPECT_EQ(model->profileSummary()->deviceCount, 2);
  EXPECT_FALSE(model->isRefreshingProfile());
  session->release(Op::profile);
  ASSERT_TRUE(platform::testing::runUntil([&] { return first.isDone(); }));
  EXPECT_EQ(model->profileSummary()->deviceCount, 2) << "the first request's late answer";
}

TEST_F(SessionSnapshotsTest, ARefreshWhileSignedOutDoesNothing) {
  makeLive();
  platform::testing::awaitBlocking(model->refreshProfile());
  EXPECT_EQ(session->count(Op::profile), 0);
  EXPECT_FALSE(model->isRefreshingProfile());
}

// makeLive already observes the session, so this is a second call on the same model. The turns
// after it let the replaced subscription close its stream, which leaves one open.
TEST_F(SessionSnapshotsTest, ASecondSubscriptionReplacesTheFirst) {
  makeLive();
  model->observe(session);
  settle();
  session->publish(snapshotOf(Status::signedIn, accountKey(), summary()));
  settle();
  EXPECT_EQ(session->openStreams(), 1u);
  EXPECT_EQ(model->sessionSnapshot().status, Status::signedIn);
}

TEST_F(SessionSnapshotsTest, TheSubscriptionDoesNotKeepTheModelAlive) {
  makeLive();
  // A QPointer becomes null when its object is destroyed, so the check after reset shows that the
  // subscription holds no owning reference to the model.
  const QPointer<AccountSettingsModel> watched = model.get();
  model.reset();
  EXPECT_TRUE(watched.isNull());
  // A cancelled subscription ends on a later turn, so the stream count is meaningful only after
  // this.
  settle();
  session->publish(snapshotOf(Status::signedIn, accountKey(), summary()));
  EXPECT_EQ(session->openStreams(), 0u) << "the cancelled subscription let go of its stream";
}

// A restore that names no account leaves the analytics state as it was, while a completed deletion
// sets it to signed out.
TEST_F(SessionSnapshotsTest, AnalyticsAccountStateFollowsTheAccount) {
  makeLive(snapshotOf(Status::signedIn, accountKey(), summary()));
  EXPECT_EQ(analytics.front.accountState(), AnalyticsAccountState::signedIn);
  session->publish(snapshotOf(Status::restoring, std::nullopt));
  settle();
  EXPECT_EQ(analytics.front.accountState(), AnalyticsAccountState::signedIn) << "a restore without an account says nothing";
  session->publish(snapshotOf(Status::deletionCompleted, std::nullopt));
  settle();
  EXPECT_EQ(analytics.front.accountState(), AnalyticsAccountState::signedOut);
}

struct MCPCase {
  const char* name;
  AccountSessionSnapshot snapshot;
  bool available;
};

// The feature needs both the signed-in status and a summary that allows it: the restoring row
// carries an allowing summary and still does not offer it.
TEST_F(SessionSnapshotsTest, TheMCPModelFollowsTheAccountAndItsProfile) {
  const MCPCase cases[] = {
      {"signed in, allowed", snapshotOf(Status::signedIn, accountKey(), summary(1, true)), true},
      {"signed in, not allowed", snapshotOf(Status::signedIn, accountKey(), summary(1, false)), false},
      {"signed in, no summary yet", snapshotOf(Status::signedIn), false},
      {"restoring", snapshotOf(Status::restoring, accountKey(), summary(1, true)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = std::make_shared<ScriptedAccountSettingsSession>();
    // The row without a summary makes the model load the profile. Held, that request cannot
    // complete before the check, so the result reflects the snapshot alone.
    session->holdNext(Op::profile);
    // The model is built by hand because makeLive sets no MCP endpoint, without which the feature
    // would not be offered in any row.
    AccountSettingsModel::Setup setup = liveSetup();
    setup.mcpEndpoint = QUrl(QStringLiteral("https://sync.example/mcp"));
    model = std::make_unique<AccountSettingsModel>(setup);
    model->observe(session);
    session->publish(c.snapshot);
    settle();
    EXPECT_EQ(model->mcpSettings().isAvailable(), c.available);
    session->release(Op::profile);
  }
}

}  // namespace
}  // namespace pallimer::testing
