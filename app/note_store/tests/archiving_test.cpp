/*
 * Checks archiving and restoring of notes through NoteStore against a fake library. Each test
 * seeds the library, asks for deleteNotes or restore, and calls settle so that the queued work
 * runs before results are read. The outcome is read in several places that have to agree: the
 * store's list with its pendingRemoval set, the calls and commits recorded by the fake, the
 * analytics sink and the error slots. Refused, failed and dropped requests matter as much as
 * successful ones, because a note hidden by a request has to come back when that request does not
 * go through.
 */
#include <gtest/gtest.h>

#include "document/fresh_uuid.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::callsStartingWith;
using testing::Harness;
using testing::listed;
using testing::settle;
using testing::textNote;

// A library holding three stored notes titled A, B and C (C newest), with C selected.
struct ThreeNotes {
  // Members are destroyed in reverse order, so the store goes away while the harness that made it
  // still exists.
  Harness harness;
  std::unique_ptr<NoteStore> store;
  document::Note a = textNote("A", 1);
  document::Note b = textNote("B", 2);
  document::Note c = textNote("C", 3);

  ThreeNotes() {
    // The library is filled before the store opens, because the store takes its list from the load
    // made on opening.
    harness.fake.library->stored = {a, b, c};
    store = harness.openStore();
  }
  document::ArchivedNote archived(const document::Note& note) const { return document::ArchivedNote{note, {}, {}}; }
};

TEST(NoteStoreArchive, RequestsThatQueueNothing) {
  struct Case {
    std::string name;
    // A function rather than a fixed list, since the ids come from the case's own fixture and a
    // case may first have to change the store.
    std::function<std::vector<document::Uuid>(ThreeNotes&)> ids;
  };
  const std::vector<Case> cases = {
      {"no ids", [](ThreeNotes&) { return std::vector<document::Uuid>{}; }},
      {"unknown ids", [](ThreeNotes&) { return std::vector<document::Uuid>{freshUuid(), freshUuid()}; }},
      {"pending ids",
       [](ThreeNotes& fixture) {
         // A is already on its way out, so asking for it again, here even twice, must not queue a
         // second archive.
         testing::setPendingRemoval(*fixture.store, {fixture.a.id});
         return std::vector<document::Uuid>{fixture.a.id, fixture.a.id};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeNotes fixture;
    // The draft travels with the ids of each case, so deleteNotes has to deal with its id even
    // when no other id qualifies.
    const auto draft = testing::discardDraft(*fixture.store, fixture.harness.wallTime);
    auto ids = c.ids(fixture);
    ids.push_back(draft);
    fixture.store->deleteNotes(ids, AnalyticsArchiveVia::menuBar);
    settle();
    EXPECT_EQ(callsStartingWith(*fixture.harness.fake.library, "archive:"), 0);
    // The count is three in the pending case too: notes() keeps a note that is marked for removal.
    EXPECT_EQ(fixture.store->list().notes().size(), 3U);
    // The draft's creation date is forgotten all the same.
    EXPECT_FALSE(fixture.store->recoverDiscardedDraft(draft, document::SemanticDocument::legacy("x", draft)));
  }
}

TEST(NoteStoreArchive, ArchivesEachTargetOnceAndNamesThemInRequestOrder) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  int syncCommits = 0;
  store.onSyncCommit = [&] { ++syncCommits; };
  const auto revision = store.archiveRevision();
  // A is asked for twice. The commit message must still name it once, in the place of its first
  // mention, and two archived notes make one commit.
  store.deleteNotes({fixture.a.id, fixture.b.id, fixture.a.id}, AnalyticsArchiveVia::contextMenu);
  // Checked before settle: the note is hidden as soon as it is requested, ahead of the library's
  // answer. It sits in pendingRemoval and index() no longer finds it.
  EXPECT_TRUE(store.list().pendingRemoval().contains(fixture.a.id));
  EXPECT_FALSE(store.list().index(fixture.a.id));
  settle();
  EXPECT_EQ(fixture.harness.fake.library->commits.front().message, "Archive “A”, “B”");
  EXPECT_EQ(store.commits().front().message, "Archive “A”, “B”");
  EXPECT_FALSE(listed(store, fixture.a.id));
  EXPECT_FALSE(listed(store, fixture.b.id));
  EXPECT_TRUE(store.list().pendingRemoval().empty());
  // The revision rises by one for the whole request, not by one for each note.
  EXPECT_EQ(store.archiveRevision(), revision + 1);
  EXPECT_EQ(store.list().selection(), fixture.c.id);  // another note's archive keeps the selection
  EXPECT_EQ(syncCommits, 1);
  EXPECT_EQ(fixture.harness.sink->events.back(), AnalyticsEvent::noteArchived(AnalyticsArchiveVia::contextMenu));
  EXPECT_FALSE(store.persistence().hasUncommittedChanges());
}

// The fixture starts with C selected, so here the selected note itself leaves. The selection
// becomes empty instead of moving on to A or B.
TEST(NoteStoreArchive, ArchivingTheSelectedNoteClearsTheSelection) {
  ThreeNotes fixture;
  fixture.store->deleteNotes({fixture.c.id}, std::nullopt);
  settle();
  EXPECT_EQ(fixture.store->list().selection(), std::nullopt);
  EXPECT_EQ(fixture.harness.events(AnalyticsEvent::Kind::noteArchived), 0);  // no command named
}

TEST(NoteStoreArchive, AlreadyArchivedTargetsLeaveTheListWithoutACommitAndKeepTheUncommittedFlag) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  auto& library = *fixture.harness.fake.library;
  // A moves from live to archived behind the store's back, so the store still lists a note that
  // the library has already archived.
  library.archived = {fixture.a};
  std::erase(library.stored, fixture.a);
  int syncCommits = 0;
  store.onSyncCommit = [&] { ++syncCommits; };
  const auto commits = library.commits.size();
  const auto revision = store.archiveRevision();
  store.deleteNotes({fixture.a.id}, AnalyticsArchiveVia::swipe);
  settle();
  EXPECT_FALSE(listed(store, fixture.a.id));
  // The revision moves although no commit is made, so it must not be read as a count of commits.
  EXPECT_EQ(store.archiveRevision(), revision + 1);
  EXPECT_EQ(library.commits.size(), commits);
  EXPECT_EQ(syncCommits, 0);
  EXPECT_EQ(fixture.harness.events(AnalyticsEvent::Kind::noteArchived), 0);
  // The content written before the archive is still to be committed, and the autocommit will.
  EXPECT_TRUE(library.uncommitted);
  EXPECT_TRUE(store.persistence().hasUncommittedChanges());
  // 18'500 ms is past the autocommit delay of 18'000 ms.
  fixture.harness.advance(18'500);
  EXPECT_FALSE(library.uncommitted);
}

TEST(NoteStoreArchive, AMissingRowFailsAndKeepsTheNoteLive) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  // failNext is the error text and failingCall the start of the call it applies to, so the store's
  // other calls still succeed.
  fixture.harness.fake.library->failNext = "archive target is missing";
  fixture.harness.fake.library->failingCall = "archive:";
  store.deleteNotes({fixture.b.id}, AnalyticsArchiveVia::menuBar);
  settle();
  // A failed archive undoes the hiding, so both the list and index() have B again.
  EXPECT_TRUE(listed(store, fixture.b.id));
  EXPECT_TRUE(store.list().index(fixture.b.id));
  EXPECT_EQ(store.errorSlots().message(ErrorOwner::lifecycle(fixture.b.id)),
            "Could not archive: archive target is missing");
  EXPECT_EQ(fixture.harness.errorEvents(AnalyticsError::storeArchiveFailed), 1);
}

