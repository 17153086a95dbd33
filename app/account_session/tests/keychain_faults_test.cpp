// A keychain that fails at any one call of a sign-in or of a renewal: the operation fails with that
// error and settles (the earlier state published, the old session kept), the gate is free again,
// and no device that the service bound is lost from the keychain and the unbind queue.
#include <gtest/gtest.h>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_state/credential_item_names.h"
#include "app/account_state/credential_records.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using testing::AccountSessionBench;
using testing::CountingCredentialBacking;
using testing::finishes;
using testing::noRetry;
using testing::start;

// The operation's outcome and the number of keychain calls made when it ended (before the work
// it leaves behind, such as the unbind job, begins).
struct Measured {
  bool done = false;
  std::exception_ptr error;
  int callsAtEnd = 0;
};

template <typename Operation>
Measured measure(AccountSessionBench& bench, Operation operation) {
  Measured measured;
  [](AccountSessionBench& bench, Operation operation, Measured& measured) -> QCoro::Task<> {
    try {
      co_await operation();
    } catch (...) {
      measured.error = std::current_exception();
    }
    measured.callsAtEnd = bench.backing->calls();
    measured.done = true;
  }(bench, std::move(operation), measured);
  EXPECT_TRUE(platform::testing::runUntil([&] { return measured.done; }));
  bench.drain();
  return measured;
}

auto signInOperation(AccountSessionBench& bench) {
  return [&bench]() -> QCoro::Task<> { co_await bench.session->signIn(noRetry); };
}

auto ensureFreshOperation(AccountSessionBench& bench) {
  return [&bench]() -> QCoro::Task<> { co_await bench.session->ensureFresh(); };
}

// Every device the service holds bound is one whose key the keychain still has, or one queued for
// unbinding.
void expectNoBoundDeviceLost(AccountSessionBench& bench) {
  const QString space = bench.store->appNamespace();
  KeychainStore store(bench.keychain, space);
  std::set<std::string> accounted;
  for (const QString& item : bench.backing->items()) {
    if (!item.startsWith("identity:")) continue;
    accounted.insert(DeviceIdentity::loadOrCreate(item.mid(9), store).deviceID().toStdString());
  }
  if (const auto queue = store.read(CredentialItemNames(space).pendingDeviceUnbinds())) {
    for (const auto& entry : credential_json::decodeUnbindQueue(*queue)) {
      accounted.insert(entry.reference.deviceID.toStdString());
    }
  }
  for (const std::string& device : bench.fake.boundDevices()) EXPECT_TRUE(accounted.count(device)) << device;
}

TEST(KeychainFaults, ASignInFailingAtAnyKeychainCallSettles) {
  platform::testing::coreApplication();
  int calls = 0;
  {
    AccountSessionBench clean;
    const Measured measured = measure(clean, signInOperation(clean));
    ASSERT_FALSE(measured.error);
    calls = measured.callsAtEnd;
  }
  ASSERT_GT(calls, 0);
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    AccountSessionBench bench;
    bench.backing->failAtCall(k);
    const Measured measured = measure(bench, signInOperation(bench));
    if (measured.error) {
      EXPECT_TRUE(CountingCredentialBacking::isInjectedFailure(measured.error));
      EXPECT_EQ(bench.session->snapshot(), AccountSessionSnapshot::signedOut());
    }
    expectNoBoundDeviceLost(bench);

    bench.backing->failAtCall(std::nullopt);
    const Measured again = measure(bench, signInOperation(bench));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(bench.session->snapshot().status, AccountSessionStatus::signedIn);
    expectNoBoundDeviceLost(bench);
  }
}

// Signed in with automatic renewal off, 10 s before expiry: the next ensureFresh() renews.
void prepareRenewal(AccountSessionBench& bench) {
  auto services = bench.services();
  services.automaticRenewal = false;
  bench.session = AccountSession::make(services);
  bench.signedIn();
  bench.drain();
  bench.clock.advance(3590s);
}

TEST(KeychainFaults, ARenewalFailingAtAnyKeychainCallKeepsTheOldSession) {
  platform::testing::coreApplication();
  int calls = 0;
  {
    AccountSessionBench clean;
    prepareRenewal(clean);
    const int before = clean.backing->calls();
    const Measured measured = measure(clean, ensureFreshOperation(clean));
    ASSERT_FALSE(measured.error);
    calls = measured.callsAtEnd - before;
  }
  ASSERT_GT(calls, 0);
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    AccountSessionBench bench;
    prepareRenewal(bench);
    const AccountSessionSnapshot old = bench.session->snapshot();
    bench.backing->failAtCall(bench.backing->calls() + k);
    const Measured measured = measure(bench, ensureFreshOperation(bench));
    ASSERT_TRUE(measured.error);
    EXPECT_TRUE(CountingCredentialBacking::isInjectedFailure(measured.error));
    EXPECT_EQ(bench.session->snapshot(), old);

    bench.backing->failAtCall(std::nullopt);
    const Measured again = measure(bench, ensureFreshOperation(bench));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(bench.session->snapshot().expiresAt, bench.now() + 3600s);
    expectNoBoundDeviceLost(bench);
  }
}

}  // namespace
}  // namespace pallimer
