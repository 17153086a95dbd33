// A restoring child process is killed with SIGKILL: from the restore storage's hook at each of its
// ten points, from the journal writer's hook at each step of each journal write, and from here at
// random moments. A fresh storage then resumes and activates what it returns. The live file is
// always the damaged one or the replacement, never lost or mixed. The child is this program
// itself, run with CrashChild.Restores selected and the environment below set.
// The random kills run on a larger library than the matrix, at moments spread over one
// uninterrupted restore's duration: LIBRARY_RECOVERY_CRASH_RUNS sets their number and
// LIBRARY_RECOVERY_CRASH_NOTES the library's size (a few runs on 500 notes in CI; hundreds of runs
// on 50,000 notes by hand).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <random>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/account_state/account_registry.h"
#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using Point = LibraryRecoveryStorage::Point;

constexpr const char* kFolderVariable = "LIBRARY_RECOVERY_CRASH_FOLDER";
// "point:<n>", "journal:<write>:<step>" (writes counted from 1), or "none"
constexpr const char* kKillVariable = "LIBRARY_RECOVERY_CRASH_KILL";
constexpr int kDefaultRandomRuns = 4;
constexpr int kMatrixNotes = 60;
constexpr int kDefaultRandomNotes = 500;
constexpr int kJournalWrites = 5;  // prepared, preserved, ready, installed, activated
constexpr int kReadyWrite = 3;

using testing::nothing;

void killSelf() { ::kill(::getpid(), SIGKILL); }

LibraryBackupSource sourceOf(AccountRegistry& registry, const QString& live) {
  const AccountRegistrySnapshot snapshot = awaitBlocking(registry.load());
  const QUrl url = QUrl::fromLocalFile(live);
  return awaitBlocking(registry.backupSource(url, snapshot));
}

// The child: proposes, consents and restores the accepted backup, then activates it.
TEST(CrashChild, Restores) {
  if (qEnvironmentVariableIsEmpty(kFolderVariable)) GTEST_SKIP() << "runs only as the child of the crash tests";
  platform::testing::coreApplication();
  const QString folder = qEnvironmentVariable(kFolderVariable);
  const QStringList kill = qEnvironmentVariable(kKillVariable).split(':');
  const QString live = folder + "/notes.vaskmere";
  AccountRegistry registry(QUrl::fromLocalFile(folder));
  const LibraryBackupSource source = sourceOf(registry, live);
  LibraryBackupStorage backups(folder + "/.recovery");
  const LibraryBackupIdentity identity = source.identity;
  const std::optional<LibraryBackupCopy> backup = awaitBlocking(backups.accepted(identity));
  ASSERT_TRUE(backup.has_value());
  LibraryRecoveryStorage::Hook hook;
  platform::AtomicWriteHook journalHook;
  if (kill[0] == "point") {
    hook = [at = kill[1].toInt()](Point point, const QString&) {
      if (static_cast<int>(point) == at) killSelf();
    };
  } else if (kill[0] == "journal") {
    journalHook = [write = 1, at = kill[1].toInt(), step = kill[2].toInt()](platform::AtomicWriteStep reached) mutable {
      if (write == at && static_cast<int>(reached) == step) killSelf();
      if (reached == platform::AtomicWriteStep::folderFlushed) ++write;
    };
  }
  LibraryRecoveryStorage storage(QUrl::fromLocalFile(folder), hook, {"1.0", "1"}, journalHook);
  const LibraryRestoreConsent consent{LibraryRestoreProposal{document::Uuid(), document::Uuid(), source, 0,
                                                             LibraryFileStamp::read(source.databaseURL), *backup}};
  const LibraryRecoveryStorage::Operation close = [] { return nothing(); };
  const LibraryRestoration restored = awaitBlocking(storage.restore(consent, LibraryCorruption::noteIdentity, registry, close));
  awaitBlocking(storage.markActivated(restored));
}

class RestoreCrash : public ::testing::Test {
 protected:
  // A library of `notes` notes with its accepted backup, then damaged.
  void prepare(int notes) {
    platform::testing::coreApplication();
    folder = QFileInfo(dir.path()).canonicalFilePath() + "/library";
    ASSERT_TRUE(QDir().mkpath(folder));
    live = folder + "/notes.vaskmere";
    testing::writeVersion2Library(live, notes);
    backupIDs = testing::noteIDs(live);
    registry = std::make_unique<AccountRegistry>(QUrl::fromLocalFile(folder));
    const LibraryBackupSource source = sourceOf(*registry, live);
    LibraryBackupStorage backups(folder + "/.recovery");
    const QString path = live;
    const LibraryBackupStorage::Snapshot snapshot = [path](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
      testing::onlineBackup(path, destination.toLocalFile());
      co_return LibrarySnapshot{QUrl::fromLocalFile(path), LibraryRecoveryValidator::fingerprint(destination)};
    };
    const LibraryBackupStorage::StillCurrent current = []() -> QCoro::Task<bool> { co_return true; };
    const LibraryDate now(std::chrono::system_clock::now());
    awaitBlocking(backups.capture(source, now, snapshot, current));
    {
      testing::LibraryConnection connection(live);
      connection.exec("UPDATE notes SET id = 'bad' WHERE id = '" + testing::storedNoteID(3) + "'");
    }
    damaged = readWholeFile(live);
    damagedDigest = fileDigest(live);
  }

  // Puts the damaged library back and forgets every attempt.
  void reset() {
    QDir(folder + "/.recovery/corrupted").removeRecursively();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(live + suffix);
    QFile file(live);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
  }