TEST(NoteStoreArchive, ADroppedArchiveGivesItsNotesBack) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  // The call named by holdCall waits at the closed gate. refreshCommits gets there first, and the
  // archive queued behind it cannot start.
  fixture.harness.fake.library->holdCall = "commits";
  fixture.harness.fake.library->gate.close();
  store.refreshCommits();  // holds the chain
  store.deleteNotes({fixture.a.id}, AnalyticsArchiveVia::menuBar);
  // Without this check the empty set at the end would prove nothing.
  ASSERT_TRUE(store.list().pendingRemoval().contains(fixture.a.id));
  // Opening a library drops work queued before it, even when the file is the same. The gate opens
  // only afterwards, otherwise the archive could run first.
  store.openDatabase(*store.databaseURL());
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_TRUE(store.list().pendingRemoval().empty());
  EXPECT_TRUE(store.list().index(fixture.a.id));
}

TEST(NoteStoreRestore, BringsTheNoteBackAtItsCreationDatePlace) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  store.deleteNotes({fixture.b.id}, AnalyticsArchiveVia::menuBar);
  settle();
  // Counting starts after the archive, because the archive's own commit also tells sync.
  int syncCommits = 0;
  store.onSyncCommit = [&] { ++syncCommits; };
  const auto revision = store.archiveRevision();
  std::optional<bool> answer;
  store.restore(fixture.archived(fixture.b), store.archiveContext(), [&](bool ok) { answer = ok; });
  settle();
  EXPECT_EQ(answer, true);
  ASSERT_EQ(store.list().notes().size(), 3U);
  // B was made with 2, between A's 1 and C's 3, so its place is the middle one, index 1.
  EXPECT_EQ(store.list().notes()[1].id, fixture.b.id);
  EXPECT_EQ(store.commits().front().message, "Restore “B”");
  EXPECT_EQ(store.archiveRevision(), revision + 1);
  EXPECT_EQ(syncCommits, 1);
  EXPECT_EQ(fixture.harness.events(AnalyticsEvent::Kind::noteRestored), 1);
  EXPECT_TRUE(store.persistence().written().persisted().contains(fixture.b.id));
}

