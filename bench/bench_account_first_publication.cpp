// FirstPublication: the first publication of a live library of 10,000 notes through the account
// database coordinator's activate(), over loopback TLS against the fake sync service and the
// account's remote, with a real note store on the library; against its three costly parts, each
// run alone on the same library: one local snapshot copy, one push of that commit over TLS to a
// fresh route, and one store open of the copy. The benchmark's time is the publication's; counters
// give the parts and "ratio" = publication / their sum (the goal is at most 1.5). Every iteration
// gets a fresh service, remote and library folder (the service publishes an account only once),
// built outside the clock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/sync_device.h"
#include "published_library.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;
using benchpublication::urlOf;

DiskDir& disk() {
  static DiskDir dir("bench_account_first_publication_");
  return dir;
}

// One signed-in account on a fresh fake service, with its remotes, and one device's transport.
struct Service {
  explicit Service(const std::string& folder) : folder(folder) {
    std::filesystem::create_directories(folder);
    const std::string ca = folder + "/ca.pem";
    std::ofstream(ca) << bench.authority.certificatePem();
    setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    bench.account.signedIn();
  }

  std::string folder;
  testing::AccountSyncBench bench;
  testing::AccountSyncRemotes remotes{bench.service.server(), true, bench.account.fake, folder};
  testing::SyncDevice device{bench};
};

double publication(const std::string& folder) {
  Service service(folder + "/service");
  const std::string live = benchpublication::freshLibrary(disk(), folder);
  benchnotes::ReadyStore ready(live);
  // The fake service names the first route it reserves "route-1"; its remote is served from the start.
  service.remotes.serve("route-1", service.bench.account.account().userID);
  AccountDatabaseCoordinator coordinator(service.bench.environment(),
                                         std::make_shared<AccountRegistry>(urlOf(folder + "/library")),
                                         service.device.transport, service.bench.provisioning, *ready.store,
                                         AccountNoteMerge::pull);
  const APISession session = awaitBlocking(service.bench.account.session->ensureFresh());
  return bench::secondsOf([&] { awaitBlocking(coordinator.activate(session)); });
}

struct Parts {
  double copy = 0;
  double push = 0;
  double open = 0;
};

Parts partsAlone(const std::string& folder) {
  Service service(folder + "/service");
  const std::string live = benchpublication::freshLibrary(disk(), folder);
  const std::string copy = folder + "/copy.vaskmere";
  Parts parts;
  parts.copy = benchpublication::timedSnapshot(live, copy);

  const AccountRoute route{service.bench.account.account(), "bench-route", 0};
  service.remotes.serve(route.routeID, route.account.userID);
  const APISession session = awaitBlocking(service.bench.account.session->ensureFresh());
  awaitBlocking(service.device.transport->install(session, route.account, route, std::nullopt));
  awaitBlocking(service.device.transport->bind(urlOf(copy), route));
  const std::string head = AccountDatabaseCoordinator::head(urlOf(copy));
  parts.push = bench::secondsOf([&] { awaitBlocking(service.device.transport->push(route, head)); });
  awaitBlocking(service.device.transport->drainAndInvalidate(route.account));

  parts.open = benchpublication::timedOpen(live, copy);
  return parts;
}

void FirstPublication(benchmark::State& state) {
  platform::testing::coreApplication();
  benchpublication::seededLibrary(disk());
  int runs = 0;
  Parts sum;
  double published = 0;
  for (auto _ : state) {
    const std::string folder = disk().file("run-" + std::to_string(++runs));
    const double seconds = publication(folder + "/publication");
    const Parts parts = partsAlone(folder + "/parts");
    std::filesystem::remove_all(folder);
    state.SetIterationTime(seconds);
    published += seconds;
    sum.copy += parts.copy;
    sum.push += parts.push;
    sum.open += parts.open;
  }
  const double partsTotal = sum.copy + sum.push + sum.open;
  const double n = double(state.iterations());
  state.counters["copy_ms"] = 1000 * sum.copy / n;
  state.counters["push_ms"] = 1000 * sum.push / n;
  state.counters["open_ms"] = 1000 * sum.open / n;
  state.counters["ratio"] = partsTotal > 0 ? published / partsTotal : 0;
}
BENCHMARK(FirstPublication)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
