// When the store collects its library: the moments and the states that allow one, the records of
// what each collection left, and the store's moments over a fake library whose collection leaves
// its file at compactedSize: after a commit, at quit only a small file, never while a backup
// capture runs or a recovery is pending.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using Moment = LibraryCompaction::Moment;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct MomentCase {
  const char* name;
  Moment moment;
  LibraryCompaction::Conditions conditions;
  std::optional<std::uint64_t> sizeLimit;  // none: no collection at this moment
};

TEST(LibraryCompaction, CollectsOnlyWhenNothingElseReadsOrReplacesTheLibrary) {
  const MomentCase cases[] = {
      {"after a commit", Moment::afterCommit, {}, kNoLimit},
      {"at quit, a small file only", Moment::atQuit, {}, LibraryCompaction::kQuitSizeLimit},
      {"a backup capture runs", Moment::afterCommit, {.backupRunning = true}, std::nullopt},
      {"a backup capture runs at quit", Moment::atQuit, {.backupRunning = true}, std::nullopt},
      {"a recovery is pending", Moment::afterCommit, {.recoveryPending = true}, std::nullopt},
      {"a recovery is pending at quit", Moment::atQuit, {.recoveryPending = true}, std::nullopt},
      {"a reload is pending", Moment::afterCommit, {.reloadPending = true}, std::nullopt},
  };
  const auto records = std::make_shared<MemoryCompactionRecords>();
  const LibraryFileState collected{3 * kMiB, 1, 2};
  records->recordCollected("/library", collected);
  const LibraryCompaction compaction(records);
  for (const MomentCase& c : cases) {
    const auto rule = compaction.ruleFor(c.moment, c.conditions, "/library");
    ASSERT_EQ(rule.has_value(), c.sizeLimit.has_value()) << c.name;
    if (!rule) continue;
    EXPECT_EQ(rule->sizeLimit, *c.sizeLimit) << c.name;
    EXPECT_EQ(rule->lastCollected, collected) << c.name;
  }
  EXPECT_EQ(compaction.ruleFor(Moment::afterCommit, {}, "/other")->lastCollected, std::nullopt);
}

TEST(LibraryCompaction, RecordsOutliveTheProcessInTheirSettingsFile) {
  QTemporaryDir folder;
  const QString file = folder.filePath("library-compaction.ini");
  const LibraryFileState collected{5 * kMiB, 2049, 1234567890123};
  SettingsCompactionRecords(file).recordCollected("/home/me/notes.vaskmere", collected);
  const SettingsCompactionRecords reread(file);
  EXPECT_EQ(reread.lastCollected("/home/me/notes.vaskmere"), collected);
  EXPECT_EQ(reread.lastCollected("/home/me/other.vaskmere"), std::nullopt);
}

class LibraryCompactionMoments : public ::testing::Test {
 protected:
  LibraryCompactionMoments() {
    library.file = LibraryFileState{10 * kMiB, 1, 1};
    library.compactedSize = 1 * kMiB;
    library.commits = {NoteCommit{"head", "Seed", {}, "test"}};  // a quit's checkpoint then has a head to name
    store = harness.openStore();
    path = store->databaseURL()->toLocalFile().toStdString();
  }

  bool flush() {
    std::optional<bool> answer;
    store->flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
    settle();
    return answer.value_or(false);
  }

  Harness harness;
  testing::FakeLibrary& library = *harness.fake.library;
  std::unique_ptr<NoteStore> store;
  std::string path;
};

TEST_F(LibraryCompactionMoments, ACommitCollectsAGrownLibraryAndRemembersWhatItLeft) {
  store->persistence().commit("Edit notes");
  settle();
  ASSERT_EQ(library.compactions.size(), 1u);
  EXPECT_EQ(library.compactions[0].sizeLimit, kNoLimit);
  EXPECT_EQ(library.file->size, 1 * kMiB);
  EXPECT_EQ(harness.compactionRecords->lastCollected(path), library.file);

  // Grown since, but short of what the rule asks after that collection: the file stays.
  library.file->size = 3 * kMiB - 1;
  store->persistence().commit("Edit notes");
  settle();
  ASSERT_EQ(library.compactions.size(), 2u);
  EXPECT_EQ(library.compactions[1].lastCollected, harness.compactionRecords->lastCollected(path));
  EXPECT_EQ(library.file->size, 3 * kMiB - 1);
}

TEST_F(LibraryCompactionMoments, AQuitCollectsOnlyASmallFileAfterItsLastCommit) {
  library.file->size = LibraryCompaction::kQuitSizeLimit + 1;
  EXPECT_TRUE(flush());
  ASSERT_EQ(library.compactions.size(), 1u);
  EXPECT_EQ(library.compactions[0].sizeLimit, LibraryCompaction::kQuitSizeLimit);
  EXPECT_EQ(library.file->size, LibraryCompaction::kQuitSizeLimit + 1);

  library.file->size = LibraryCompaction::kQuitSizeLimit;
  EXPECT_TRUE(flush());
  EXPECT_EQ(library.file->size, 1 * kMiB);
  EXPECT_EQ(library.calls.back(), "checkpoint");  // after "Edits on quit" was committed
}

QCoro::Task<void> waitAt(testing::Gate& gate) { co_await gate; }

// After a commit the collection is left for a later moment; a quit waits for the capture first.
TEST_F(LibraryCompactionMoments, NothingIsCollectedWhileABackupCaptureRuns) {
  testing::Gate capture;
  capture.close();
  LibraryBackupScheduler& backups = store->backupScheduler();
  backups.start(std::nullopt, [&capture](platform::CancellationToken) { return waitAt(capture); });
  harness.advance(100);
  ASSERT_TRUE(backups.isRunning());
  store->persistence().commit("Edit notes");
  settle();
  EXPECT_TRUE(library.compactions.empty());

  std::optional<bool> answer;
  store->flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
  settle();
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(library.compactions.empty());
  capture.open();
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(library.compactions.size(), 1u);
  EXPECT_EQ(library.file->size, 1 * kMiB);
}

TEST_F(LibraryCompactionMoments, NothingIsCollectedWhileARecoveryIsPending) {
  store->recovery().setLibraryRecoveryBusy(true);
  store->persistence().commit("Edit notes");
  settle();
  flush();
  EXPECT_TRUE(library.compactions.empty());

  store->recovery().setLibraryRecoveryBusy(false);
  EXPECT_TRUE(flush());
  EXPECT_EQ(library.file->size, 1 * kMiB);
}

}  // namespace
}  // namespace pallimer