// Each case prepares a reason to refuse, asks for A and expects the answer false. The calls
// recorded by the fake tell a refusal made by the store from the one made by the library.
TEST(NoteStoreRestore, Refusals) {
  struct Case {
    std::string name;
    std::function<void(ThreeNotes&, std::optional<QUuid>&)> prepare;
    // Null stands for a quiet refusal: the callback answers false and no message is shown.
    const char* slot;  // the note's lifecycle message afterwards, if any
    bool reachesTheDatabase = false;
    // Runs between restore and settle, when the request is queued but has not been carried out.
    std::function<void(NoteStore&)> afterQueuing = [](NoteStore&) {};
  };
  const std::vector<Case> cases = {
      {"a stale archive context", [](ThreeNotes&, std::optional<QUuid>& context) { context = QUuid::createUuid(); },
       nullptr},
      {"a live note",
       [](ThreeNotes& fixture, std::optional<QUuid>&) {
         // A is also still in the library's stored notes and in the store's list, and being live
         // there is enough for a refusal.
         fixture.harness.fake.library->archived = {fixture.a};
       },
       nullptr},
      {"a note being archived",
       [](ThreeNotes& fixture, std::optional<QUuid>&) {
         fixture.harness.fake.library->archived = {fixture.a};
         testing::setPendingRemoval(*fixture.store, {fixture.a.id});
       },
       nullptr},
      {"no row to bring back",
       [](ThreeNotes& fixture, std::optional<QUuid>&) {
         // A is now neither stored nor archived. It also leaves the list, or the store would
         // refuse it as a live note before the library is asked.
         std::erase(fixture.harness.fake.library->stored, fixture.a);
         fixture.store->setNotesQuietly({fixture.b, fixture.c});
       },
       "Could not restore: restore target was missing", true},
      {"a library changed after queuing",
       [](ThreeNotes& fixture, std::optional<QUuid>& context) {
         // Without a context there is nothing to compare when the request is queued, so the
         // refusal has to come from the renewal that follows.
         context.reset();
         fixture.harness.fake.library->archived = {fixture.a};
         std::erase(fixture.harness.fake.library->stored, fixture.a);
         fixture.store->setNotesQuietly({fixture.b, fixture.c});
       },
       "Could not restore: The operation was cancelled.", false,
       [](NoteStore& store) { store.renewArchiveContext(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeNotes fixture;
    std::optional<QUuid> context = fixture.store->archiveContext();
    c.prepare(fixture, context);
    std::optional<bool> answer;
    fixture.store->restore(fixture.archived(fixture.a), context, [&](bool ok) { answer = ok; });
    c.afterQueuing(*fixture.store);
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(callsStartingWith(*fixture.harness.fake.library, "restore:"), c.reachesTheDatabase ? 1 : 0);
    const auto message = fixture.store->errorSlots().message(ErrorOwner::lifecycle(fixture.a.id));
    // A null slot must not reach the comparison, which would read it as a C string.
    if (c.slot) {
      EXPECT_EQ(message, c.slot);
    } else {
      EXPECT_FALSE(message);
    }
  }
}

TEST(NoteStoreRestore, ALiveRowWithoutACommitStillAnswersTrueQuietly) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  // The row is live in the library but gone from the list (as after a failed reload).
  store.setNotesQuietly({fixture.b, fixture.c});
  int syncCommits = 0;
  store.onSyncCommit = [&] { ++syncCommits; };
  std::optional<bool> answer;
  // A is still among the library's stored notes, so there is nothing to write. The request counts
  // as a success and puts A back on the list, but sync and analytics hear nothing.
  store.restore(fixture.archived(fixture.a), std::nullopt, [&](bool ok) { answer = ok; });
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_TRUE(listed(store, fixture.a.id));
  EXPECT_EQ(syncCommits, 0);
  EXPECT_EQ(fixture.harness.events(AnalyticsEvent::Kind::noteRestored), 0);
}

TEST(NoteStoreRestore, ADroppedRestoreAnswersFalse) {
  ThreeNotes fixture;
  auto& store = *fixture.store;
  fixture.harness.fake.library->archived = {fixture.a};
  // A has to leave the list first, or the restore would be refused as one of a live note and the
  // drop would not be tested.
  store.setNotesQuietly({fixture.b, fixture.c});
  fixture.harness.fake.library->holdCall = "commits";
  fixture.harness.fake.library->gate.close();
  store.refreshCommits();
  std::optional<bool> answer;
  store.restore(fixture.archived(fixture.a), std::nullopt, [&](bool ok) { answer = ok; });
  // The restore is still queued behind the held call, so this drops it. Its callback must run all
  // the same, or the caller would wait forever.
  store.openDatabase(*store.databaseURL());
  fixture.harness.fake.library->gate.open();
  settle();
  EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace pallimer
