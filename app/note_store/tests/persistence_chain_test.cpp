/*
 * Runs the store's job queue and its delayed save against a fake library, then compares the calls
 * and outcomes that were recorded. A test queues reads, saves or edits, lets the event loop
 * settle, and reads the log, the fake's call list or the backup counter. Gates and one-shot
 * failures are set before the work they should hit is let through, so the order of these steps
 * decides what a test proves. The saving tests move time on with advance, which makes the
 * half-second delay exact.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "document/fresh_uuid.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::callsStartingWith;
using testing::settle;
using testing::textDocument;

TEST(NoteStoreChain, JobsQueuedWhileOpeningWaitForTheLoadAndRunInOrder) {
  Harness harness;
  // Closed before the store is constructed, because the constructor already starts the open; the
  // two reads below then certainly arrive while it is unfinished.
  harness.fake.gate.close();
  NoteStore store(harness.environment(), QUrl::fromLocalFile(QDir::temp().filePath("pallimer-chain/notes.vaskmere")),
                  false);
  std::vector<std::string> log;
  testing::enqueueRead(store, log, "first");
  testing::enqueueRead(store, log, "second");
  settle();
  // Without this check the test would also pass if the jobs ran before the open had finished.
  EXPECT_TRUE(log.empty());
  harness.fake.gate.open();
  settle();
  EXPECT_EQ(log, (std::vector<std::string>{"first:success", "second:success"}));
  // Each read appears as one "commits" call, and "load" precedes both although the reads were
  // queued before it could run.
  EXPECT_EQ(harness.fake.library->calls, (std::vector<std::string>{"load", "commits", "commits"}));
  EXPECT_TRUE(store.isDatabaseReady());
}

TEST(NoteStoreChain, AFailedJobIsFollowedByTheNextAfterItsFailureRan) {
  Harness harness;
  auto store = harness.openStore();
  // The failure is used up by the first matching call, so the second read makes the same "commits"
  // call and succeeds.
  harness.fake.library->failNext = "broken";
  harness.fake.library->failingCall = "commits";
  std::vector<std::string> log;
  testing::enqueueRead(*store, log, "first");
  testing::enqueueRead(*store, log, "second");
  settle();
  EXPECT_EQ(log, (std::vector<std::string>{"first:failure", "second:success"}));
}

TEST(NoteStoreChain, DropsJobsForAnIssueARestoreAStaleGenerationOrAFailedOpen) {
  struct Case {
    std::string name;
    // An empty function skips its step; a case uses one of the two moments.
    std::function<void(Harness&, NoteStore&)> before;  // while the job waits to be queued
    std::function<void(Harness&, NoteStore&)> after;   // after it was queued, before it runs
  };
  // Needs an opened store, since it dereferences the database URL. It serves both as a reason to
  // refuse a job at enqueue and as one that appears while the job waits.
  const auto publishIssue = [](Harness&, NoteStore& store) {
    store.recovery().setLibraryRecoveryIssue(LibraryRecoveryIssue{freshUuid(), *store.databaseURL(), LibraryFailureDiagnosis::unknown()});
  };
  // The queued job belongs to the library that was open when it was queued, so it must not run
  // against the one opened here.
  const auto reopenElsewhere = [](Harness&, NoteStore& store) {
    store.openDatabase(QUrl::fromLocalFile(QDir::temp().filePath("pallimer-chain-other/notes.vaskmere")));
  };
  const Case cases[] = {
      {"issue at enqueue", publishIssue, {}},
      {"restore at enqueue", [](Harness&, NoteStore& store) { store.recovery().setLibraryRecoveryBusy(true); }, {}},
      {"issue at run", {}, publishIssue},
      {"generation changed", {}, reopenElsewhere},
  };
  for (const Case& c : cases) {
    Harness harness;
    auto store = harness.openStore();
    // Taken after the open, because the completed load has already counted once.
    const int handOvers = harness.backups->calls;
    if (c.before) c.before(harness, *store);
    std::vector<std::string> log;
    testing::enqueueRead(*store, log, "job");
    // Nothing settles between the enqueue and this call; otherwise the job would have run before
    // the change it should notice.
    if (c.after) c.after(harness, *store);
    settle();
    EXPECT_EQ(log, std::vector<std::string>{"job:dropped"}) << c.name;
    EXPECT_EQ(callsStartingWith(*harness.fake.library, "commits"), 0) << c.name;
    // Reopening completes a load of its own, which raises the counter, so only the other cases can
    // expect it unchanged.
    if (c.name != "generation changed") {
      EXPECT_EQ(harness.backups->calls, handOvers) << c.name;
    }
  }
}

TEST(NoteStoreChain, DropsEveryJobOfAnOpenThatFailedWithoutReportingThroughTheChain) {
  Harness harness;
  harness.fake.failure = "cannot open";
  NoteStore store(harness.environment(), QUrl::fromLocalFile(QDir::temp().filePath("pallimer-chain/notes.vaskmere")),
                  false);
  std::vector<std::string> log;
  // Queued before the load published the issue: dropped when it runs.
  testing::enqueueRead(store, log, "job");
  settle();
  EXPECT_EQ(log, std::vector<std::string>{"job:dropped"});
  EXPECT_EQ(store.lastError(), "Could not open the notes database.");
  // Neither a failed open nor a dropped job counts as a change of the saved library.
  EXPECT_EQ(harness.backups->calls, 0);
}

TEST(NoteStoreChain, ASaveQueuedBeforeCorruptionIsFoundNeverWritesTheLibrary) {
  Harness harness;
  // This is the library's gate, not the opener's: the open gets through and the load is what
  // waits.
  harness.fake.library->gate.close();
  NoteStore store(harness.environment(), QUrl::fromLocalFile(QDir::temp().filePath("pallimer-chain/notes.vaskmere")),
                  false);
  settle();
  store.newNote(testing::textNote("typed while opening"), true);  // commits "New note" through the chain
  store.persistence().save();
  // Armed while the load is held, with the note's commit and the save already queued behind it, so
  // the corruption is found before either can write.
  harness.fake.library->failNext = "database disk image is malformed";
  harness.fake.library->failingCall = "load";
  harness.fake.library->gate.open();
  settle();
  ASSERT_TRUE(store.recovery().libraryRecoveryIssue());
  EXPECT_TRUE(store.lastError()->starts_with("Could not load notes: "));
  EXPECT_EQ(callsStartingWith(*harness.fake.library, "save"), 0);
  // The prefix also matches "commits", so zero rules out history reads as well as commits.
  EXPECT_EQ(callsStartingWith(*harness.fake.library, "commit"), 0);
}

TEST(NoteStoreChain, SavedLibraryChangedFollowsEverySuccessReadsIncludedNeverAFailure) {
  Harness harness;
  auto store = harness.openStore();
  const int afterLoad = harness.backups->calls;
  EXPECT_EQ(afterLoad, 1);  // the completed load restarts backups
  std::vector<std::string> log;
  testing::enqueueRead(*store, log, "read");
  store->persistence().save();
  settle();
  // One read and one save succeed, so the counter goes from 1 to 3; the failed save further down
  // leaves it at 3.
  EXPECT_EQ(harness.backups->calls, afterLoad + 2);
  harness.fake.library->failNext = "no";
  harness.fake.library->failingCall = "save";
  store->persistence().save();
  settle();
  EXPECT_EQ(harness.backups->calls, afterLoad + 2);
}

TEST(NoteStoreSaving, TenEditsATenthOfASecondApartSaveOnceHalfASecondAfterTheLast) {
  Harness harness;
  auto store = harness.openStore();
  const auto id = store->newNote(testing::textNote(""), true);
  // The edits fall at 0, 100, up to 900 ms, and the loop ends at 1000 ms, 100 ms after the last
  // one. Advancing 300 makes that 400 ms, still too early; another 100 reaches 500 ms and the save
  // runs.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(store->updateDocument(id, textDocument("edit " + std::to_string(i)), std::nullopt));
    harness.advance(100);
  }
  EXPECT_EQ(callsStartingWith(*harness.fake.library, "save"), 0);
  harness.advance(300);
  EXPECT_EQ(callsStartingWith(*harness.fake.library, "save"), 0);
  harness.advance(100);
  EXPECT_EQ(callsStartingWith(*harness.fake.library, "save"), 1);
  EXPECT_EQ(harness.fake.library->stored.front().document.plainText(), "edit 9");
  // A save stores the notes but makes no commit, so the store still has something to commit.
  EXPECT_TRUE(store->persistence().hasUncommittedChanges());
  EXPECT_TRUE(store->persistence().written().persisted().contains(id));
}

TEST(NoteStoreSaving, AFailedSaveKeepsTheNotesAndTheNextEditWritesThem) {
  Harness harness;
  auto store = harness.openStore();
  const auto id = store->newNote(testing::textNote(""), true);
  harness.fake.library->failNext = "disk full";
  harness.fake.library->failingCall = "save";
  ASSERT_TRUE(store->updateDocument(id, textDocument("kept"), std::nullopt));
  // Exactly the save delay, so the armed failure is met here.
  harness.advance(500);
  EXPECT_EQ(store->lastError(), "Could not save: disk full");
  EXPECT_EQ(store->list().notes().front().document.plainText(), "kept");
  EXPECT_EQ(harness.errorEvents(AnalyticsError::storeSaveFailed), 1);
  ASSERT_TRUE(store->updateDocument(id, textDocument("kept, and more"), std::nullopt));
  harness.advance(500);
  // The successful save also clears the message that the failed one left.
  EXPECT_EQ(store->lastError(), std::nullopt);
  EXPECT_EQ(harness.fake.library->stored.front().document.plainText(), "kept, and more");
}

TEST(NoteStoreSaving, ANoteRemovedWhileItsSaveRunsIsNotRecordedAsStored) {
  Harness harness;
  auto store = harness.openStore();
  const auto note = testing::textNote("short-lived");
  store->list().setNotes({note});
  harness.fake.library->gate.close();
  store->persistence().save();
  // Lets the save start with the note in it and stop at the gate, before the list is emptied.
  settle();
  store->list().setNotes({});
  harness.fake.library->gate.open();
  settle();
  // The finished save has to look at the current list; taking over everything it wrote would
  // record a note that is gone.
  EXPECT_FALSE(store->persistence().written().persisted().contains(note.id));
}

TEST(NoteStoreSaving, WritingTheSameListChangesNothing) {
  Harness harness;
  auto store = harness.openStore();
  int localEdits = 0;
  store->onLocalEdit = [&] { ++localEdits; };
  store->list().setNotes(store->list().notes());
  // Twice the save delay, so a save scheduled by mistake would have shown up.
  harness.advance(1000);
  EXPECT_EQ(localEdits, 0);
  EXPECT_EQ(callsStartingWith(*harness.fake.library, "save"), 0);
}

}  // namespace
}  // namespace pallimer
