// StartupRestore: the note store's start-up restore of a library of 10,000 notes of 1 to 4 KB until
// the store is ready, against a plain reopen of the same file by a store that opened nothing yet,
// in alternating batches (counter "ratio", restore / reopen; the goal is at most 1.2). The folder's
// account registry is ready: written, without a switch, deletions or restore attempts, so what the
// restore adds is the registry and five loads of it, the scan for restore attempts and the test for
// the library file. "registry_loads_ms" is five registry loads alone: they read the registry file,
// never the library, and cost the same for any library size. Built once per process on the disk of
// TMPDIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "alternating_batches.h"
#include "app/account_state/account_registry.h"
#include "app/note_store/note_store.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "ready_store.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"

namespace {

using pallimer::NoteDatabaseWorker;
using pallimer::NoteStore;
using platform::testing::awaitBlocking;

DiskDir& disk() {
  static DiskDir dir("bench_startup_restore_");
  return dir;
}

// The library and its ready registry, in a folder of their own; built once per note count.
QUrl libraryWithRegistry(int noteCount) {
  static std::map<int, QUrl> built;
  if (const auto found = built.find(noteCount); found != built.end()) return found->second;
  platform::testing::coreApplication();
  const std::string path = disk().file(std::to_string(noteCount) + "/notes.vaskmere");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
    awaitBlocking(worker->commitInitialContents(benchnotes::notes(noteCount), "Seed"));
  }
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  pallimer::AccountRegistry registry(url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
  const pallimer::AccountKey account{"production", "benchmark"};
  const std::optional<pallimer::AccountRoute> noRoute;
  awaitBlocking(registry.ensureAccount(account, noRoute));
  built.emplace(noteCount, url);
  return url;
}

struct UnopenedStore {
  platform::testing::FakeClock clock;
  QTemporaryDir folder;
  platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
  // A build without an analytics identifier: every event is dropped.
  pallimer::Analytics analytics{pallimer::AnalyticsBuildContext{}, defaults};
  std::unique_ptr<NoteStore> store;

  UnopenedStore() {
    pallimer::NoteStoreEnvironment environment;
    environment.clock = &clock;
    environment.analytics = &analytics;
    environment.arguments = {"bench"};
    store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, false);
  }
};

QCoro::Task<void> startUp(NoteStore& store, QUrl url, bool& done) {
  const std::optional<QUrl> databaseURL = url;
  const std::optional<QUrl> root;
  co_await store.restoreCurrentLocalDatabase(databaseURL, false, root);
  done = true;
}

QCoro::Task<void> reopen(NoteStore& store, QUrl url, bool& done) {
  co_await store.reopen(url);
  done = true;
}

// Seconds from the call until the store is ready; the store is made before and released after.
template <typename Open>
double secondsToReady(Open open) {
  UnopenedStore unopened;
  bool done = false;
  const double seconds = bench::secondsOf([&] {
    open(*unopened.store, done);
    benchnotes::runUntil([&] { return done; });
  });
  if (!unopened.store->isDatabaseReady()) std::abort();
  return seconds;
}

void BM_StartupRestore(benchmark::State& state) {
  const QUrl url = libraryWithRegistry(static_cast<int>(state.range(0)));
  const auto restore = [&] { return secondsToReady([&](NoteStore& store, bool& done) { startUp(store, url, done); }); };
  const auto plainReopen = [&] { return secondsToReady([&](NoteStore& store, bool& done) { reopen(store, url, done); }); };
  // The first open of the file after it was written reads it from a cold cache.
  restore();
  plainReopen();
  double restoreSeconds = 0;
  double reopenSeconds = 0;
  bool restoreFirst = true;
  for (auto _ : state) {
    // Either goes first in turn: the one after may find the other's worker still closing the file.
    const double reopened = restoreFirst ? 0 : plainReopen();
    const double seconds = restore();
    reopenSeconds += restoreFirst ? plainReopen() : reopened;
    restoreSeconds += seconds;
    restoreFirst = !restoreFirst;
    state.SetIterationTime(seconds);
  }
  state.counters["ratio"] = reopenSeconds > 0 ? restoreSeconds / reopenSeconds : 0;

  pallimer::AccountRegistry registry(url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
  state.counters["registry_loads_ms"] = 1000 * bench::secondsOf([&] {
    for (int load = 0; load < 5; ++load) benchmark::DoNotOptimize(awaitBlocking(registry.load()).generation);
  });
}
BENCHMARK(BM_StartupRestore)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
