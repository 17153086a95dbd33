// The application's collection killed (SIGKILL) at each step it takes on the file system: the
// library then opens and validates with every committed note, whichever of the old file or the
// compacted one the kill left. The child is this program, run with CompactionCrashChild.Collects
// selected: it opens the library with the real worker and has it collect, the file calls counted
// from there by a VFS over the default one, killing itself at the chosen one (0: none, the count
// is written down instead).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QProcess>

#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/note_database_worker.h"
#include "note_database_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "support/wrapping_vfs.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using namespace pallimer::testing;

constexpr const char* kLibraryVariable = "COMPACTION_CRASH_LIBRARY";
constexpr const char* kKillAtVariable = "COMPACTION_CRASH_KILL_AT";
constexpr const char* kCountVariable = "COMPACTION_CRASH_COUNT";

// Counts the calls that open or change a file once armed, and kills the process at the chosen one.
class KillingVfs final : public wrapping_vfs::WrappingVfs {
 public:
  explicit KillingVfs(int killAt) : WrappingVfs("pallimer-compaction-kill"), killAt_(killAt) {}
  void arm() { armed_ = true; }
  int calls() const { return calls_; }

 private:
  int before(wrapping_vfs::Call call) override {
    if (armed_ && call != wrapping_vfs::Call::kRead && ++calls_ == killAt_) ::kill(::getpid(), SIGKILL);
    return SQLITE_OK;
  }

  int killAt_;
  bool armed_ = false;
  int calls_ = 0;
};

TEST(CompactionCrashChild, Collects) {
  if (qEnvironmentVariableIsEmpty(kLibraryVariable)) GTEST_SKIP() << "runs only as the child of the crash test";
  platform::testing::coreApplication();
  static KillingVfs vfs(qEnvironmentVariableIntValue(kKillAtVariable));
  sqlite3_vfs_register(vfs.vfs(), 1);  // every connection of the worker goes through it
  auto worker = awaitBlocking(NoteDatabaseWorker::open(qEnvironmentVariable(kLibraryVariable).toStdString()));
  awaitBlocking(worker->loadState());
  vfs.arm();
  ASSERT_TRUE(awaitBlocking(worker->compact(LibraryCompactionRule{})).after.has_value());
  std::ofstream(qEnvironmentVariable(kCountVariable).toStdString()) << vfs.calls();
}

class CompactionCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::coreApplication();
    writeLibraryWithGarbage(path, 20, 25);  // past the least growth the rule asks for
    garbage = fileState(path).bytes;
    NoteDatabase db(path);
    notes = db.loadNotes();
    commits = db.log(-1);
  }

  // Runs the child on a fresh copy of the library; true when it was killed.
  bool runChild(int killAt) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kLibraryVariable, QString::fromStdString(path));
    environment.insert(kKillAtVariable, QString::number(killAt));
    environment.insert(kCountVariable, QString::fromStdString(countFile));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CompactionCrashChild.Collects"});
    EXPECT_TRUE(child.waitForStarted());
    EXPECT_TRUE(child.waitForFinished(120'000));
    return child.exitStatus() == QProcess::CrashExit;
  }

  LibraryFolder folder;
  const std::string path = folder.path();
  const std::string countFile = folder.path("calls");
  std::string garbage;
  std::vector<document::Note> notes;
  std::vector<NoteCommit> commits;
};

TEST_F(CompactionCrash, AKillAtEveryStepLosesNoCommittedNote) {
  ASSERT_FALSE(runChild(0));
  int steps = 0;
  std::ifstream(countFile) >> steps;
  ASSERT_GT(steps, 3);
  bool sawOld = false;
  bool sawNew = false;
  for (int killAt = 1; killAt <= steps; ++killAt) {
    SCOPED_TRACE(killAt);
    ASSERT_TRUE(runChild(killAt));
    const auto size = std::filesystem::file_size(path);
    // The old file, or the compacted one: nothing between.
    ASSERT_TRUE(size >= garbage.size() || size < garbage.size() / 5) << size;
    sawOld = sawOld || size >= garbage.size();
    sawNew = sawNew || size < garbage.size() / 5;
    EXPECT_NO_THROW(LibraryRecoveryValidator::validate(QUrl::fromLocalFile(QString::fromStdString(path))));
    NoteDatabase reopened(path);
    EXPECT_EQ(reopened.loadNotes(), notes);
    EXPECT_EQ(reopened.log(-1), commits);
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

}  // namespace
}  // namespace pallimer
