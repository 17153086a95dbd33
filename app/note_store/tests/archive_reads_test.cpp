/*
 * Runs the store's archive reads and fallback text lookups against a fake library. A test starts a
 * call without awaiting it, lets settle() run the queued work and then looks at the recorded
 * outcome. To place a switch, an overlap or a cancel in the middle of a read, it closes the fake's
 * gate for a named call, settles, acts and opens the gate again.
 */
#include <gtest/gtest.h>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using testing::textNote;
using Documents = NoteStore::FallbackDocuments;

// The outcome of one readArchivedNotes call, once it has ended.
struct ArchiveRead {
  // Tells a read that ended with no rows from one that is still waiting.
  bool done = false;
  std::vector<document::ArchivedNote> rows;
  bool cancelled = false;
  std::optional<std::string> failure;
};

// Turns the three ways a read can end into fields. Both references are used after the first wait,
// so the test's locals must outlive the read.
QCoro::Task<void> readArchive(NoteStore& store, ArchiveRead& read) {
  try {
    read.rows = co_await store.readArchivedNotes();
  } catch (const platform::CancelledError&) {
    read.cancelled = true;
  } catch (const std::exception& error) {
    read.failure = error.what();
  }
  read.done = true;
}

// The result stays unset until the lookup ends, so an empty answer differs from no answer at all.
QCoro::Task<void> lookUp(NoteStore& store, std::vector<document::Uuid> ids, platform::CancellationToken token,
                         std::optional<Documents>& result) {
  result = co_await store.fallbackDocuments(std::move(ids), token);
}

struct ArchivedLibrary {
  // Declared before the store, so it is destroyed after it.
  Harness harness;
  std::unique_ptr<NoteStore> store;
  document::Note live = textNote("live", 1);
  document::Note older = textNote("older", 2);
  // Has no text of its own; its last text comes from the fallbacks below.
  document::Note newer = textNote("", 3);

  ArchivedLibrary() {
    harness.fake.library->stored = {live};
    // The older note goes first, so the newest-first order the test expects cannot come from the
    // fake's own order.
    harness.fake.library->archived = {older, newer, live};  // a live note still marked archived
    harness.fake.library->fallbacks = {{newer.id, document::SemanticDocument::legacy("last text", newer.id)}};
    // Opened last, so that the initial load finds the live note.
    store = harness.openStore();
  }
};

TEST(NoteStoreArchiveReads, ListsArchivedNotesNewestFirstWithoutLiveOnesAndClearsAnOldError) {
  ArchivedLibrary fixture;
  fixture.store->setError("Could not read archive: earlier", ErrorOwner::archiveRead());
  ArchiveRead read;
  readArchive(*fixture.store, read);
  settle();
  ASSERT_TRUE(read.done);
  ASSERT_EQ(read.rows.size(), 2U);
  EXPECT_EQ(read.rows[0].note.id, fixture.newer.id);
  EXPECT_EQ(read.rows[1].note.id, fixture.older.id);
  EXPECT_FALSE(fixture.store->errorSlots().message(ErrorOwner::archiveRead()));
}

// One failure shows in three places: the caller gets the bare message, the slot the prefixed one,
// and analytics one event.
TEST(NoteStoreArchiveReads, AFailedReadIsReportedAndThrown) {
  ArchivedLibrary fixture;
  fixture.harness.fake.library->failNext = "disk unreadable";
  fixture.harness.fake.library->failingCall = "archivedNotes";
  ArchiveRead read;
  readArchive(*fixture.store, read);
  settle();
  EXPECT_EQ(read.failure, "disk unreadable");
  EXPECT_EQ(fixture.store->errorSlots().message(ErrorOwner::archiveRead()),
            "Could not read archive: disk unreadable");
  EXPECT_EQ(fixture.harness.errorEvents(AnalyticsError::archiveLoadFailed), 1);
}

