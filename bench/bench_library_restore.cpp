// Library restore, each beside the work it must stay close to:
//   restore_and_activate/N  vs mandated_file_work/N: a local restore of a damaged library and its
//                           activation against the copies, digests, validations, fingerprint,
//                           legacy-import mark, flushes and durable journal writes they are held
//                           to, run alone on the same files (goal: within 1.2x, no hidden pass;
//                           N = 10k and 50k notes); restore_ratio/N runs both in turn and reports
//                           their ratio. Both report peak_MiB, how far one run raised the resident
//                           set's peak, and validate_peak/N that of one validation (goal: flat in
//                           N beyond it; each thread's malloc arena keeps its own high-water mark,
//                           so compare with MALLOC_ARENA_MAX=1);
//   resume_activated        vs validate_library: the start-up resume over 100 activated attempts
//                           (their journals only) against one validation of the same 10k-note
//                           library (goal: under 0.1x);
//   resume_without_attempts the start-up resume when ".recovery/corrupted" is absent (one stat).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include "app/account_state/account_registry.h"
#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database.h"
#include "disk_dir.h"
#include "notes_library_file.h"
#include "platform/files/atomic_file.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;

const LibraryRecoveryStorage::ApplicationVersion kApplication{"1.0", "1"};
constexpr int kResumeNotes = 10000;
constexpr int kActivatedAttempts = 100;

DiskDir& disk() {
  static DiskDir dir("bench_library_restore_");
  return dir;
}

QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

void validate(const QString& path) { benchmark::DoNotOptimize(LibraryRecoveryValidator::validate(url(path))); }

// Kibibytes of a "Vm..." line of /proc/self/status.
long statusKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long value = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atol(line + std::strlen(field));
  }
  std::fclose(status);
  return value;
}

// How far work raised the resident set's peak above the resident set at its start, in MiB.
template <typename Work>
double peakGrowthMiB(Work&& work) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current resident set
  const long start = statusKiB("VmRSS:");
  work();
  return static_cast<double>(statusKiB("VmHWM:") - start) / 1024.0;
}

// A library folder whose registered library is a damaged copy of an N-note library, with the
// intact library's accepted backup.
struct DamagedLibrary {
  explicit DamagedLibrary(int notes) {
    platform::testing::coreApplication();
    folder = QString::fromStdString(disk().file("library_" + std::to_string(notes)));
    QDir().mkpath(folder);
    live = folder + "/notes.vaskmere";
    damaged = folder + "/damaged.copy";
    QFile::copy(QString::fromStdString(notesLibrary(disk(), notes)), live);
    registry = std::make_unique<AccountRegistry>(url(folder));
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    const QUrl liveURL = url(live);
    source = awaitBlocking(registry->backupSource(liveURL, snapshot));
    backup = captureBackup();
    sqlite3* db = nullptr;
    sqlite3_open(live.toUtf8().constData(), &db);
    execOrAbort(db, "UPDATE notes SET id = 'bad' WHERE id = '" + benchNoteID(3) + "'");
    sqlite3_close(db);
    QFile::copy(live, damaged);
  }

