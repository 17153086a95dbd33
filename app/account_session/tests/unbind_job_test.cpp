// The device unbind job: a queued identity is renewed with its own proof and unbound on the
// service, then removed; entries the job must not touch stay as they are.
#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_state/credential_item_names.h"
#include "app/account_state/credential_records.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::LoopbackResponse;
using testing::AccountSessionBench;
using testing::finishes;
using testing::noRetry;
using testing::start;

constexpr const char* kUnbindPath = "/v1/devices/current";

// Starts each test signed in, with the background work of that sign-in drained, so the counts
// below come from the job alone. The members are public because UnbindJobAnswers builds a fixture
// of its own for each status and uses it from outside.
class UnbindJobTest : public ::testing::Test {
 public:
  UnbindJobTest() {
    platform::testing::coreApplication();
    bench.signedIn();
    bench.drain();
  }

  // Every sign-in asks for the job on its way out, a failed one too.
  void requestTheJob() {
    // The token is cancelled before the start, so the sign-in fails early and sends no reuse probe
    // that would add to the /session/renew counts.
    platform::CancellationSource cancelled;
    cancelled.cancel();
    auto failing = start(bench.session->signIn(noRetry, cancelled.token()));
    ASSERT_TRUE(finishes(failing));
    ASSERT_TRUE(failing->error);
  }
  CredentialItemNames names() const { return CredentialItemNames(bench.store->appNamespace()); }
  // Needs the account's identity binding in the keychain, since the item is dereferenced
  // unchecked. Call it before the job has removed the identity.
  CredentialReference currentReference() {
    const auto data = bench.backing->item(names().identityBinding(bench.account()));
    return credential_json::decodeIdentitySet(*data).current;
  }
  // A missing item reads as an empty queue, so an empty result does not tell whether a queue was
  // ever written.
  std::vector<PendingDeviceUnbind> queue() {
    const auto data = bench.backing->item(names().pendingDeviceUnbinds());
    return data ? credential_json::decodeUnbindQueue(*data) : std::vector<PendingDeviceUnbind>{};
  }
  // Writes the queue item directly, past the store's own retirement, to set up entries that a
  // retirement of the current identity would not give: another environment's, or one already
  // confirmed.
  void writeQueue(const std::vector<PendingDeviceUnbind>& entries) {
    KeychainStore(bench.keychain, bench.store->appNamespace()).save(credential_json::encode(entries),
                                                                      names().pendingDeviceUnbinds());
  }
  void retireCurrentIdentity() {
    auto retired = start(bench.store->queueIdentityRetirement(bench.account(), currentReference().deviceID));
    ASSERT_TRUE(finishes(retired));
    ASSERT_FALSE(retired->error);
  }
  int deviceKeys() { return int(bench.itemKinds().count("identity:")); }

  AccountSessionBench bench;
};

TEST_F(UnbindJobTest, ARetiredIdentityIsRenewedOnceUnboundAndRemoved) {
  retireCurrentIdentity();
  requestTheJob();
  bench.drain();
  EXPECT_EQ(bench.requestsTo("/session/renew"), 1);
  EXPECT_EQ(bench.requestsTo(kUnbindPath), 1);
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(deviceKeys(), 0);
  EXPECT_TRUE(bench.fake.boundDevices().empty());
}

TEST(UnbindJobAnswers, NoContentOrUnauthorizedFinishesTheEntryOthersKeepIt) {
  platform::testing::coreApplication();
  // Each pair is the status of the unbind request and whether it finishes the entry. For 204
  // nothing is scripted, because that is the fake's normal answer.
  const std::pair<int, bool> cases[] = {{204, true}, {401, true}, {404, false}, {500, false}, {503, false}};
  for (const auto& [status, finished] : cases) {
    SCOPED_TRACE(status);
    struct Bench : UnbindJobTest {
      // gtest declares TestBody as pure virtual, so a fixture created by hand has to define it.
      void TestBody() override {}
    } test;
    test.retireCurrentIdentity();
    if (status != 204) test.bench.fake.answerNext(kUnbindPath, LoopbackResponse::withStatus(status));
    test.requestTheJob();
    test.bench.drain();
    EXPECT_EQ(test.bench.requestsTo(kUnbindPath), 1);
    EXPECT_EQ(test.queue().empty(), finished);
    // An unfinished entry keeps its private key, which a later pass needs to renew with the
    // identity's own proof.
    EXPECT_EQ(test.deviceKeys(), finished ? 0 : 1);
  }
}

TEST_F(UnbindJobTest, AnEntryOfAnotherEnvironmentStaysUntouched) {
  const std::vector<PendingDeviceUnbind> entries{
      {AccountKey{"another-environment", "someone"}, CredentialReference{"profile", "device"}, false}};
  writeQueue(entries);
  requestTheJob();
  bench.drain();
  EXPECT_EQ(queue(), entries);
  EXPECT_EQ(bench.requestsTo("/session/renew"), 0);
  EXPECT_EQ(bench.requestsTo(kUnbindPath), 0);
}

TEST_F(UnbindJobTest, AConfirmedEntryFinishesWithoutARequest) {
  // The last field marks the entry as already unbound on the service, so only the local removal is
  // left: queue entry, key and binding go without any request.
  writeQueue({{bench.account(), currentReference(), true}});
  requestTheJob();
  bench.drain();
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(deviceKeys(), 0);
  EXPECT_EQ(bench.itemKinds().count("identity-binding-v1"), 0u);
  EXPECT_EQ(bench.requestsTo("/session/renew"), 0);
  EXPECT_EQ(bench.requestsTo(kUnbindPath), 0);
}

TEST_F(UnbindJobTest, RequestsDuringAPassMakeExactlyOneMorePass) {
  retireCurrentIdentity();
  LoopbackResponse slowRefusal = LoopbackResponse::withStatus(404);
  // The delay holds the first pass open long enough for two more job requests to arrive during it.
  // The 404 keeps the entry queued, so the following pass has work to do.
  slowRefusal.delay = 500ms;
  bench.fake.answerNext(kUnbindPath, slowRefusal);
  requestTheJob();
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.requestsTo(kUnbindPath) == 1; }));
  requestTheJob();  // both while the first pass waits for the service
  requestTheJob();
  ASSERT_TRUE(platform::testing::runUntil([&] { return bench.requestsTo(kUnbindPath) == 2; }));
  bench.drain();
  // Three job requests give two passes: the two made during the first pass are merged into one.
  // Each pass renews again before it unbinds.
  EXPECT_EQ(bench.requestsTo("/session/renew"), 2);
  EXPECT_EQ(bench.requestsTo(kUnbindPath), 2);
  EXPECT_TRUE(queue().empty());  // the second pass was answered 204
}

}  // namespace
}  // namespace pallimer
