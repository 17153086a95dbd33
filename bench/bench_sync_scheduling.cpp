// What a local commit costs the main thread once the account is activated: LocalCommitBurst
// restarts the debounce 10,000 times on the real monotonic clock; TimerStartAndCancel is the floor
// it builds on, one SteadyClock timer started and dropped per commit. The goal is at most three
// times the floor per call.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/account_session/testing/account_session_bench.h"
#include "app/sync_scheduling/account_sync_controller.h"
#include "app/sync_scheduling/testing/scripted_account_sync_coordinator.h"
#include "platform/testing/core_application.h"
#include "platform/testing/run_until.h"

namespace {

using namespace pallimer;

constexpr int kCommits = 10000;

void LocalCommitBurst(benchmark::State& state) {
  platform::testing::coreApplication();
  testing::AccountSessionBench bench;
  bench.signedIn();
  QTemporaryDir folder;
  auto registry = std::make_shared<AccountRegistry>(QUrl::fromLocalFile(folder.path()));
  platform::SteadyClock clock;
  auto coordinator =
      std::make_shared<testing::ScriptedAccountSyncCoordinator>(clock, registry, testing::AccountSessionBench::kEnvironment);
  // A debounce no burst outlasts, so only the restarts are measured.
  AccountSyncController controller(bench.session, coordinator, 3600, clock, {});
  controller.refresh(bench.account());
  if (!platform::testing::runUntil([&] { return controller.activation() && !controller.isActivating(); }))
    state.SkipWithError("no activation");
  for (auto _ : state) {
    for (int commit = 0; commit < kCommits; ++commit) controller.localNotesCommitted();
    // The cancelled waits end on the event loop; their cost belongs to the burst.
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
}
BENCHMARK(LocalCommitBurst)->Unit(benchmark::kMillisecond);

void TimerStartAndCancel(benchmark::State& state) {
  platform::testing::coreApplication();
  platform::SteadyClock clock;
  for (auto _ : state) {
    for (int commit = 0; commit < kCommits; ++commit) {
      auto timer = clock.startTimer(std::chrono::hours(1), [] {});
      benchmark::DoNotOptimize(timer);
    }
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
}
BENCHMARK(TimerStartAndCancel)->Unit(benchmark::kMillisecond);

}  // namespace