  LibraryBackupCopy captureBackup() {
    LibraryBackupStorage backups(folder + "/.recovery");
    const QString from = live;
    const LibraryBackupStorage::Snapshot snapshot = [from](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
      sqlite3* source = nullptr;
      sqlite3* target = nullptr;
      sqlite3_open_v2(from.toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_open(destination.toLocalFile().toUtf8().constData(), &target);
      sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main");
      sqlite3_backup_step(copy, -1);
      sqlite3_backup_finish(copy);
      sqlite3_close(target);
      sqlite3_close(source);
      co_return LibrarySnapshot{url(from), LibraryRecoveryValidator::fingerprint(destination)};
    };
    const LibraryBackupStorage::StillCurrent current = []() -> QCoro::Task<bool> { co_return true; };
    const LibraryDate now(std::chrono::system_clock::now());
    const LibraryBackupSource registered = source;
    return awaitBlocking(backups.capture(registered, now, snapshot, current));
  }

  // The damaged library back in place, no attempt and no scratch left.
  void placeDamaged() {
    QDir(folder + "/.recovery/corrupted").removeRecursively();
    QDir(scratch()).removeRecursively();
    QFile::remove(live);
    QFile::copy(damaged, live);
  }

  QString scratch() const { return folder + "/scratch"; }

  LibraryRestoreConsent consent() const {
    const document::Uuid id = *document::Uuid::parse("11111111-2222-4333-8444-555555555555");
    return LibraryRestoreConsent{LibraryRestoreProposal{id, id, source, 1, LibraryFileStamp::read(url(live)), backup}};
  }

  void restoreAndActivate() {
    LibraryRecoveryStorage storage(url(folder), {}, kApplication);
    const LibraryRestoreConsent given = consent();
    const LibraryRecoveryStorage::Operation close = []() -> QCoro::Task<void> { co_return; };
    const LibraryRestoration restored = awaitBlocking(storage.restore(given, LibraryCorruption::noteIdentity, *registry, close));
    awaitBlocking(storage.markActivated(restored));
  }

  // The journal is small, but each of its five writes is durable: the file, its folder and the
  // restore folder are flushed.
  void durableJournalWrite() {
    static const QByteArray journal(1200, 'j');
    platform::writeFileAtomically(scratch() + "/activation.json", journal);
    LibraryBackupStorage::sync(folder + "/.recovery");
  }

  // Every pass over the library files that the restore and its activation must make, in their
  // order, and the journal's durable writes, without the registry or the checks between them.
  void mandatedFileWork() {
    const QString backupFile = backup.databaseURL.toLocalFile();
    const QString replacement = scratch() + "/replacement.vaskmere";
    const QString originals = scratch() + "/originals";
    try {
      LibraryRecoveryValidator::validate(url(live));  // the admission finds the damage
    } catch (const LibraryValidationFailure&) {
    }
    benchmark::DoNotOptimize(LibraryBackupStorage::digest(backupFile));  // the backup proven again
    validate(backupFile);
    QDir().mkpath(originals);
    LibraryBackupStorage::sync(folder + "/.recovery");
    copyRegularFile(backupFile, replacement);
    benchmark::DoNotOptimize(LibraryBackupStorage::digest(replacement));
    validate(replacement);
    {
      NoteDatabase database(replacement.toStdString());
      database.markLegacyImportCompletedForRecovery();
      database.db().close();
    }
    validate(replacement);
    benchmark::DoNotOptimize(LibraryBackupStorage::digest(replacement));
    benchmark::DoNotOptimize(LibraryRecoveryValidator::fingerprint(url(replacement)));
    durableJournalWrite();  // prepared
    LibraryBackupStorage::sync(replacement);
    for (const QString& name : {QStringLiteral("notes.vaskmere"), QStringLiteral(".notes.vaskmere-lock")}) {
      const QString original = folder + "/" + name;
      if (!QFile::exists(original)) continue;
      copyRegularFile(original, originals + "/" + name);
      benchmark::DoNotOptimize(LibraryBackupStorage::digest(originals + "/" + name));
      benchmark::DoNotOptimize(LibraryBackupStorage::digest(original));
      LibraryBackupStorage::sync(originals + "/" + name);
    }
    LibraryBackupStorage::sync(originals);
    durableJournalWrite();  // preserved
    durableJournalWrite();  // ready
    benchmark::DoNotOptimize(LibraryBackupStorage::digest(originals + "/notes.vaskmere"));  // the installation's proof
    benchmark::DoNotOptimize(LibraryBackupStorage::digest(replacement));
    validate(replacement);
    std::rename(replacement.toUtf8().constData(), live.toUtf8().constData());
    LibraryBackupStorage::sync(folder);
    durableJournalWrite();  // installed
    validate(live);  // the library in place
    validate(live);  // the activation
    benchmark::DoNotOptimize(LibraryBackupStorage::digest(originals + "/notes.vaskmere"));
    durableJournalWrite();  // activated
  }

  QString folder;
  QString live;
  QString damaged;
  std::unique_ptr<AccountRegistry> registry;
  LibraryBackupSource source;
  LibraryBackupCopy backup;
};

DamagedLibrary& damagedLibrary(int notes) {
  static std::map<int, std::unique_ptr<DamagedLibrary>> made;
  auto& library = made[notes];
  if (!library) library = std::make_unique<DamagedLibrary>(notes);
  return *library;
}

void restore_and_activate(benchmark::State& state) {
  DamagedLibrary& library = damagedLibrary(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    library.placeDamaged();
    state.ResumeTiming();
    library.restoreAndActivate();
  }
  library.placeDamaged();
  state.counters["peak_MiB"] = peakGrowthMiB([&] { library.restoreAndActivate(); });
}
BENCHMARK(restore_and_activate)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void mandated_file_work(benchmark::State& state) {
  DamagedLibrary& library = damagedLibrary(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    library.placeDamaged();
    state.ResumeTiming();
    library.mandatedFileWork();
  }
  library.placeDamaged();
  state.counters["peak_MiB"] = peakGrowthMiB([&] { library.mandatedFileWork(); });
}
BENCHMARK(mandated_file_work)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Both in turn in every iteration, so that the machine's load weighs on them alike; the counter
// ratio is the restore's time over the mandated work's.
void restore_ratio(benchmark::State& state) {
  DamagedLibrary& library = damagedLibrary(static_cast<int>(state.range(0)));
  std::chrono::duration<double> restoring{};
  std::chrono::duration<double> mandated{};
  const auto timed = [&library](std::chrono::duration<double>& total, auto work) {
    library.placeDamaged();
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::steady_clock::now() - start;
  };
  for (auto _ : state) {
    timed(restoring, [&] { library.restoreAndActivate(); });
    timed(mandated, [&] { library.mandatedFileWork(); });
  }
  state.counters["ratio"] = restoring / mandated;
}
BENCHMARK(restore_ratio)->Arg(10000)->Arg(50000)->Iterations(4)->Unit(benchmark::kMillisecond);

void validate_peak(benchmark::State& state) {
  DamagedLibrary& library = damagedLibrary(static_cast<int>(state.range(0)));
  const QString backupFile = library.backup.databaseURL.toLocalFile();
  for (auto _ : state) validate(backupFile);
  state.counters["peak_MiB"] = peakGrowthMiB([&] { validate(backupFile); });
}
BENCHMARK(validate_peak)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// A valid 10k-note library whose restore folder holds 100 activated attempts of it, each a folder
// with its journal only: the resume reads the journals and nothing else.
struct ActivatedAttempts {
  ActivatedAttempts() {
    platform::testing::coreApplication();
    folder = QString::fromStdString(disk().file("resume"));
    QDir().mkpath(folder);
    live = folder + "/notes.vaskmere";
    QFile::copy(QString::fromStdString(notesLibrary(disk(), kResumeNotes)), live);
    registry = std::make_unique<AccountRegistry>(url(folder));
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    const QUrl liveURL = url(live);
    source = awaitBlocking(registry->backupSource(liveURL, snapshot));
    LibraryRecoveryStorage storage(url(folder), {}, kApplication);
    const std::string fingerprint = LibraryRecoveryValidator::fingerprint(liveURL);
    const std::string digest = LibraryBackupStorage::digest(live);
    for (int n = 0; n < kActivatedAttempts; ++n) {
      const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
      const QString attempt = storage.root() + "/" + name;
      QDir().mkpath(attempt);
      LibraryRecoveryJournal journal;
      journal.attempt = *document::Uuid::parse(name.toStdString());
      journal.incident = journal.attempt;
      journal.identity = source.identity;
      journal.kind = LibraryCorruption::noteIdentity;
      journal.capturedAt = std::chrono::system_clock::now();
      journal.candidateDigest = digest;
      journal.candidateFingerprint = fingerprint;
      journal.originalStamp = LibraryFileStamp::read(liveURL);
      journal.originals["notes.vaskmere"] = digest;
      journal.phase = LibraryRecoveryPhase::activated;
      storage.write(journal, attempt);
    }
  }

