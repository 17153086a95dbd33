// SyncChangedNotes: the synchronization of an active account library of 10,000 and 100,000 short
// notes after another device changed 100 of them, through the coordinator's activation over the
// real session transport against the account's remote over loopback TLS: the staging copy of the
// live history, the pull, the merges both ways, the push and the registry writes. Each iteration's
// time is the activation's; its counters:
//   staging_copy_ms  the copy of the live history into staging (from the coordinator's steps),
//   plain_copy_ms    a plain file copy of the live library, flushed, for comparison,
//   beyond_copy_ms   the activation less the staging copy (goal: within 1.5x from 10,000 to
//                    100,000 notes),
//   refs_reads, chunk_batches, refs_updates   the remote's log per synchronization (GET refs,
//                    POST get-chunks, PUT refs or refs-if).
// The other device pulls and edits between iterations, off the clock. Built once per size on the
// disk of TMPDIR.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/session_account_sync_transport.h"
#include "app/account_sync/testing/account_sync_bench.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/sync_device.h"
#include "app/note_database/note_database.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "platform/files/posix_files.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;
using Clock = std::chrono::steady_clock;

constexpr int kChangedNotes = 100;

DiskDir& disk() {
  static DiskDir dir("bench_account_synchronize_");
  return dir;
}

QUrl fileURL(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

document::Note shortNote(int n, int revision) {
  const document::Uuid id = benchnotes::noteID(n);
  const auto time = document::NoteTime(std::chrono::seconds(1'700'000'000 + n + revision * 1'000'000));
  const std::string text = "Note " + std::to_string(n) + " revision " + std::to_string(revision);
  return {id, document::SemanticDocument::legacy(text, id), time, time};
}

// The services, the account's remotes and the signed-in session, once per process.
struct Services {
  Services() {
    platform::testing::coreApplication();
    const std::string ca = disk().file("ca.pem");
    std::ofstream(ca) << bench.authority.certificatePem();
    setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    bench.account.signedIn();
    remotes = std::make_unique<testing::AccountSyncRemotes>(bench.service.server(), true, bench.account.fake,
                                                            disk().file(""));
    session = awaitBlocking(bench.account.session->ensureFresh());
  }
  static Services& shared() {
    static Services services;
    return services;
  }

  testing::AccountSyncBench bench;
  std::unique_ptr<testing::AccountSyncRemotes> remotes;
  APISession session;
};

// One size: the account active in a registry of its own on a live library of `notes` notes that
// is published, the other device's copy of it, and the coordinator over this device's transport.
struct Account {
  explicit Account(int notes) : route{Services::shared().bench.account.account(), "sync-" + std::to_string(notes), 0} {
    Services& services = Services::shared();
    services.remotes->serve(route.routeID, route.account.userID);
    const std::string root = disk().file("library-" + std::to_string(notes));
    std::filesystem::create_directories(root);
    registry = std::make_shared<AccountRegistry>(fileURL(root));
    const std::optional<AccountRoute> registered = route;
    awaitBlocking(registry->ensureAccount(route.account, registered));
    const std::optional<AccountKey> key = route.account;
    live = awaitBlocking(registry->databaseURL(key));
    std::filesystem::create_directories(std::filesystem::path(live.toLocalFile().toStdString()).parent_path());
    std::string head;
    {
      NoteDatabase library(live.toLocalFile().toStdString());
      std::vector<document::Note> seeded;
      for (int n = 0; n < notes; ++n) seeded.push_back(shortNote(n, 0));
      head = library.commitInitialContents(seeded, {}, "Seed").value();
    }
    const std::optional<QUrl> candidate = live;
    const std::optional<std::string> noCommit;
    const AccountSwitchJournal journal = awaitBlocking(registry->beginSwitch(key, candidate, noCommit, false, false));
    awaitBlocking(registry->finishSwitch(journal));

    otherPath = disk().file("other-" + std::to_string(notes) + ".vaskmere");
    std::filesystem::copy_file(live.toLocalFile().toStdString(), otherPath);
    const std::optional<BootstrapReservation> noReservation;
    awaitBlocking(other->install(services.session, route.account, route, noReservation));
    awaitBlocking(other->bind(fileURL(otherPath), route));
    awaitBlocking(other->push(route, head));

    auto merge = [](Vaskmere& target, const std::function<void()>& operation) {
      AccountNoteMerge::pull(target, operation);
    };
    auto probe = [this](CoordinatorStep step) {
      if (step == CoordinatorStep::syncStagingNamed) copyStarted = Clock::now();
      if (step == CoordinatorStep::syncSnapshotTaken) stagingCopy = Clock::now() - copyStarted;
    };
    coordinator = std::make_unique<AccountDatabaseCoordinator>(services.bench.environment(), registry, device, nullptr,
                                                               lifecycle, merge, true, nullptr, probe);
  }

  // The other device takes the remote's latest and publishes 100 changed notes.
  void otherDeviceChangesNotes() {
    awaitBlocking(other->pull(route));
    ++revision;
    std::string head;
    {
      NoteDatabase database(otherPath);
      std::vector<document::Note> changed;
      for (int n = 0; n < kChangedNotes; ++n) changed.push_back(shortNote(n * 37, revision));
      database.db().execute("BEGIN IMMEDIATE");
      database.syncUnlocked(changed, database.loadNotes());
      database.db().execute("COMMIT");
      head = database.commitIfChanged("Edit").value();
    }
    awaitBlocking(other->push(route, head));
  }

  AccountRoute route;
  std::shared_ptr<AccountRegistry> registry;
  QUrl live;
  std::string otherPath;
  std::shared_ptr<SessionAccountSyncTransport> other = testing::SyncDevice(Services::shared().bench).transport;
  std::shared_ptr<SessionAccountSyncTransport> device = testing::SyncDevice(Services::shared().bench).transport;
  testing::RecordingLifecycle lifecycle;
  std::unique_ptr<AccountDatabaseCoordinator> coordinator;
  int revision = 0;
  Clock::time_point copyStarted;
  Clock::duration stagingCopy{};
};

Account& account(int notes) {
  static std::map<int, std::unique_ptr<Account>> accounts;
  auto found = accounts.find(notes);
  if (found == accounts.end()) found = accounts.emplace(notes, std::make_unique<Account>(notes)).first;
  return *found->second;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The plain copy the staging copy is measured against: the live file to a new file, flushed.
double plainCopySeconds(const QUrl& live) {
  const std::string copy = disk().file("plain-copy.vaskmere");
  const Clock::time_point start = Clock::now();
  std::filesystem::copy_file(live.toLocalFile().toStdString(), copy);
  platform::flushToDisk(QString::fromStdString(copy));
  const double elapsed = seconds(Clock::now() - start);
  std::filesystem::remove(copy);
  return elapsed;
}

void SyncChangedNotes(benchmark::State& state) {
  Services& services = Services::shared();
  Account& synced = account(int(state.range(0)));
  const std::string prefix = testing::AccountSyncRemotes::prefix(synced.route.routeID);
  double stagingCopy = 0;
  double plainCopy = 0;
  double beyond = 0;
  double refsReads = 0;
  double chunkBatches = 0;
  double refsUpdates = 0;
  for (auto _ : state) {
    synced.otherDeviceChangesNotes();
    const std::size_t before = services.bench.service.requests().size();
    const Clock::time_point start = Clock::now();
    awaitBlocking(synced.coordinator->activate(services.session));
    const double elapsed = seconds(Clock::now() - start);
    state.SetIterationTime(elapsed);

    stagingCopy += seconds(synced.stagingCopy);
    beyond += elapsed - seconds(synced.stagingCopy);
    plainCopy += plainCopySeconds(synced.live);
    const auto requests = services.bench.service.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      const auto& request = requests[i];
      if (!request.path.starts_with(prefix + "/")) continue;
      const std::string route = request.path.substr(prefix.size());
      refsReads += request.method == "GET" && route == "/refs";
      chunkBatches += request.method == "POST" && route == "/get-chunks";
      refsUpdates += request.method == "PUT" && (route == "/refs" || route == "/refs-if");
    }
  }
  const double runs = double(state.iterations());
  state.counters["staging_copy_ms"] = stagingCopy * 1000 / runs;
  state.counters["plain_copy_ms"] = plainCopy * 1000 / runs;
  state.counters["beyond_copy_ms"] = beyond * 1000 / runs;
  state.counters["refs_reads"] = refsReads / runs;
  state.counters["chunk_batches"] = chunkBatches / runs;
  state.counters["refs_updates"] = refsUpdates / runs;
}

BENCHMARK(SyncChangedNotes)->Arg(10'000)->Arg(100'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
