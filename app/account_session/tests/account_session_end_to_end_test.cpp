// The session as the application builds it, over the fake account service on TLS: sign in, three
// hours of renewals on the timer, and the end that a revoked device brings.
#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using Status = AccountSessionStatus;
using testing::AccountSessionBench;
using testing::SnapshotLog;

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

}  // namespace
}  // namespace pallimer