  bool runChild(const QString& kill, std::optional<int> killAfterMs = std::nullopt) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kFolderVariable, folder);
    environment.insert(kKillVariable, kill);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashChild.Restores"});
    EXPECT_TRUE(child.waitForStarted());
    const bool finished = killAfterMs && child.waitForFinished(*killAfterMs);
    if (killAfterMs && !finished) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    if (!finished) {
      EXPECT_TRUE(child.waitForFinished(120000));
    }
    return child.exitStatus() == QProcess::CrashExit;
  }

  QStringList attempts() const {
    return QDir(folder + "/.recovery/corrupted").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }

  QStringList journalBytes() const {
    QStringList bytes;
    for (const QString& name : attempts()) {
      const QString journal = folder + "/.recovery/corrupted/" + name + "/activation.json";
      bytes << (QFileInfo::exists(journal) ? QString::fromLatin1(readWholeFile(journal).toHex()) : QString());
    }
    return bytes;
  }

  // Resumes and activates as the note store does at start-up; whether the replacement ended in place.
  bool resumeAndCheck(const std::string& when) {
    LibraryRecoveryStorage storage(QUrl::fromLocalFile(folder));
    const LibraryBackupSource source = sourceOf(*registry, live);
    std::vector<LibraryRestoration> resumed;
    EXPECT_NO_THROW(resumed = awaitBlocking(storage.resumeInstalledOrReady(*registry, source))) << when;
    for (const LibraryRestoration& restoration : resumed) awaitBlocking(storage.markActivated(restoration));

    EXPECT_TRUE(QFileInfo::exists(live)) << when;
    const std::string liveDigest = fileDigest(live);
    bool replaced = false;
    for (const QString& name : attempts()) {
      const QString attempt = folder + "/.recovery/corrupted/" + name;
      std::optional<LibraryRecoveryJournal> journal;
      try {
        journal = storage.read(attempt);
      } catch (...) {
        continue;  // killed before its first journal
      }
      if (journal->phase >= LibraryRecoveryPhase::preserved) {
        EXPECT_EQ(fileDigest(attempt + "/originals/notes.vaskmere"), damagedDigest) << when;
      }
      if (liveDigest == journal->candidateDigest) {
        replaced = true;
        EXPECT_EQ(journal->phase, LibraryRecoveryPhase::activated) << when;
        EXPECT_EQ(LibraryRecoveryValidator::fingerprint(QUrl::fromLocalFile(live)), journal->candidateFingerprint) << when;
      }
    }
    if (replaced) {
      for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(QFileInfo::exists(live + suffix)) << when;
      EXPECT_EQ(testing::noteIDs(live), backupIDs) << when;
    } else {
      EXPECT_EQ(liveDigest, damagedDigest) << when;
      EXPECT_TRUE(resumed.empty()) << when;
    }

    // A second resume finds nothing and writes nothing.
    const QStringList journals = journalBytes();
    LibraryRecoveryStorage again(QUrl::fromLocalFile(folder));
    EXPECT_TRUE(awaitBlocking(again.resumeInstalledOrReady(*registry, source)).empty()) << when;
    EXPECT_EQ(journalBytes(), journals) << when;
    return replaced;
  }

  QTemporaryDir dir;
  QString folder;
  QString live;
  std::unique_ptr<AccountRegistry> registry;
  std::string backupIDs;
  QByteArray damaged;
  std::string damagedDigest;
};

TEST_F(RestoreCrash, AKillAtEveryPointEndsWithTheDamagedFileOrTheReplacement) {
  prepare(kMatrixNotes);
  for (const Point point : LibraryRecoveryStorage::kPoints) {
    const int index = static_cast<int>(point);
    reset();
    EXPECT_TRUE(runChild("point:" + QString::number(index))) << index;
    const bool replaced = resumeAndCheck("killed at point " + std::to_string(index));
    EXPECT_EQ(replaced, index >= static_cast<int>(Point::readyToInstall)) << index;
  }
}

TEST_F(RestoreCrash, AKillAtEveryStepOfEveryJournalWrite) {
  prepare(kMatrixNotes);
  for (int write = 1; write <= kJournalWrites; ++write) {
    for (int step = 0; step <= static_cast<int>(platform::AtomicWriteStep::folderFlushed); ++step) {
      reset();
      const std::string when = "killed at write " + std::to_string(write) + " step " + std::to_string(step);
      EXPECT_TRUE(runChild(QString("journal:%1:%2").arg(write).arg(step))) << when;
      const bool readyInPlace =
          write > kReadyWrite || (write == kReadyWrite && step >= static_cast<int>(platform::AtomicWriteStep::renamed));
      EXPECT_EQ(resumeAndCheck(when), readyInPlace) << when;
    }
  }
}

int fromEnvironment(const char* name, int fallback) {
  return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

TEST_F(RestoreCrash, KillsAtRandomMomentsOnALargerLibrary) {
  prepare(fromEnvironment("LIBRARY_RECOVERY_CRASH_NOTES", kDefaultRandomNotes));
  const int runs = fromEnvironment("LIBRARY_RECOVERY_CRASH_RUNS", kDefaultRandomRuns);
  // One restore left alone gives the span over which the kills are spread.
  reset();
  QElapsedTimer whole;
  whole.start();
  EXPECT_FALSE(runChild("none"));
  const int span = static_cast<int>(whole.elapsed());
  EXPECT_TRUE(resumeAndCheck("not killed"));

  std::mt19937 random(20261214);
  for (int run = 0; run < runs; ++run) {
    reset();
    const int delay = std::uniform_int_distribution<int>(0, span)(random);
    runChild("none", delay);
    resumeAndCheck("run " + std::to_string(run) + " killed after " + std::to_string(delay) + " of " +
                   std::to_string(span) + " ms");
  }
}

}  // namespace
}  // namespace pallimer
