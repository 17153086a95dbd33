/*
 * Drives a worker on a temporary library through retiring, archiving and restoring notes, reading
 * their earlier text, and closing or copying the library. Most steps block on the worker's task
 * before the next begins, so a test reads as a plain sequence. The tests of overlap, cancellation
 * and closing instead keep a read's task unfinished while they ask the worker for something else.
 * Reads of earlier text are also checked for leaving nothing in the scratch folder.
 */
#include <gtest/gtest.h>

#include "app/note_database/note_database_worker.h"
#include "note_database_fixture.h"
#include "platform/async/cancellation.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using document::SemanticDocument;
using document::Uuid;
using platform::testing::awaitBlocking;
using namespace pallimer::testing;

// Opens the worker and loads its state before each test. The folder is declared before the worker,
// so the worker is destroyed first and the folder is still there while it goes.
class NoteDatabaseWorkerLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::coreApplication();
    worker_ = open();
    awaitBlocking(worker_->loadState());
  }

  std::unique_ptr<NoteDatabaseWorker> open() { return awaitBlocking(NoteDatabaseWorker::open(folder_.path())); }

  void commit(std::vector<document::Note> notes, std::string message) {
    awaitBlocking(worker_->commit(std::move(notes), std::move(message), false));
  }

  // A note emptied after `edits` commits that each gave it other text.
  void emptiedNote(int n, int edits) {
    // With edits 2 the note is committed as "text 0", then "text 1", then empty, so its last words
    // are "text 1".
    for (int e = 0; e < edits; ++e) commit({textNote(n, "text " + std::to_string(e))}, "Edit " + std::to_string(n));
    commit({textNote(n, "")}, "Empty " + std::to_string(n));
  }

  LibraryFolder folder_;
  std::unique_ptr<NoteDatabaseWorker> worker_;
};

TEST_F(NoteDatabaseWorkerLifecycleTest, EndToEndRetireArchiveRestoreAndReopen) {
  const Uuid kept = noteID(1);
  const Uuid emptied = noteID(2);
  const Uuid neverCommitted = noteID(3);
  commit({textNote(1, "kept"), textNote(2, "first")}, "Seed");
  commit({textNote(2, "last words")}, "Edit");
  commit({textNote(2, " ")}, "Empty");
  // Note 3 is saved but not committed, and it is blank: no commit holds any text for it.
  awaitBlocking(worker_->save({textNote(3, "")}, false));

  // Both notes are blank, yet they part ways: note 2 has "last words" in an earlier commit and is
  // archived, while note 3 has no history to come back from and is deleted.
  const NoteRetirement retirement = awaitBlocking(worker_->retire({emptied, neverCommitted}, "Retire", {}));
  EXPECT_EQ(retirement.archived, (std::unordered_set<Uuid>{emptied}));
  EXPECT_EQ(retirement.deleted, (std::unordered_set<Uuid>{neverCommitted}));
  EXPECT_TRUE(awaitBlocking(worker_->archive({kept}, "Archive", {})));

  // Archived later, or in the same second and first by id: either way the kept note leads.
  auto archived = awaitBlocking(worker_->archivedNotes({}));
  ASSERT_EQ(archived.size(), 2u);
  EXPECT_EQ(archived[0].note.id, kept);
  EXPECT_EQ(archived[1].note.id, emptied);
  const auto fallbacks = awaitBlocking(worker_->fallbackDocuments({emptied, kept}));
  EXPECT_EQ(fallbacks.at(emptied), SemanticDocument::legacy("last words", emptied));
  EXPECT_EQ(fallbacks.at(kept), SemanticDocument::legacy("kept", kept));
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});

  // Kept for the check that restoring gives the note a new time of last change.
  const auto before = archived[1].note.updatedAt;
  EXPECT_TRUE(awaitBlocking(worker_->restore({emptied}, "Restore")));
  const auto restored = awaitBlocking(worker_->activeNote(emptied));
  ASSERT_TRUE(restored);
  // The stored document was a single space when the note was retired, so the restore has to bring
  // back the text from the earlier commit.
  EXPECT_EQ(restored->document, SemanticDocument::legacy("last words", emptied));
  EXPECT_NE(restored->updatedAt, before);

  const auto versions = NoteDatabase(folder_.path()).history(emptied);
  std::vector<std::string> versionMessages;
  for (const auto& version : versions) versionMessages.push_back(version.message);
  // Every commit that holds the note gives a version, the archive of another note's too.
  EXPECT_EQ(versionMessages, (std::vector<std::string>{"Restore", "Archive", "Retire", "Empty", "Edit", "Seed"}));

  const auto stateBefore = awaitBlocking(worker_->loadState());
  std::vector<std::string> messages;
  for (const auto& commit : stateBefore.commits) messages.push_back(commit.message);
  // Only the newest six are compared, so commits older than the seed do not matter. The six made
  // above also ensure that begin() + 6 stays within the list.
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 6),
            (std::vector<std::string>{"Restore", "Archive", "Retire", "Empty", "Edit", "Seed"}));
  // The first worker is gone before the second opens, so what is compared below was read back from
  // the file.
  worker_.reset();

  worker_ = open();
  const auto reopened = awaitBlocking(worker_->loadState());
  EXPECT_EQ(copiesOf(reopened.notes), copiesOf(stateBefore.notes));
  EXPECT_EQ(reopened.commits, stateBefore.commits);
  EXPECT_FALSE(reopened.hasUncommittedChanges);
  // Restoring note 2 took it out of the archive, which leaves the kept note.
  EXPECT_EQ(awaitBlocking(worker_->archivedNotes({})).size(), 1u);
}

