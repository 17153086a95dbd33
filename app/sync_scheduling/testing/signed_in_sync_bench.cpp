/*
 * Wires a signed-in session to a controller and drains the Qt event loop until its activations are
 * over; the fake clock is not moved, so timers waiting on it stay pending.
 */
#include "app/sync_scheduling/testing/signed_in_sync_bench.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "platform/testing/run_until.h"

namespace pallimer::testing {

// Members are built in the header's order, not in the order written here: folder before registry,
// clock before coordinator and counting before controller, since each initialiser reads the
// earlier ones.
SignedInSyncBench::SignedInSyncBench(AccountRegistry::WriteHook registryWrites)
    : registry(std::make_shared<AccountRegistry>(QUrl::fromLocalFile(folder.path()), std::nullopt,
                                                 std::move(registryWrites))),
      coordinator(std::make_shared<ScriptedAccountSyncCoordinator>(clock, registry, AccountSessionBench::kEnvironment)),
      controller(std::make_shared<AccountSyncController>(bench.session, coordinator, 2.0, counting,
                                                         [this] { return wall; })) {
  bench.signedIn();
  controller->connectLifecycle(registry);
}

// Quiet when no activation runs before and after a few turns: a profile load may start one.
void SignedInSyncBench::settle() {
  for (int quietPasses = 0; quietPasses < 2;) {
    EXPECT_TRUE(platform::testing::runUntil([this] { return !controller->isActivating(); }));
    for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    // An activation that began during the four turns sets the count back to zero.
    quietPasses = controller->isActivating() ? 0 : quietPasses + 1;
  }
}

}  // namespace pallimer::testing
