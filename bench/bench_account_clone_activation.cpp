// ActivateExistingRemote: device B signs in to an account whose library of 10,000 notes of 1 to
// 4 KB is already on its remote, served over loopback TLS beside the fake account and sync
// services. Device B shows a small local library; the coordinator's activate asks the service for
// the remote's status, clones it into staging, imports the local notes, switches the registry and
// the note store to the candidate and synchronizes it. Against it, in alternating batches: one bare
// clone of the same remote through the transport (vask_clone) and one note store open of the result
// (counter "ratio", activation / clone and open; the goal is at most 2). Every other counter is a
// step's share of the activation, from the coordinator's step probe (the time since the step before).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "alternating_batches.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/sync_device.h"
#include "app/note_database/note_database.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "file_url.h"
#include "published_account.h"
#include "platform/testing/await_blocking.h"
#include "ready_store.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;
using Clock = std::chrono::steady_clock;

constexpr int kLocalNotes = 20;

DiskDir& disk() {
  static DiskDir dir("bench_account_clone_activation_");
  return dir;
}

using bench::urlOf;

// Device B before it signs in: a library folder whose local library holds a few notes of its own,
// shown by a note store.
struct FreshDevice {
  explicit FreshDevice(const std::string& folder) : root(urlOf(folder)), library(folder + "/notes.vaskmere") {
    std::filesystem::create_directories(folder);
    {
      std::vector<document::Note> notes;
      for (int n = 0; n < kLocalNotes; ++n) notes.push_back(benchnotes::note(100'000 + n));
      NoteDatabase local(library);
      local.commitInitialContents(notes, {}, "Local notes");
    }
    ready = std::make_unique<benchnotes::ReadyStore>(library);
  }
  QUrl root;
  std::string library;
  std::unique_ptr<benchnotes::ReadyStore> ready;
};

void BM_ActivateExistingRemote(benchmark::State& state) {
  benchnotes::PublishedAccount account(disk(), static_cast<int>(state.range(0)));
  int runs = 0;
  std::map<CoordinatorStep, double> stepSeconds;
  double activationSeconds = 0;

  std::unique_ptr<FreshDevice> device;
  Clock::time_point previous;
  const auto activate = [&] {
    auto registry = std::make_shared<AccountRegistry>(device->root);
    AccountDatabaseCoordinator coordinator(
        account.bench.environment(), registry, testing::SyncDevice(account.bench).transport, account.bench.provisioning,
        *device->ready->store, &AccountNoteMerge::pull, true, {}, [&](CoordinatorStep step) {
          const Clock::time_point now = Clock::now();
          stepSeconds[step] += std::chrono::duration<double>(now - previous).count();
          previous = now;
        });
    const APISession session = awaitBlocking(account.bench.account.session->ensureFresh());
    const Clock::time_point start = Clock::now();
    previous = start;
    awaitBlocking(coordinator.activate(session));
    activationSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::string clone;
  const auto cloneAndOpen = [&] {
    const APISession session = awaitBlocking(account.bench.account.session->ensureFresh());
    const auto transport = testing::SyncDevice(account.bench).transport;
    awaitBlocking(transport->install(session, account.route.account, account.route, std::nullopt));
    awaitBlocking(transport->clone(urlOf(clone), account.route));
    benchnotes::ReadyStore opened(clone);
  };

  // Each side's files are made before its batch and removed after it, outside the timed batches.
  const auto prepare = [&] {
    ++runs;
    device = std::make_unique<FreshDevice>(disk().file("device-b-" + std::to_string(runs)));
    clone = disk().file("clone-" + std::to_string(runs) + ".vaskmere");
  };
  const auto tidy = [&] {
    device.reset();
    std::filesystem::remove_all(disk().file("device-b-" + std::to_string(runs)));
    std::filesystem::remove(clone);
  };
  double oursSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    prepare();
    const double ours = bench::secondsOf(activate);
    oursSeconds += ours;
    referenceSeconds += bench::secondsOf(cloneAndOpen);
    state.SetIterationTime(ours);
    tidy();
  }
  state.counters["ratio"] = referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0;
  for (const auto& [step, seconds] : stepSeconds) {
    state.counters[std::string(coordinatorStepName(step))] = activationSeconds > 0 ? seconds / activationSeconds : 0;
  }
}
BENCHMARK(BM_ActivateExistingRemote)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