TEST_F(NoteDatabaseWorkerLifecycleTest, ASaveAfterRetireSkipsTheRetiredNoteUntilItIsRestored) {
  emptiedNote(1, 1);
  ASSERT_EQ(awaitBlocking(worker_->retire({noteID(1)}, "Retire", {})).archived.size(), 1u);
  // The editor still holds the blank note and saves it with a new time: it stays archived.
  document::Note stale = textNote(1, "", "2024-05-06T07:08:09Z", "2024-06-01T00:00:00Z");
  // The save reports false because its one note was skipped, even though its time is newer than
  // the stored one.
  EXPECT_FALSE(awaitBlocking(worker_->save({stale}, false)));
  EXPECT_EQ(awaitBlocking(worker_->activeNote(noteID(1))), std::nullopt);

  ASSERT_TRUE(awaitBlocking(worker_->restore({noteID(1)}, "Restore")));
  document::Note edited = textNote(1, "after restore", "2024-05-06T07:08:09Z", "2024-06-02T00:00:00Z");
  EXPECT_TRUE(awaitBlocking(worker_->save({edited}, false)));
  // The whole note is compared, so the new text and the time given with it must both have been
  // stored.
  EXPECT_EQ(awaitBlocking(worker_->activeNote(noteID(1))), edited);
}

TEST_F(NoteDatabaseWorkerLifecycleTest, OverlappingFallbackReadsRunOneAfterTheOtherWithTheirOwnResults) {
  emptiedNote(1, 1);
  emptiedNote(2, 2);
  EXPECT_TRUE(awaitBlocking(worker_->fallbackDocuments({})).empty());

  std::optional<NoteDatabaseWorker::FallbackDocuments> first;
  std::optional<NoteDatabaseWorker::FallbackDocuments> second;
  // The lambda has a name because its coroutines go on using its captures after they suspend; it
  // has to outlive both tasks.
  auto read = [&](std::vector<Uuid> ids,
                  std::optional<NoteDatabaseWorker::FallbackDocuments>& into) -> QCoro::Task<void> {
    into = co_await worker_->fallbackDocuments(std::move(ids));
  };
  // QCoro starts a task when it is created, so both reads have been asked for before either is
  // awaited.
  auto a = read({noteID(1)}, first);
  auto b = read({noteID(2)}, second);
  awaitBlocking(std::move(a));
  awaitBlocking(std::move(b));
  ASSERT_TRUE(first && second);
  // Each read must give only its own note: "text 0" for note 1 after one edit, "text 1" for note 2
  // after two.
  EXPECT_EQ(*first, (NoteDatabaseWorker::FallbackDocuments{{noteID(1), SemanticDocument::legacy("text 0", noteID(1))}}));
  EXPECT_EQ(*second,
            (NoteDatabaseWorker::FallbackDocuments{{noteID(2), SemanticDocument::legacy("text 1", noteID(2))}}));
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

TEST_F(NoteDatabaseWorkerLifecycleTest, ACancelledReadEndsCancelledAndLeavesNoCopy) {
  emptiedNote(1, 3);
  platform::CancellationSource before;
  // Cancelled before the read is asked for, which covers the case where the token is already set
  // on entry.
  before.cancel();
  EXPECT_THROW(awaitBlocking(worker_->fallbackDocuments({noteID(1)}, before.token())), platform::CancelledError);

  platform::CancellationSource during;
  auto read = worker_->fallbackDocuments({noteID(1)}, during.token());
  // A later job on the worker ends after the copy was taken, so the read is in flight now.
  awaitBlocking(worker_->commits());
  during.cancel();
  // The task is moved in and awaited only after the cancel, and it must end with CancelledError,
  // not with a result.
  EXPECT_THROW(awaitBlocking(std::move(read)), platform::CancelledError);
  EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
  // The read in flight was cleared: the next one runs.
  EXPECT_EQ(awaitBlocking(worker_->fallbackDocuments({noteID(1)})).size(), 1u);
}

TEST_F(NoteDatabaseWorkerLifecycleTest, CloseForLibraryRecoveryWaitsForTheReadInFlight) {
  emptiedNote(1, 3);
  bool readEnded = false;
  std::size_t found = 0;
  const std::vector<Uuid> ids{noteID(1)};
  // The flag is set after the read has returned, so it shows that the coroutine ran to its end.
  auto reading = [&]() -> QCoro::Task<void> {
    found = (co_await worker_->fallbackDocuments(ids)).size();
    readEnded = true;
  };
  auto read = reading();
  awaitBlocking(worker_->commits());
  awaitBlocking(worker_->closeForLibraryRecovery());
  // Checked before the read's own task is awaited, so that await cannot be what brought it to its
  // end.
  EXPECT_TRUE(readEnded);
  awaitBlocking(std::move(read));
  // The read delivered the note's earlier text, so closing did not cut it short.
  EXPECT_EQ(found, 1u);
  EXPECT_THROW(awaitBlocking(worker_->commits()), NoteDatabase::Failure);  // the connection is closed
}

TEST_F(NoteDatabaseWorkerLifecycleTest, RecoverySnapshotCopiesTheLibraryWithTheLiveFingerprint) {
  commit({textNote(1, "text")}, "Seed");
  const std::string destination = folder_.path("copy.vaskmere");
  const LibrarySnapshot snapshot =
      awaitBlocking(worker_->recoverySnapshot(QUrl::fromLocalFile(QString::fromStdString(destination))));
  // Nothing is written between the snapshot and this call, so the live library must still give the
  // same fingerprint.
  EXPECT_EQ(snapshot.fingerprint, awaitBlocking(worker_->recoveryFingerprint()));
  EXPECT_EQ(snapshot.sourceURL, QUrl::fromLocalFile(QString::fromStdString(folder_.path())));
}

}  // namespace
}  // namespace pallimer
