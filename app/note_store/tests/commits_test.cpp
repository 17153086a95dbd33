/*
 * Checks when edits become commits, how the commits are worded and who hears of them. The harness
 * moves its clock by hand, so the autocommit delay passes without real waiting. checkpoint and
 * flushForTermination force a commit before a library or the app is left: the first yields the
 * hash of the head, the second answers yes or no through a callback. Most tests read the commits
 * from the fake's log of calls.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using testing::textDocument;

// Gives the messages in call order. A logged call is an attempt and not a new head: a commit with
// nothing to write is logged as well.
std::vector<std::string> commitCalls(const testing::FakeLibrary& library) {
  std::vector<std::string> commits;
  for (const auto& call : library.calls) {
    // The colon keeps out the "commits" call, which reads the history. The prefix is 7 characters
    // long, so substr(7) leaves the message.
    if (call.starts_with("commit:")) commits.push_back(call.substr(7));
  }
  return commits;
}

TEST(NoteStoreAutocommit, CommitsEighteenSecondsAfterTheLastEdit) {
  Harness harness;
  auto store = harness.openStore();
  // Creating a blank note commits nothing. A note with text would put "New note" into the log
  // first.
  const auto id = store->newNote(testing::textNote(""), true);
  ASSERT_TRUE(store->updateDocument(id, textDocument("Shopping\nmilk"), std::nullopt));
  harness.advance(17'900);
  EXPECT_TRUE(commitCalls(*harness.fake.library).empty());
  // 17'900 and 100 make 18'000 ms, the moment at which the commit is due.
  harness.advance(100);
  EXPECT_EQ(commitCalls(*harness.fake.library), std::vector<std::string>{"Edit \u201CShopping\u201D"});
  EXPECT_FALSE(store->persistence().hasUncommittedChanges());
}

TEST(NoteStoreAutocommit, AnEditEveryTenSecondsNeverCommits) {
  Harness harness;
  auto store = harness.openStore();
  const auto id = store->newNote(testing::textNote(""), true);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(store->updateDocument(id, textDocument("edit " + std::to_string(i)), std::nullopt));
    // Each edit restarts the delay, and 10'000 ms is short of 18'000, so a minute of steady typing
    // leaves no commit.
    harness.advance(10'000);
  }
  EXPECT_TRUE(commitCalls(*harness.fake.library).empty());
  // The last edit already lies 10'000 ms back, so 8'000 more reach the delay.
  harness.advance(8'000);
  EXPECT_EQ(commitCalls(*harness.fake.library).size(), 1u);
}

TEST(NoteStoreAutocommit, NothingUncommittedCommitsNothing) {
  Harness harness;
  auto store = harness.openStore();
  const auto id = store->newNote(testing::textNote(""), true);
  // The save fails, so the text does not reach the library. The uncommitted flag follows what was
  // saved, not what was typed, and the autocommit finds nothing to do.
  harness.fake.library->failNext = "no";
  harness.fake.library->failingCall = "save";
  ASSERT_TRUE(store->updateDocument(id, textDocument("unsaved"), std::nullopt));
  harness.advance(20'000);
  EXPECT_FALSE(store->persistence().hasUncommittedChanges());
  EXPECT_TRUE(commitCalls(*harness.fake.library).empty());
}

TEST(NoteStoreAutocommit, MessageNamesTheSelectedNote) {
  const std::string longTitle(100, 'x');
  struct Case {
    std::string text;
    bool selected;
    std::string message;
  };
  // The title is the first line without outer spaces, cut from 100 to 80 characters in the second
  // case. An e followed by a combining accent is composed into one character, a blank note is
  // called New Note, and without a selection no title is given.
  const Case cases[] = {
      {"  Groceries  \nmilk", true, "Edit \u201CGroceries\u201D"},
      {longTitle, true, "Edit \u201C" + std::string(80, 'x') + "\u201D"},
      {"e\u0301", true, "Edit \u201C\u00E9\u201D"},
      {"   ", true, "Edit \u201CNew Note\u201D"},
      {"anything", false, "Edit notes"},
  };
  for (const Case& c : cases) {
    Harness harness;
    auto store = harness.openStore();
    const auto id = store->newNote(testing::textNote("start"), true);  // stored, so even a blank edit is saved
    settle();
    ASSERT_TRUE(store->updateDocument(id, textDocument(c.text), std::nullopt));
    // The selection is cleared after the edit: the message depends on what is selected when the
    // commit is made, not on which note was edited.
    if (!c.selected) store->list().setSelection(std::nullopt);
    harness.advance(18'000);
    EXPECT_EQ(commitCalls(*harness.fake.library), (std::vector<std::string>{"New note", c.message})) << c.text;
  }
}

TEST(NoteStoreCommit, TellsSyncOncePerNewHeadTheFirstIncluded) {
  Harness harness;
  auto store = harness.openStore();
  int syncs = 0;
  store->onSyncCommit = [&] { ++syncs; };
  store->newNote(testing::textNote("first"), true);  // commits "New note" on a library without commits
  settle();
  EXPECT_EQ(syncs, 1);
  store->persistence().commit("Edits on leaving the app");  // nothing pending: the head stays
  settle();
  EXPECT_EQ(syncs, 1);
  store->newNote(testing::textNote("second"), true);
  settle();
  EXPECT_EQ(syncs, 2);
  // Three calls but two notices to sync, because the middle call made no new head.
  EXPECT_EQ(commitCalls(*harness.fake.library),
            (std::vector<std::string>{"New note", "Edits on leaving the app", "New note"}));
}

TEST(NoteStoreCommit, ACommitFailureIsReportedInTheContentSlot) {
  Harness harness;
  auto store = harness.openStore();
  harness.fake.library->failNext = "locked";
  harness.fake.library->failingCall = "commit";
  store->persistence().commit("Edit notes");
  settle();
  EXPECT_EQ(store->lastError(), "Could not commit: locked");
  store->refreshCommits();
  // refreshCommits only queues its read, so a failure set after it still applies when settle runs
  // the queue.
  harness.fake.library->failNext = "unreadable";
  harness.fake.library->failingCall = "commits";
  settle();
  EXPECT_EQ(store->lastError(), "Could not load commits: unreadable");
}

TEST(NoteStoreCheckpoint, NotesChangedDuringTheCommitCommitAgainAndTheSecondHashIsReturned) {
  Harness harness;
  auto store = harness.openStore();
  store->newNote(testing::textNote("one"), true);
  settle();
  // The note is added while the commit is running, so what was committed no longer matches the
  // list and the checkpoint has to commit once more with the same message.
  harness.fake.library->duringCommit = [&] { store->newNote(testing::textNote(""), false); };
  std::optional<std::string> hash;
  // Store and hash are parameters and not captures: the lambda is a temporary that is gone after
  // this statement, while the coroutine goes on during settle.
  [](NoteStore& store, std::optional<std::string>& hash) -> QCoro::Task<void> {
    const std::string message = "Edits on quit";
    hash = co_await store.checkpoint(message);
  }(*store, hash);
  // The first note is already committed, so the library is marked by hand as having something to
  // commit.
  harness.fake.library->uncommitted = true;
  settle();
  EXPECT_EQ(commitCalls(*harness.fake.library), (std::vector<std::string>{"New note", "Edits on quit", "Edits on quit"}));
  // The newest commit is at the front, so this is the hash of the second round.
  EXPECT_EQ(hash, harness.fake.library->commits.front().hash);
}

TEST(NoteStoreCheckpoint, ALibraryWithoutCommitsYieldsNoHash) {
  Harness harness;
  auto store = harness.openStore();
  bool done = false;
  // Starts with a value, so an empty result must have been written by the checkpoint.
  std::optional<std::string> hash = "unset";
  [](NoteStore& store, std::optional<std::string>& hash, bool& done) -> QCoro::Task<void> {
    const std::string message = "Checkpoint before account activation";
    hash = co_await store.checkpoint(message);
    done = true;
  }(*store, hash, done);
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(hash, std::nullopt);
}

TEST(NoteStoreFlush, AnswersTrueWithAHeadAndFalseWithoutAUsableLibrary) {
  Harness harness;
  auto store = harness.openStore();
  store->newNote(testing::textNote("to keep"), true);
  settle();
  std::optional<bool> answer;
  store->flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
  settle();
  EXPECT_EQ(answer, true);

  Harness failing;
  failing.fake.failure = "cannot open";
  NoteStore broken(failing.environment(), QUrl::fromLocalFile(QDir::temp().filePath("pallimer-flush/notes.vaskmere")),
                   false);
  settle();
  // The note exists only in memory, as the library could not be opened. Quitting would lose it, so
  // the flush has to answer false.
  broken.list().setNotes({testing::textNote("typed anyway")});
  std::optional<bool> brokenAnswer;
  broken.flushForTermination("Edits on quit", true, [&](bool ok) { brokenAnswer = ok; });
  settle();
  EXPECT_EQ(brokenAnswer, false);
  EXPECT_TRUE(broken.lastError()->starts_with("Could not save edits before leaving the app: "));
  EXPECT_EQ(failing.errorEvents(AnalyticsError::storeQuitFlushFailed), 1);
}

TEST(NoteStoreFlush, AStoreThatNeverOpenedALibraryAndHoldsNoNotesMayQuit) {
  Harness harness;
  auto environment = harness.environment();
  // An option without its value keeps the store from opening any library. There are no notes
  // either, so nothing can be lost, and the flush answers true without reporting an error.
  environment.arguments = {"app", "--database"};
  NoteStore store(std::move(environment), std::nullopt, true);
  std::optional<bool> answer;
  store.flushForTermination("Edits on quit", true, [&](bool ok) { answer = ok; });
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(harness.errorEvents(AnalyticsError::storeQuitFlushFailed), 0);
}

}  // namespace
}  // namespace pallimer
