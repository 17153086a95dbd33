// When a library is collected, and the worker's collection of its library: the file comes back to
// its compact size with every note and commit, and the connections the application holds on the
// file go on working across the swap.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/library_backup/library_recovery_validator.h"
#include "app/note_database/library_compaction.h"
#include "app/note_database/note_database_worker.h"
#include "note_database_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using namespace pallimer::testing;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct RuleCase {
  const char* name;
  std::optional<LibraryFileState> lastCollected;
  LibraryFileState file;
  std::uint64_t sizeLimit;
  bool due;
};

TEST(LibraryCompactionRule, CollectsOnceTheFileHasGrownWellPastWhatTheLastCollectionLeft) {
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  const LibraryFileState collected{10 * kMiB, 7, 100};
  const LibraryFileState small{1 * kMiB, 7, 100};
  const RuleCase cases[] = {
      {"never collected, below the least growth", std::nullopt, {2 * kMiB - 1, 7, 100}, kNoLimit, false},
      {"never collected, at the least growth", std::nullopt, {2 * kMiB, 7, 100}, kNoLimit, true},
      {"short of twice the last size", collected, {20 * kMiB - 1, 7, 100}, kNoLimit, false},
      {"twice the last size", collected, {20 * kMiB, 7, 100}, kNoLimit, true},
      {"twice a small size but short of the least growth", small, {3 * kMiB - 1, 7, 100}, kNoLimit, false},
      {"twice a small size and the least growth", small, {3 * kMiB, 7, 100}, kNoLimit, true},
      {"another file in its place counts from nothing", collected, {12 * kMiB, 7, 101}, kNoLimit, true},
      {"another device counts from nothing", collected, {12 * kMiB, 8, 100}, kNoLimit, true},
      {"larger than the moment allows", std::nullopt, {65 * kMiB, 7, 100}, 64 * kMiB, false},
      {"at what the moment allows", std::nullopt, {64 * kMiB, 7, 100}, 64 * kMiB, true},
  };
  for (const RuleCase& c : cases) {
    const LibraryCompactionRule rule{c.lastCollected, c.sizeLimit};
    EXPECT_EQ(rule.isDue(c.file), c.due) << c.name;
  }
}

// A library of 50 notes with about 10 MB of chunks its saves replaced.
class LibraryCompactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::coreApplication();
    writeLibraryWithGarbage(path, 50, 100);
  }

  // The size of the engine's compacted copy of the library.
  std::uint64_t compactSize() {
    const std::string copy = folder.path("compact.vaskmere");
    executeSQL(path, "VACUUM INTO '" + copy + "'");
    const std::uint64_t size = std::filesystem::file_size(copy);
    std::filesystem::remove(copy);
    return size;
  }

  LibraryFolder folder;
  const std::string path = folder.path();
};

TEST_F(LibraryCompactionTest, TheWorkerBringsAGrownLibraryBackToItsCompactSize) {
  const std::uint64_t compact = compactSize();
  auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
  const auto before = awaitBlocking(worker->loadState());

  const LibraryCompactionOutcome outcome = awaitBlocking(worker->compact(LibraryCompactionRule{}));
  ASSERT_TRUE(outcome.after.has_value());
  EXPECT_GT(outcome.before.size, 5 * compact);
  EXPECT_LE(outcome.after->size, compact + compact / 10);
  EXPECT_EQ(*outcome.after, LibraryFileState::of(path));
  EXPECT_FALSE(outcome.after->isSameFile(outcome.before));

  // Nothing more to gain: the next check leaves the file alone.
  const LibraryCompactionOutcome again = awaitBlocking(worker->compact(LibraryCompactionRule{outcome.after}));
  EXPECT_FALSE(again.after.has_value());
  EXPECT_EQ(again.before, *outcome.after);

  // Every note and commit is there, and the worker's connection writes on.
  const auto after = awaitBlocking(worker->loadState());
  EXPECT_EQ(copiesOf(after.notes), copiesOf(before.notes));
  EXPECT_EQ(after.commits, before.commits);
  document::Note edited = copiesOf(after.notes).front();
  edited.document = document::SemanticDocument::legacy("edited after the collection", edited.id);
  awaitBlocking(worker->commit({edited}, "Edit after the collection", false));
  worker.reset();
  EXPECT_NO_THROW(LibraryRecoveryValidator::validate(QUrl::fromLocalFile(QString::fromStdString(path))));
  NoteDatabase reopened(path);
  EXPECT_EQ(commitMessages(reopened).front(), "Edit after the collection");
  EXPECT_EQ(reopened.loadNotes(std::vector{edited.id}).front().document, edited.document);
}

// The connections the application keeps on its library beside the worker's (the sync transport's,
// a reader in the middle of a read) survive the collection replacing the file under them.
TEST_F(LibraryCompactionTest, OtherConnectionsOnTheLibraryGoOnAcrossTheSwap) {
  auto worker = awaitBlocking(NoteDatabaseWorker::open(path));
  awaitBlocking(worker->loadState());
  Vaskmere other(path);
  const auto headBefore = other.query("SELECT commit_hash FROM vask_log LIMIT 1");
  auto reader = Vaskmere::openReadOnly(path);
  reader->execute("BEGIN");
  const auto readBefore = reader->query("SELECT document FROM notes ORDER BY id");

  ASSERT_TRUE(awaitBlocking(worker->compact(LibraryCompactionRule{})).after.has_value());

  // The reader's transaction still reads what it began with, then the file as it is now.
  EXPECT_EQ(reader->query("SELECT document FROM notes ORDER BY id"), readBefore);
  reader->execute("COMMIT");
  document::Note edited = textNote(2, "edited after the collection");
  awaitBlocking(worker->commit({edited}, "Edit after the collection", false));
  const auto wanted = querySQL(path, "SELECT document FROM notes WHERE id = '" + edited.id.upperText() + "'");
  EXPECT_EQ(reader->query("SELECT document FROM notes WHERE id = '" + edited.id.upperText() + "'"), wanted);
  EXPECT_NE(other.query("SELECT commit_hash FROM vask_log LIMIT 1"), headBefore);
  EXPECT_NO_THROW(other.execute("UPDATE notes SET updated_at = '2024-06-01T00:00:00Z' WHERE id = '" +
                                noteID(3).upperText() + "'"));
  EXPECT_NO_THROW(other.commit("Another connection's commit", true));
  EXPECT_EQ(querySQL(path, "PRAGMA integrity_check"), std::vector<Vaskmere::Row>{{"ok"}});
  // A history read, on a scratch copy of the collected file, finds the note's earlier text.
  const auto fallbacks = awaitBlocking(worker->fallbackDocuments({edited.id}));
  EXPECT_EQ(fallbacks.count(edited.id), 1u);
}

}  // namespace
}  // namespace pallimer
