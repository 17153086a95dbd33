// ResumePublication: resuming an interrupted first publication of a live library of 10,000 notes
// through the account database coordinator's activate(), the service already holding the
// publication, with a real note store on the library and scripted transport and provisioning (the
// resume never pushes); against its two costly parts, each run alone on the same library: one local
// snapshot copy and one store open of the copy. The benchmark's time is the resume's; counters give
// the parts and "ratio" = resume / their sum (the goal is at most 1.5). Every iteration gets a fresh
// library folder and registry, built outside the clock.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/testing/scripted_account_sync_provisioning.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "published_library.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;
using benchpublication::urlOf;
const AccountKey kAccount{"bench-environment", "bench-user"};
const AccountRoute kRoute{kAccount, "route-1", 0};

DiskDir& disk() {
  static DiskDir dir("bench_account_resume_publication_");
  return dir;
}


double resume(const std::string& folder) {
  const std::string live = benchpublication::freshLibrary(disk(), folder);
  auto registry = std::make_shared<AccountRegistry>(urlOf(folder + "/library"));
  // What a publication cut after the service completed it leaves: the record with its reservation.
  awaitBlocking(registry->ensureAccount(kAccount, std::nullopt));
  const std::string intended = AccountDatabaseCoordinator::head(urlOf(live));
  awaitBlocking(registry->setBootstrap(AccountBootstrapState{intended, "notes.vaskmere", "reservation-1", 0}, kAccount));
  auto transport = std::make_shared<testing::ScriptedAccountSyncing>();
  auto provisioning = std::make_shared<testing::ScriptedAccountSyncProvisioning>();
  provisioning->statuses = {RemoteStatus{RemotePhase::ready, kRoute, std::nullopt, 0}};
  benchnotes::ReadyStore ready(live);
  AccountDatabaseCoordinator coordinator(BackendEnvironment{"bench-environment", QUrl("https://sync.example.com/"), false},
                                         registry, transport, provisioning, *ready.store, AccountNoteMerge::pull);
  const APISession session{platform::SecretText("token"), 3600, "bench-user", "device-1"};
  return bench::secondsOf([&] { awaitBlocking(coordinator.activate(session)); });
}

struct Parts {
  double copy = 0;
  double open = 0;
};

Parts partsAlone(const std::string& folder) {
  const std::string live = benchpublication::freshLibrary(disk(), folder);
  const std::string copy = folder + "/copy.vaskmere";
  Parts parts;
  parts.copy = benchpublication::timedSnapshot(live, copy);
  parts.open = benchpublication::timedOpen(live, copy);
  return parts;
}

void ResumePublication(benchmark::State& state) {
  platform::testing::coreApplication();
  benchpublication::seededLibrary(disk());
  int runs = 0;
  Parts sum;
  double resumed = 0;
  for (auto _ : state) {
    const std::string folder = disk().file("run-" + std::to_string(++runs));
    const double seconds = resume(folder + "/resume");
    const Parts parts = partsAlone(folder + "/parts");
    std::filesystem::remove_all(folder);
    state.SetIterationTime(seconds);
    resumed += seconds;
    sum.copy += parts.copy;
    sum.open += parts.open;
  }
  const double partsTotal = sum.copy + sum.open;
  const double n = double(state.iterations());
  state.counters["copy_ms"] = 1000 * sum.copy / n;
  state.counters["open_ms"] = 1000 * sum.open / n;
  state.counters["ratio"] = partsTotal > 0 ? resumed / partsTotal : 0;
}
BENCHMARK(ResumePublication)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
