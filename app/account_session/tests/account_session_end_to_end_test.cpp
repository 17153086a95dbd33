// The session as the application builds it, over the fake account service on TLS: sign in, three
// hours of renewals on the timer, and the end that a revoked device brings; and a life across
// restarts: restore, profile, sign-out with its unbind, and deletion.
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/account_session/testing/account_session_bench.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"
#include "app/account_session/tests/session_test_support.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Status = AccountSessionStatus;
using testing::AccountSessionBench;
using testing::SnapshotLog;
using testing::finishes;
using testing::start;
using Requests = std::vector<std::string>;
using Kinds = std::multiset<std::string>;

TEST(AccountSessionEndToEnd, SignsInRenewsAheadOfEveryExpiryAndEndsWhenTheDeviceIsRevoked) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  SnapshotLog log(*bench.session);
  QCoreApplication::processEvents();
  EXPECT_EQ(log.snapshots(), std::vector{AccountSessionSnapshot::signedOut()});

  bench.signedIn();
  bench.drain();
  EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::signingIn, Status::signedIn}));
  EXPECT_EQ(bench.session->snapshot(),
            (AccountSessionSnapshot{Status::signedIn, bench.account(), bench.now() + 3600s, std::nullopt}));
  EXPECT_EQ(bench.requestsTo("/enroll"), 1);
  EXPECT_EQ(bench.itemKinds(), (std::multiset<std::string>{"active-account-v1", "apple-identity-binding-v1",
                                                           "identity-binding-v1", "identity:", "session-v1"}));

  // One renewal 30 s before each expiry, and nothing in between: three in three hours.
  for (int renewal = 1; renewal <= 3; ++renewal) {
    SCOPED_TRACE(renewal);
    bench.advance(3569s);
    EXPECT_EQ(bench.requestsTo("/session/renew"), renewal - 1);
    bench.advance(1s);
    EXPECT_EQ(bench.requestsTo("/session/renew"), renewal);
    EXPECT_EQ(bench.session->snapshot().expiresAt, bench.now() + 3600s);
  }
  bench.advance(90s);  // three hours since the sign-in
  EXPECT_EQ(bench.requestsTo("/session/renew"), 3);
  EXPECT_EQ(log.snapshots().size(), 6u);

  const auto devices = bench.fake.boundDevices();
  ASSERT_EQ(devices.size(), 1u);
  bench.fake.revokeDevice(devices.front());
  bench.advance(3480s);
  // The refused renewal, the sign-out and its keychain deletions take several hops; on a loaded
  // machine they can outlast the bench's quiet turns.
  platform::testing::runUntil([&] { return bench.session->snapshot() == AccountSessionSnapshot::signedOut(); },
                              std::chrono::seconds(20));
  bench.drain();
  EXPECT_EQ(bench.requestsTo("/session/renew"), 4);
  EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
  EXPECT_EQ(log.snapshots().back(), AccountSessionSnapshot::signedOut());
  EXPECT_EQ(bench.itemKinds(),
            (std::multiset<std::string>{"apple-identity-binding-v1", "identity-binding-v1", "identity:"}));
  EXPECT_EQ(bench.clock.pendingTimers(), 0u);
}

