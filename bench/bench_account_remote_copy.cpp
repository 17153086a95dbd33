// FetchRemoteCopy: the account database coordinator downloads the account's copy of a damaged
// library for a restore: the account's remote holds 10,000 notes of 1 to 4 KB, served over loopback
// TLS beside the fake account and sync services; the device's account library is a small one
// found damaged, with no local backup. The fetch checks the backup, the damaged file, the registry
// and the service's status, installs the route, clones the remote into staging, validates,
// digests and fingerprints the clone and proves it once more against the registry, the service and
// its bytes. Against it, in alternating batches: one bare clone of the same remote through the
// transport, then one validation, one digest and one fingerprint of the clone, each alone (counter
// "ratio", fetch / reference; the goal is at most 1.3). Counters "clone_ms", "validation_ms",
// "digest_ms" and "fingerprint_ms" are the reference's parts per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "alternating_batches.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_database/testing/recording_lifecycle.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database.h"
#include "app/vaskmere/vaskmere_database.h"
#include "bench_notes.h"
#include "disk_dir.h"
#include "file_url.h"
#include "platform/testing/await_blocking.h"
#include "published_account.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;

constexpr int kLocalNotes = 20;

DiskDir& disk() {
  static DiskDir dir("bench_account_remote_copy_");
  return dir;
}

using bench::urlOf;

// The device: its registry names the account active on a library of a few notes, one of them
// renumbered to an id no note may have, so validation finds it damaged.
struct DamagedDevice {
  explicit DamagedDevice(const AccountRoute& route) : registry(std::make_shared<AccountRegistry>(urlOf(disk().file("device")))) {
    const std::optional<AccountRoute> registered = route;
    awaitBlocking(registry->ensureAccount(route.account, registered));
    const std::optional<AccountKey> key = route.account;
    const QUrl live = awaitBlocking(registry->databaseURL(key));
    const std::string path = live.toLocalFile().toStdString();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::vector<document::Note> notes;
      for (int n = 0; n < kLocalNotes; ++n) notes.push_back(benchnotes::note(100'000 + n));
      NoteDatabase library(path);
      library.commitInitialContents(notes, {}, "Local notes");
    }
    Vaskmere(path).execute("UPDATE notes SET id = 'bad' WHERE id = (SELECT min(id) FROM notes)");
    const std::optional<QUrl> candidate = live;
    const std::optional<std::string> noCommit;
    const AccountSwitchJournal journal = awaitBlocking(registry->beginSwitch(key, candidate, noCommit, false, false));
    awaitBlocking(registry->finishSwitch(journal));
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    source = awaitBlocking(registry->backupSource(live, snapshot));
  }
  std::shared_ptr<AccountRegistry> registry;
  LibraryBackupSource source;
};

void BM_FetchRemoteCopy(benchmark::State& state) {
  benchnotes::PublishedAccount account(disk(), static_cast<int>(state.range(0)));
  DamagedDevice device(account.route);
  testing::RecordingLifecycle lifecycle;
  AccountDatabaseCoordinator coordinator(account.bench.environment(), device.registry,
                                         testing::SyncDevice(account.bench).transport, account.bench.provisioning,
                                         lifecycle, &AccountNoteMerge::pull);
  const auto reference = testing::SyncDevice(account.bench).transport;
  const QUrl clone = urlOf(disk().file("clone.vaskmere"));

  double oursSeconds = 0;
  double cloneSeconds = 0;
  double validationSeconds = 0;
  double digestSeconds = 0;
  double fingerprintSeconds = 0;
  for (auto _ : state) {
    const APISession session = awaitBlocking(account.bench.account.session->ensureFresh());
    std::optional<LibraryRemoteCopy> copy;
    const double ours = bench::secondsOf([&] { copy = awaitBlocking(coordinator.fetchRemoteLibraryRecovery(device.source, session)); });
    oursSeconds += ours;
    state.SetIterationTime(ours);
    awaitBlocking(coordinator.discardRemoteLibraryRecovery(*copy));

    cloneSeconds += bench::secondsOf([&] {
      awaitBlocking(reference->install(session, account.route.account, account.route, std::nullopt));
      awaitBlocking(reference->clone(clone, account.route));
    });
    validationSeconds += bench::secondsOf([&] { LibraryRecoveryValidator::validate(clone); });
    digestSeconds += bench::secondsOf([&] { LibraryBackupStorage::digest(clone.toLocalFile()); });
    fingerprintSeconds += bench::secondsOf([&] { LibraryRecoveryValidator::fingerprint(clone); });
    std::filesystem::remove_all(clone.toLocalFile().toStdString());
  }
  const double referenceSeconds = cloneSeconds + validationSeconds + digestSeconds + fingerprintSeconds;
  state.counters["ratio"] = referenceSeconds > 0 ? oursSeconds / referenceSeconds : 0;
  const double iterations = static_cast<double>(state.iterations());
  const auto milliseconds = [iterations](double seconds) { return iterations > 0 ? seconds * 1000 / iterations : 0; };
  state.counters["clone_ms"] = milliseconds(cloneSeconds);
  state.counters["validation_ms"] = milliseconds(validationSeconds);
  state.counters["digest_ms"] = milliseconds(digestSeconds);
  state.counters["fingerprint_ms"] = milliseconds(fingerprintSeconds);
}
BENCHMARK(BM_FetchRemoteCopy)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
