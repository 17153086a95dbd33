// A capturing child process is killed with SIGKILL, from the storage's hook at each of the six
// points and at random moments; afterwards the published backup, old or new, is accepted, and a
// cleanup leaves one final folder and no candidate. The child is this program itself, run with
// CrashChild.Captures selected and the environment below set. LIBRARY_BACKUP_CRASH_RUNS sets the
// number of random kills (a few in CI; run with a few hundred by hand).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <random>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "app/library_backup/library_backup_storage.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using Point = LibraryBackupStorage::Point;

constexpr const char* kRootVariable = "LIBRARY_BACKUP_CRASH_ROOT";
constexpr const char* kLiveVariable = "LIBRARY_BACKUP_CRASH_LIVE";
constexpr const char* kPointVariable = "LIBRARY_BACKUP_CRASH_POINT";  // a Point's number, or "loop"
constexpr int kDefaultRandomRuns = 6;

const LibraryBackupIdentity kIdentity{"local:notes.vaskmere", "notes.vaskmere", std::nullopt};

QCoro::Task<bool> yes() { co_return true; }

LibraryBackupCopy captureOnce(LibraryBackupStorage& storage, const QString& live, double capturedAt) {
  const auto snapshot = [live](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
    testing::onlineBackup(live, destination.toLocalFile());
    co_return LibrarySnapshot{QUrl::fromLocalFile(live), "fingerprint"};
  };
  return awaitBlocking(storage.capture({kIdentity, QUrl::fromLocalFile(live)}, fromSecondsSinceRecordEpoch(capturedAt),
                                       snapshot, [] { return yes(); }));
}

// The child: captures, killing itself at the point it was given, or captures again and again until
// the parent kills it.
TEST(CrashChild, Captures) {
  if (qEnvironmentVariableIsEmpty(kRootVariable)) GTEST_SKIP() << "runs only as the child of the crash tests";
  platform::testing::coreApplication();
  const QString root = qEnvironmentVariable(kRootVariable);
  const QString live = qEnvironmentVariable(kLiveVariable);
  const QString point = qEnvironmentVariable(kPointVariable);
  if (point == "loop") {
    LibraryBackupStorage storage(root);
    for (int i = 0;; ++i) captureOnce(storage, live, 1000 + i);
  }
  const int killAt = point.toInt();
  LibraryBackupStorage storage(root, [killAt](Point reached, const QString&) {
    if (static_cast<int>(reached) == killAt) ::kill(::getpid(), SIGKILL);
  });
  captureOnce(storage, live, 2000);
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() {
    platform::testing::coreApplication();
    live = folder.path() + "/notes.vaskmere";
    root = folder.path() + "/.recovery";
    testing::writeVersion2Library(live, 20);
  }

  // Runs the child; with killAfterMs it is killed from here after that long.
  void runChild(const QString& point, std::optional<int> killAfterMs = std::nullopt) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kRootVariable, root);
    environment.insert(kLiveVariable, live);
    environment.insert(kPointVariable, point);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashChild.Captures"});
    ASSERT_TRUE(child.waitForStarted());
    if (killAfterMs) {
      child.waitForFinished(*killAfterMs);
      if (child.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    }
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << point.toStdString();
  }

  QStringList rootEntries() const {
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

  // The published backup is accepted; a cleanup then leaves it alone.
  void expectOneAcceptedBackup(const std::string& when) {
    LibraryBackupStorage storage(root);
    std::optional<LibraryBackupCopy> copy;
    EXPECT_NO_THROW(copy = awaitBlocking(storage.accepted(kIdentity))) << when;
    ASSERT_TRUE(copy.has_value()) << when;
    EXPECT_EQ(copy->validation.noteCount, 20) << when;
    awaitBlocking(storage.cleanupInterruptedCandidates());
    EXPECT_EQ(rootEntries(), QStringList{QString::fromStdString(kIdentity.storageKey())}) << when;
  }

  QTemporaryDir folder;
  QString live;
  QString root;
};

TEST_F(CrashTest, AKillAtEveryPointLeavesAnAcceptedBackup) {
  {
    LibraryBackupStorage storage(root);
    captureOnce(storage, live, 1);
  }
  for (int point = 0; point <= static_cast<int>(Point::published); ++point) {
    runChild(QString::number(point));
    expectOneAcceptedBackup("killed at point " + std::to_string(point));
  }
}

TEST_F(CrashTest, AFirstCaptureKilledBeforePublishingLeavesItsCandidate) {
  runChild(QString::number(static_cast<int>(Point::beforePublish)));
  LibraryBackupStorage storage(root);
  EXPECT_EQ(awaitBlocking(storage.accepted(kIdentity)), std::nullopt);
  awaitBlocking(storage.cleanupInterruptedCandidates());
  const QStringList entries = rootEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_TRUE(entries[0].startsWith(QString::fromStdString(kIdentity.storageKey()) + ".candidate."));
}

TEST_F(CrashTest, KillsAtRandomMomentsLeaveAnAcceptedBackup) {
  {
    LibraryBackupStorage storage(root);
    captureOnce(storage, live, 1);
  }
  const int runs = qEnvironmentVariableIsSet("LIBRARY_BACKUP_CRASH_RUNS")
                       ? qEnvironmentVariableIntValue("LIBRARY_BACKUP_CRASH_RUNS")
                       : kDefaultRandomRuns;
  std::mt19937 random(20261214);
  for (int run = 0; run < runs; ++run) {
    const int delay = std::uniform_int_distribution<int>(20, 400)(random);
    runChild("loop", delay);
    expectOneAcceptedBackup("run " + std::to_string(run) + " killed after " + std::to_string(delay) + " ms");
  }
}

}  // namespace
}  // namespace pallimer
