// AddOtherAccountNotes: account B signs in on a device that shows account A's library of 10,000
// notes of 1 to 4 KB, and B's own database of 10,000 other notes is on the device. The
// coordinator's prepareOtherAccountDecision with "add" checkpoints and drains the store, copies B's
// database into staging, imports A's notes into the copy, records and finishes the switch and
// reopens the store on the candidate. Against it, in alternating batches: one file copy of B's
// database plus one importNotes of A's library into it (counter "ratio"; the goal is at most 1.5).
// Every other counter is a step's share of the decision, from the coordinator's step probe.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "alternating_batches.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_state/account_registry.h"
#include "app/account_sync/testing/scripted_account_syncing.h"
#include "app/note_database/note_database.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "file_url.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "ready_store.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;
using Clock = std::chrono::steady_clock;

const AccountKey kShown{"test-environment", "account-a"};
const AccountKey kSigningIn{"test-environment", "account-b"};

DiskDir& disk() {
  static DiskDir dir("bench_account_other_notes_");
  return dir;
}

using bench::urlOf;

// A library file of count notes numbered from first, made once and copied for each run.
std::string seedLibrary(const std::string& name, int first, int count) {
  const std::string path = disk().file(name);
  std::vector<document::Note> notes;
  for (int n = 0; n < count; ++n) notes.push_back(benchnotes::note(first + n));
  NoteDatabase library(path);
  library.commitInitialContents(notes, {}, "Seed");
  return path;
}

// A library folder whose registry has A active on a copy of shown and B's database a copy of own.
struct Device {
  Device(const std::string& folder, const std::string& shown, const std::string& own) : root(urlOf(folder)) {
    AccountRegistry registry(root);
    const std::optional<AccountRoute> noRoute;
    awaitBlocking(registry.ensureAccount(kSigningIn, noRoute));
    const std::optional<AccountKey> signingIn = kSigningIn;
    const QUrl target = awaitBlocking(registry.databaseURL(signingIn));
    std::filesystem::create_directories(std::filesystem::path(target.toLocalFile().toStdString()).parent_path());
    std::filesystem::copy_file(own, target.toLocalFile().toStdString());
    awaitBlocking(registry.ensureAccount(kShown, noRoute));
    const std::optional<AccountKey> key = kShown;
    source = awaitBlocking(registry.databaseURL(key));
    std::filesystem::create_directories(std::filesystem::path(source.toLocalFile().toStdString()).parent_path());
    std::filesystem::copy_file(shown, source.toLocalFile().toStdString());
    const std::optional<QUrl> candidate = source;
    const std::optional<std::string> noCommit;
    awaitBlocking(registry.finishSwitch(awaitBlocking(registry.beginSwitch(key, candidate, noCommit, false, false))));
    ready = std::make_unique<benchnotes::ReadyStore>(source.toLocalFile().toStdString());
  }
  QUrl root;
  QUrl source;
  std::unique_ptr<benchnotes::ReadyStore> ready;
};

void BM_AddOtherAccountNotes(benchmark::State& state) {
  platform::testing::coreApplication();
  const int count = static_cast<int>(state.range(0));
  const std::string shown = seedLibrary("shown.vaskmere", 0, count);
  const std::string own = seedLibrary("own.vaskmere", 100'000, count);
  std::map<CoordinatorStep, double> stepSeconds;
  double decisionSeconds = 0;
  int runs = 0;
  std::unique_ptr<Device> device;
  std::string copy;

  Clock::time_point previous;
  const auto decide = [&] {
    AccountDatabaseCoordinator coordinator(
        BackendEnvironment{"test-environment", QUrl("https://sync.example.com/"), false},
        std::make_shared<AccountRegistry>(device->root), std::make_shared<testing::ScriptedAccountSyncing>(), nullptr,
        *device->ready->store, nullptr, true, {}, [&](CoordinatorStep step) {
          const Clock::time_point now = Clock::now();
          stepSeconds[step] += std::chrono::duration<double>(now - previous).count();
          previous = now;
        });
    const Clock::time_point start = Clock::now();
    previous = start;
    awaitBlocking(coordinator.prepareOtherAccountDecision(OtherAccountNotesDecision::add, kSigningIn));
    decisionSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  const auto copyAndImport = [&] {
    AccountDatabaseCoordinator::copyDatabase(urlOf(own), urlOf(copy));
    AccountNoteImport::importNotes(shown, copy);
  };

  double oursSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    ++runs;
    const std::string folder = disk().file("device-" + std::to_string(runs));
    device = std::make_unique<Device>(folder, shown, own);
    copy = disk().file("copy-" + std::to_string(runs) + "/notes.vaskmere");
    const double ours = bench::secondsOf(decide);
    oursSeconds += ours;
    referenceSeconds += bench::secondsOf(copyAndImport);
    state.SetIterationTime(ours);
    device.reset();
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(std::filesystem::path(copy).parent_path());
  }
  state.counters["ratio"] = referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0;
  for (const auto& [step, seconds] : stepSeconds) {
    state.counters[std::string(coordinatorStepName(step))] = decisionSeconds > 0 ? seconds / decisionSeconds : 0;
  }
}
BENCHMARK(BM_AddOtherAccountNotes)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
