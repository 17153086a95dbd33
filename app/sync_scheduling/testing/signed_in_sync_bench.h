// A sync controller for the signed-in account of an account session bench, over the scripted
// coordinator, a registry in a temporary folder and a fake clock, and following the registry's
// session ends as the application's does. Tests of the controller and of what presents it start
// here.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "app/account_session/testing/account_session_bench.h"
#include "app/account_state/account_registry.h"
#include "app/sync_scheduling/account_sync_controller.h"
#include "app/sync_scheduling/testing/counting_clock.h"
#include "app/sync_scheduling/testing/scripted_account_sync_coordinator.h"
#include "platform/testing/fake_clock.h"

namespace pallimer::testing {

struct SignedInSyncBench {
  // registryWrites sees every write point of the registry, and may refuse one by throwing.
  explicit SignedInSyncBench(AccountRegistry::WriteHook registryWrites = {});

  AccountKey account() const { return bench.account(); }
  // Runs the event loop until the controller has no activation under way, twice in a row.
  void settle();

  AccountSessionBench bench;
  QTemporaryDir folder;
  std::shared_ptr<AccountRegistry> registry;
  platform::testing::FakeClock clock;
  // The controller's clock: counts the timers the controller starts.
  CountingClock counting{clock};
  LibraryDate wall = AccountSessionBench::kStart;
  std::shared_ptr<ScriptedAccountSyncCoordinator> coordinator;
  std::shared_ptr<AccountSyncController> controller;
};

}  // namespace pallimer::testing