  std::size_t resume() {
    LibraryRecoveryStorage storage(url(folder), {}, kApplication);
    const LibraryBackupSource from = source;
    return awaitBlocking(storage.resumeInstalledOrReady(*registry, from)).size();
  }

  QString folder;
  QString live;
  std::unique_ptr<AccountRegistry> registry;
  LibraryBackupSource source;
};

ActivatedAttempts& activatedAttempts() {
  static ActivatedAttempts attempts;
  return attempts;
}

void resume_activated(benchmark::State& state) {
  ActivatedAttempts& attempts = activatedAttempts();
  for (auto _ : state) {
    if (attempts.resume() != 0) state.SkipWithError("an activated attempt was resumed");
  }
}
BENCHMARK(resume_activated)->Unit(benchmark::kMillisecond);

void validate_library(benchmark::State& state) {
  ActivatedAttempts& attempts = activatedAttempts();
  for (auto _ : state) validate(attempts.live);
}
BENCHMARK(validate_library)->Unit(benchmark::kMillisecond);

void resume_without_attempts(benchmark::State& state) {
  platform::testing::coreApplication();
  const QString folder = QString::fromStdString(disk().file("no_attempts"));
  QDir().mkpath(folder);
  AccountRegistry registry(url(folder));
  const LibraryBackupSource source{{"local:notes.vaskmere", "notes.vaskmere", std::nullopt}, url(folder + "/notes.vaskmere")};
  for (auto _ : state) {
    LibraryRecoveryStorage storage(url(folder), {}, kApplication);
    const LibraryBackupSource from = source;
    benchmark::DoNotOptimize(awaitBlocking(storage.resumeInstalledOrReady(registry, from)));
  }
}
BENCHMARK(resume_without_attempts)->Unit(benchmark::kMicrosecond);

}  // namespace