TEST(NoteStoreArchiveReads, ADatabaseSwitchDuringTheReadCancelsItAndLeavesTheSlot) {
  ArchivedLibrary fixture;
  fixture.store->setError("Could not read archive: earlier", ErrorOwner::archiveRead());
  fixture.harness.fake.library->holdCall = "archivedNotes";
  fixture.harness.fake.library->gate.close();
  ArchiveRead read;
  readArchive(*fixture.store, read);
  // Brings the read up to the closed gate, so the switch below happens while it is under way.
  settle();
  // Opening the same file again is enough to count as a switch.
  fixture.store->openDatabase(*fixture.store->databaseURL());
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_TRUE(read.cancelled);
  // A cancelled read neither clears the slot, as a success does, nor writes its own message.
  EXPECT_EQ(fixture.store->errorSlots().message(ErrorOwner::archiveRead()), "Could not read archive: earlier");
}

// Nothing settles between the writes and the read, so the note can be in the list only if the read
// waited for them. Its 5 is the highest creation value, which puts it in front.
TEST(NoteStoreArchiveReads, ReadsSeeTheWritesQueuedBeforeThem) {
  ArchivedLibrary fixture;
  const auto archivedNow = textNote("just archived", 5);
  fixture.store->newNote(archivedNow, false);
  fixture.store->deleteNotes({archivedNow.id}, std::nullopt);
  ArchiveRead read;
  readArchive(*fixture.store, read);
  settle();
  ASSERT_FALSE(read.rows.empty());
  EXPECT_EQ(read.rows.front().note.id, archivedNow.id);
}

// Two lookups make one library call, because an empty id list is answered without it. The older
// note has no fallback and is left out of the answer, hence one entry for two ids.
TEST(NoteStoreFallbackDocuments, AnswersWithTheLastTextAndNothingForNoIds) {
  ArchivedLibrary fixture;
  std::optional<Documents> none, found;
  lookUp(*fixture.store, {}, {}, none);
  lookUp(*fixture.store, {fixture.newer.id, fixture.older.id}, {}, found);
  settle();
  EXPECT_EQ(none, Documents{});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1U);
  EXPECT_EQ(found->at(fixture.newer.id).plainText(), "last text");
  EXPECT_EQ(std::ranges::count(fixture.harness.fake.library->calls, "fallback"), 1);
}

TEST(NoteStoreFallbackDocuments, OverlappingLookupsRunOneAfterTheOther) {
  ArchivedLibrary fixture;
  fixture.harness.fake.library->holdCall = "fallback";
  fixture.harness.fake.library->gate.close();
  std::optional<Documents> first, second, third;
  lookUp(*fixture.store, {fixture.newer.id}, {}, first);
  lookUp(*fixture.store, {fixture.newer.id}, {}, second);
  lookUp(*fixture.store, {fixture.older.id}, {}, third);
  // All three lookups have started while the gate is closed; run side by side, they would raise
  // the peak above 1.
  settle();
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_EQ(fixture.harness.fake.library->mostFallbackReadsAtOnce, 1);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->size(), 1U);
  EXPECT_EQ(second->size(), 1U);
  EXPECT_TRUE(third->empty());
}

// Unlike a cancelled archive read, which throws, a cancelled lookup still answers, with an empty
// map.
TEST(NoteStoreFallbackDocuments, ACancelledLookupAnswersEmptyWithoutAMessage) {
  ArchivedLibrary fixture;
  fixture.harness.fake.library->holdCall = "fallback";
  fixture.harness.fake.library->gate.close();
  platform::CancellationSource caller;
  std::optional<Documents> result;
  lookUp(*fixture.store, {fixture.newer.id}, caller.token(), result);
  settle();
  // Cancelled while the library call is held, so the lookup is already past its start.
  caller.cancel();
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_EQ(result, Documents{});
  EXPECT_FALSE(fixture.store->lastError());
}

// The caller sees only an empty map, the same as for a cancel; the message in the slot is what
// tells the two apart.
TEST(NoteStoreFallbackDocuments, AFailedLookupFillsItsSlotAndAnswersEmpty) {
  ArchivedLibrary fixture;
  fixture.harness.fake.library->failNext = "history unreadable";
  fixture.harness.fake.library->failingCall = "fallback";
  std::optional<Documents> result;
  lookUp(*fixture.store, {fixture.newer.id}, {}, result);
  settle();
  EXPECT_EQ(result, Documents{});
  EXPECT_EQ(fixture.store->errorSlots().message(ErrorOwner::archiveFallback()),
            "Could not load archived text: history unreadable");
}

}  // namespace
}  // namespace pallimer