TEST(AccountSessionEndToEnd, RestoresRefreshesSignsOutAndDeletesAcrossRestarts) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  bench.signedIn();
  bench.drain();
  const auto devicesAfterSignIn = bench.fake.boundDevices();
  ASSERT_EQ(devicesAfterSignIn.size(), 1u);

  // 1. A restart brings the account back with a renewed session and its profile.
  bench.restart();
  std::size_t first = bench.fake.requests().size();
  {
    SnapshotLog log(*bench.session);
    auto restored = start(bench.session->restore());
    ASSERT_TRUE(finishes(restored));
    bench.drain();
    ASSERT_FALSE(restored->error);
    EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::restoring, Status::signedIn}));
    EXPECT_EQ(log.snapshots().back().profileSummary->deviceCount, 1);
  }
  EXPECT_EQ(bench.requestsFrom(first), (Requests{"POST /session/challenge", "POST /session/renew",
                                                 "PUT /v1/devices/current/platform", "GET /v1/account"}));
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(bench.fake.requests()[first + 2].body)).object(),
            (QJsonObject{{"platform", "mac"}}));
  bench.advance(3569s);
  EXPECT_EQ(bench.requestsTo("/session/renew"), 1);
  bench.advance(1s);
  EXPECT_EQ(bench.requestsTo("/session/renew"), 2);

  // 2. A refresh withdraws the summary and publishes the new one.
  {
    SnapshotLog log(*bench.session);
    auto refreshed = start(bench.session->profile());
    ASSERT_TRUE(finishes(refreshed));
    bench.drain();
    ASSERT_FALSE(refreshed->error);
    ASSERT_EQ(log.snapshots().size(), 3u);
    EXPECT_FALSE(log.snapshots()[1].profileSummary);
    EXPECT_EQ(log.snapshots()[1].status, Status::signedIn);
    EXPECT_TRUE(log.snapshots()[2].profileSummary);
  }

  // 3. Sign-out: on screen before any keychain write, no request of its own, then the unbind job.
  bench.drain();
  std::vector<AccountSessionStatus> seenAtWrites;
  bench.backing->onCall([&](const testing::BackingCall& call) {
    if (std::string(call.operation) != "read") {
      seenAtWrites.push_back(bench.session->announcementEvidence().value().snapshot.status);
    }
  });
  first = bench.fake.requests().size();
  {
    SnapshotLog log(*bench.session);
    auto signedOut = start(bench.session->signOut());
    ASSERT_TRUE(finishes(signedOut));
    bench.drain();
    ASSERT_FALSE(signedOut->error);
    EXPECT_EQ(log.statuses(), (std::vector{Status::signedIn, Status::signedOut}));
  }
  ASSERT_FALSE(seenAtWrites.empty());
  for (const Status status : seenAtWrites) EXPECT_EQ(status, Status::signedOut);
  EXPECT_EQ(bench.requestsFrom(first),
            (Requests{"POST /session/challenge", "POST /session/renew", "DELETE /v1/devices/current"}));
  EXPECT_EQ(bench.fake.acceptedProofs().back().proof.deviceID, devicesAfterSignIn.front());
  EXPECT_TRUE(bench.fake.boundDevices().empty());
  EXPECT_EQ(bench.itemKinds(), (Kinds{"apple-identity-binding-v1", "pending-device-unbind-v1"}));
  auto queue = start(bench.store->pendingDeviceUnbinds());
  ASSERT_TRUE(finishes(queue));
  EXPECT_TRUE(queue->value->empty());
  bench.backing->onCall(nullptr);

  bench.restart();
  first = bench.fake.requests().size();
  {
    SnapshotLog log(*bench.session);
    auto restored = start(bench.session->restore());
    ASSERT_TRUE(finishes(restored));
    bench.drain();
    EXPECT_FALSE(restored->error);
    EXPECT_EQ(log.statuses(), (std::vector{Status::signedOut, Status::restoring, Status::signedOut}));
  }
  EXPECT_EQ(bench.requestsFrom(first), Requests{});

  // 4. Signed in again, the account deleted: sessionEnded first, then nothing of the account left.
  bench.signedIn();
  bench.drain();
  bench.fake.answerNext("/v1/account", platform::testing::LoopbackResponse::withStatus(204));
  std::vector<std::pair<bool, Status>> hookCalls;
  bench.session->setSessionEnded([&](AccountKey, bool deleted) -> QCoro::Task<void> {
    hookCalls.emplace_back(deleted, bench.session->snapshot().status);
    co_return;
  });
  {
    SnapshotLog log(*bench.session);
    auto deleted = start(bench.session->deleteAccount());
    ASSERT_TRUE(finishes(deleted));
    bench.drain();
    EXPECT_EQ(deleted->value, AccountDeletionResult::completed);
    EXPECT_EQ(log.statuses(), (std::vector{Status::signedIn, Status::deletionCompleted}));
  }
  EXPECT_EQ(hookCalls, (std::vector<std::pair<bool, Status>>{{true, Status::signedIn}}));
  EXPECT_EQ(bench.itemKinds(), Kinds{"pending-device-unbind-v1"});

  bench.restart();
  auto restored = start(bench.session->restore());
  ASSERT_TRUE(finishes(restored));
  bench.drain();
  EXPECT_FALSE(restored->error);
  EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
}

}  // namespace
}  // namespace pallimer
