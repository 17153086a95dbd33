/*
 * Checks how a store lets go of a library and takes up another one, or the same file again after a
 * sync. drain checkpoints and releases the library; when it keeps the presentation, the notes stay
 * on screen and work asked for meanwhile is held. A reopen of the same file reloads it and then
 * runs the held work, while another file or a drain without presentation drops that work and
 * answers its callers. The calls are coroutines, so tests start them, let settle run the event
 * loop, and use gates on the fakes to stop them midway.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/account_database/values/account_database_coordinator_failure.h"
#include "document/fresh_uuid.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::callsStartingWith;
using testing::FakeLibrary;
using testing::Harness;
using testing::settle;
using testing::textNote;

// Has to be the file that Harness::openStore opens, because tests compare databaseURL() with it
// and reopen it as the same file.
const QUrl kLibrary = QUrl::fromLocalFile(QDir::temp().filePath("pallimer-fake-library/notes.vaskmere"));
const QUrl kOther = QUrl::fromLocalFile(QDir::temp().filePath("pallimer-fake-other/notes.vaskmere"));

// One call of drain or reopen, run on the event loop: whether it ended and how.
struct Call {
  bool done = false;
  // Null after a normal end, but also while the call is still running, so it has to be read
  // together with done.
  std::exception_ptr failure;
};

// Runs the task without anyone awaiting it and returns a record that is filled in when it ends.
// The record is shared, because some callers throw the result away while the coroutine still has
// to write to it.
std::shared_ptr<Call> start(std::function<QCoro::Task<void>()> body) {
  auto call = std::make_shared<Call>();
  // Body and record are parameters, so they live in the coroutine's frame. Captures would be gone
  // with the temporary lambda at the end of this statement, while the coroutine may still be
  // suspended.
  [](std::function<QCoro::Task<void>()> body, std::shared_ptr<Call> call) -> QCoro::Task<void> {
    try {
      QCoro::Task<void> running = body();
      co_await running;
    } catch (...) {
      // Kept for the test to examine, since no caller awaits this coroutine and could catch it.
      call->failure = std::current_exception();
    }
    call->done = true;
  }(std::move(body), call);
  return call;
}

// The store is held by reference and has to outlive the drain.
std::shared_ptr<Call> drain(NoteStore& store, bool preservingPresentation) {
  return start([&store, preservingPresentation] { return store.drain(preservingPresentation); });
}

// The url is copied into the closure, which start keeps in its coroutine, so it stays valid while
// the reopen is suspended.
std::shared_ptr<Call> reopen(NoteStore& store, QUrl url) {
  return start([&store, url] { return store.reopen(url); });
}

// False for a call that succeeded, for other kinds of coordinator failure and for other
// exceptions, so a true answer identifies this one refusal.
bool refusedAsIncompatible(const Call& call) {
  if (!call.failure) return false;
  try {
    std::rethrow_exception(call.failure);
  } catch (const AccountDatabaseCoordinatorFailure& failure) {
    return failure.kind() == AccountDatabaseCoordinatorFailure::Kind::incompatibleIncomingDatabase;
  } catch (...) {
    return false;
  }
}

// Empty both for a note that is not stored and for a blank one, so it only proves something when
// compared with real text.
std::string storedText(const FakeLibrary& library, const document::Uuid& id) {
  const auto found = std::ranges::find(library.stored, id, &document::Note::id);
  return found == library.stored.end() ? "" : found->document.plainText();
}

// Keeps the store's order, with the newest commit first.
std::vector<std::string> messages(const NoteStore& store) {
  std::vector<std::string> list;
  for (const auto& commit : store.commits()) list.push_back(commit.message);
  return list;
}

// A ready store on a library of two notes, A selected, and a second library file with note C.
struct TwoLibraries {
  Harness harness;
  std::shared_ptr<FakeLibrary> other = std::make_shared<FakeLibrary>();
  document::Note a = textNote("A", 1);
  document::Note b = textNote("B", 2);
  document::Note c = textNote("C", 3);
  std::unique_ptr<NoteStore> store;

  TwoLibraries() {
    harness.fake.library->stored = {a, b};
    other->stored = {c};
    // The fake chooses the library by local path, so opening kOther reaches the second one and its
    // calls are logged separately.
    harness.fake.libraries.emplace(kOther.toLocalFile().toStdString(), other);
    store = harness.openStore();
    // Opening selects the newest note, here B. Choosing A by hand makes a selection that was kept
    // differ from one made anew.
    store->list().setSelection(a.id);
  }
  FakeLibrary& library() { return *harness.fake.library; }
  // Drained with the notes kept on screen: a reload of the open file is pending.
  void startReload() {
    // A drain needs a library that works, because it checkpoints first. Tests that want failing
    // calls therefore set them up after this.
    auto drained = drain(*store, true);
    settle();
    ASSERT_TRUE(drained->done && !drained->failure);
    ASSERT_TRUE(store->isReloading());
  }
  // The store accepts edits while a reload is pending too. They stay in memory until the reopen
  // saves them.
  void edit(const document::Note& note, std::string_view text) {
    ASSERT_TRUE(store->updateDocument(note.id, document::SemanticDocument::legacy(text, note.id), std::nullopt));
  }
  std::string shownText(const document::Uuid& id) const {
    const auto found = std::ranges::find(store->list().notes(), id, &document::Note::id);
    return found == store->list().notes().end() ? "" : found->document.plainText();
  }
};

TEST(NoteStoreDrain, WithoutPresentationClearsWhatTheWindowShows) {
  TwoLibraries fixture;
  NoteStore& store = *fixture.store;
  // An error, an unsaved edit and a callback are put in place first, so that the checks below can
  // see each of them go.
  store.setError("Could not save: disk", ErrorOwner::content());
  fixture.edit(fixture.a, "A changed");
  const QUuid context = store.archiveContext();
  int localEdits = 0;
  store.onLocalEdit = [&] { ++localEdits; };

  auto drained = drain(store, false);
  settle();
  ASSERT_TRUE(drained->done);
  EXPECT_FALSE(drained->failure);
  // The checkpoint committed the edit before the library was let go.
  EXPECT_EQ(fixture.library().commits.front().message, "Checkpoint before account activation");
  EXPECT_EQ(storedText(fixture.library(), fixture.a.id), "A changed");
  EXPECT_TRUE(store.list().notes().empty());
  EXPECT_FALSE(store.list().selection());
  EXPECT_TRUE(store.commits().empty());
  EXPECT_FALSE(store.persistence().hasUncommittedChanges());
  EXPECT_FALSE(store.lastError());
  EXPECT_FALSE(store.isDatabaseReady());
  EXPECT_FALSE(store.databaseURL());
  // The context is renewed, so a restore offered for the released library is refused from now on.
  EXPECT_NE(store.archiveContext(), context);
  EXPECT_EQ(store.engineLabel(), "Waiting for account recovery…");
  EXPECT_FALSE(store.isReloading());
  EXPECT_FALSE(store.onLocalEdit);
  // The drain itself is no longer counted, yet the hold remains after a success. A failed drain
  // ends with the hold released as well.
  EXPECT_EQ(store.backupHold().drainDepth(), 0);
  EXPECT_TRUE(store.backupHold().isHeld());

  // Nothing reaches the released library any more.
  const auto calls = fixture.library().calls.size();
  std::vector<std::string> log;
  testing::enqueueRead(store, log, "read");
  store.persistence().commit("Edit notes");
  settle();
  // The read is reported as dropped instead of vanishing, so whoever asked for it is not left
  // waiting.
  EXPECT_EQ(log, std::vector<std::string>{"read:dropped"});
  EXPECT_EQ(fixture.library().calls.size(), calls);
}

TEST(NoteStoreDrain, WithPresentationKeepsTheNotesAndRecordsAReload) {
  TwoLibraries fixture;
  NoteStore& store = *fixture.store;
  const auto shown = store.list().notes();
  const QUuid context = store.archiveContext();
  fixture.startReload();
  EXPECT_EQ(store.list().notes(), shown);
  EXPECT_EQ(store.list().selection(), fixture.a.id);
  // Readiness stays true although databaseURL() is already empty, so it must not be taken as a
  // sign that a file is open.
  EXPECT_TRUE(store.isDatabaseReady());
  // The same file is expected back, so restores offered before the drain remain valid.
  EXPECT_EQ(store.archiveContext(), context);
  EXPECT_FALSE(store.databaseURL());
  EXPECT_FALSE(store.persistence().hasUncommittedChanges());
}

TEST(NoteStoreDrain, AStoreWhoseLoadDidNotCompleteRecordsNoReload) {
  Harness harness;
  // The library never opens, so there are no loaded notes to keep on screen and no load to repeat.
  harness.fake.failure = "disk on fire";
  NoteStore store(harness.environment(), kLibrary, false);
  settle();
  ASSERT_FALSE(store.isDatabaseReady());
  const auto lastError = store.lastError();

  auto drained = drain(store, true);
  settle();
  ASSERT_TRUE(drained->done);
  EXPECT_FALSE(drained->failure);
  EXPECT_FALSE(store.isReloading());
  // The presentation stays as it was: the failure stays on screen.
  EXPECT_EQ(store.lastError(), lastError);
  EXPECT_EQ(store.engineLabel(), "no database");
}

TEST(NoteStoreDrain, AFailedCheckpointLeavesTheLibraryOpen) {
  for (const bool preserving : {false, true}) {
    SCOPED_TRACE(preserving);
    TwoLibraries fixture;
    NoteStore& store = *fixture.store;
    fixture.library().failNext = "disk full";
    // The prefix matches the drain's checkpoint but not the "Edit notes" commit made at the end.
    fixture.library().failingCall = "commit:Checkpoint";
    const int handOvers = fixture.harness.backups->calls;
    const auto generation = store.generation();

    auto drained = drain(store, preserving);
    settle();
    ASSERT_TRUE(drained->done);
    EXPECT_TRUE(drained->failure);
    EXPECT_EQ(store.backupHold().drainDepth(), 0);
    EXPECT_FALSE(store.backupHold().isHeld());
    // Giving up the hold hands the library over to the backups once.
    EXPECT_EQ(fixture.harness.backups->calls, handOvers + 1);
    EXPECT_EQ(store.generation(), generation);
    EXPECT_EQ(store.databaseURL(), kLibrary);
    EXPECT_TRUE(store.isDatabaseReady());
    EXPECT_EQ(store.list().notes().size(), 2U);
    EXPECT_FALSE(store.isReloading());

    // The library still takes the next commit.
    fixture.edit(fixture.b, "B changed");
    store.persistence().commit("Edit notes");
    settle();
    EXPECT_EQ(fixture.library().commits.front().message, "Edit notes");
  }
}

TEST(NoteStoreReopen, CasesOfWhatItDrainsOpensAndRefuses) {
  struct Case {
    std::string name;
    std::function<void(TwoLibraries&)> check;
  };
  const Case cases[] = {
      {"a store that never opened a library neither drains nor checkpoints",
       [](TwoLibraries& fixture) {
         // This store shares the fixture's harness, so it opens the same fakes, but it has no
         // library of its own to leave.
         NoteStore fresh(fixture.harness.environment(), std::nullopt, false);
         auto reopened = reopen(fresh, kOther);
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_FALSE(reopened->failure);
         EXPECT_TRUE(fresh.isDatabaseReady());
         // A single load and nothing else: no checkpoint is written to a library that was only
         // just opened.
         EXPECT_EQ(fixture.other->calls, std::vector<std::string>{"load"});
         EXPECT_EQ(fresh.list().notes(), std::vector<document::Note>{fixture.c});
       }},
      {"another file: checkpoint, drain, then the other library's notes",
       [](TwoLibraries& fixture) {
         // Gives the checkpoint something to commit before the library is left.
         fixture.edit(fixture.b, "B changed");
         const QUuid context = fixture.store->archiveContext();
         auto reopened = reopen(*fixture.store, kOther);
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_FALSE(reopened->failure);
         EXPECT_EQ(fixture.library().commits.front().message, "Checkpoint before account activation");
         EXPECT_EQ(fixture.store->list().notes(), std::vector<document::Note>{fixture.c});
         EXPECT_EQ(fixture.store->databaseURL(), kOther);
         EXPECT_TRUE(fixture.store->isDatabaseReady());
         EXPECT_FALSE(fixture.store->isReloading());
         EXPECT_NE(fixture.store->archiveContext(), context);
         // The selected note is not in the other library: its first note is selected.
         EXPECT_EQ(fixture.store->list().selection(), fixture.c.id);
       }},
      {"another file holding the selected note keeps it selected",
       [](TwoLibraries& fixture) {
         fixture.other->stored = {fixture.a, fixture.c};
         auto reopened = reopen(*fixture.store, kOther);
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_EQ(fixture.store->list().selection(), fixture.a.id);
       }},
      {"a note link followed during the reopen keeps its selection",
       [](TwoLibraries& fixture) {
         // The other library holds both A, which was selected, and C, which the link names. Merely
         // keeping the old selection would therefore end at A and fail the last check.
         fixture.other->stored = {fixture.a, fixture.c};
         // This gate holds back the opening of a library, not the calls to one, so the reopen
         // stops after the old file was let go and before the new one is loaded.
         fixture.harness.fake.gate.close();
         auto reopened = reopen(*fixture.store, kOther);
         settle();
         ASSERT_FALSE(fixture.store->isDatabaseReady());
         fixture.store->links().openNoteLink(QUrl(QString::fromStdString(document::NoteLink{fixture.c.id}.url())));
         fixture.harness.fake.gate.open();
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_FALSE(reopened->failure);
         EXPECT_EQ(fixture.store->list().selection(), fixture.c.id);
       }},
      {"the open file again is a reload that keeps the notes and the archive context",
       [](TwoLibraries& fixture) {
         const QUuid context = fixture.store->archiveContext();
         auto reopened = reopen(*fixture.store, kLibrary);
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_FALSE(reopened->failure);
         EXPECT_EQ(callsStartingWith(fixture.library(), "load"), 3);  // first load, reload, after its save
         EXPECT_EQ(fixture.store->archiveContext(), context);
         EXPECT_EQ(fixture.store->list().selection(), fixture.a.id);
         EXPECT_FALSE(fixture.store->isReloading());
         EXPECT_TRUE(fixture.store->isDatabaseReady());
       }},
      {"a file that will not open is refused as incompatible",
       [](TwoLibraries& fixture) {
         NoteStore fresh(fixture.harness.environment(), std::nullopt, false);
         // Set after the store was made, which opened nothing, so the failure meets the reopen.
         fixture.harness.fake.failure = "not a library";
         auto reopened = reopen(fresh, kOther);
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_TRUE(refusedAsIncompatible(*reopened));
         EXPECT_FALSE(fresh.isDatabaseReady());
         EXPECT_TRUE(fresh.recovery().libraryRecoveryIssue());
         // The url already names the refused file, so only readiness tells whether it can be used.
         EXPECT_EQ(fresh.databaseURL(), kOther);
       }},
      {"a failed reload refuses another file and changes nothing; the same file retries it",
       [](TwoLibraries& fixture) {
         NoteStore& store = *fixture.store;
         fixture.startReload();
         fixture.library().failNext = "busy";
         // Without failsEveryTime a single load fails, so the retry further down succeeds with no
         // more setup.
         fixture.library().failingCall = "load";
         auto failed = reopen(store, kLibrary);
         settle();
         ASSERT_TRUE(failed->done);
         EXPECT_TRUE(refusedAsIncompatible(*failed));
         EXPECT_TRUE(store.reloadFailed());
         EXPECT_FALSE(store.isDatabaseReady());
         // The notes stay on screen after the failed reload, although the store is no longer
         // ready.
         EXPECT_EQ(store.list().notes().size(), 2U);

         // The refusal comes before the other file is touched: its fake logs no call, and the
         // store still points at the first file.
         auto refused = reopen(store, kOther);
         settle();
         ASSERT_TRUE(refused->done);
         EXPECT_TRUE(refusedAsIncompatible(*refused));
         EXPECT_TRUE(fixture.other->calls.empty());
         EXPECT_TRUE(store.reloadFailed());
         EXPECT_EQ(store.databaseURL(), kLibrary);

         auto retried = reopen(store, kLibrary);
         settle();
         ASSERT_TRUE(retried->done);
         EXPECT_FALSE(retried->failure);
         EXPECT_FALSE(store.isReloading());
         EXPECT_TRUE(store.isDatabaseReady());
       }},
      {"a pending reload is dropped with its held work for another file, without another drain",
       [](TwoLibraries& fixture) {
         NoteStore& store = *fixture.store;
         fixture.startReload();
         // The whole log is copied. If it is unchanged after the reopen, there was no second
         // checkpoint and the held commit did not reach the old library.
         const auto calls = fixture.library().calls;
         store.persistence().commit("Held back");
         auto reopened = reopen(store, kOther);
         settle();
         ASSERT_TRUE(reopened->done);
         EXPECT_FALSE(reopened->failure);
         EXPECT_EQ(fixture.library().calls, calls);
         EXPECT_EQ(callsStartingWith(*fixture.other, "commit:Held back"), 0);
         EXPECT_EQ(store.list().notes(), std::vector<document::Note>{fixture.c});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, since the checks leave failures, closed gates and switched
    // files behind.
    TwoLibraries fixture;
    c.check(fixture);
  }
}

TEST(NoteStoreSyncReload, AnEditWhileTheEditsAreSavedIsSavedAndReloadedAgain) {
  TwoLibraries fixture;
  NoteStore& store = *fixture.store;
  fixture.startReload();
  fixture.edit(fixture.a, "A during the reload");
  // Cleared so that the log starts with the first call of the reopen.
  fixture.library().calls.clear();
  const std::size_t saves = fixture.library().savedLists.size();
  fixture.library().holdCall = "save";
  fixture.library().gate.close();
  auto reopened = reopen(store, kLibrary);
  settle();
  // One call waits at the gate: the save that carries the edit of A. The edit of B comes too late
  // for it.
  ASSERT_EQ(fixture.library().gate.waiting(), 1U);
  fixture.edit(fixture.b, "B while saving");
  fixture.library().gate.open();
  settle();
  fixture.library().gate.open();
  settle();
  ASSERT_TRUE(reopened->done);
  EXPECT_FALSE(reopened->failure);
  // The first save holds the edit of A only; the second adds the edit of B made while it ran.
  const auto& lists = fixture.library().savedLists;
  // The lists are indexed below, so both saves must be there first.
  ASSERT_GE(lists.size(), saves + 2);
  EXPECT_EQ(lists[saves].size(), 1U);
  EXPECT_EQ(lists[saves + 1].size(), 2U);
  const auto& calls = fixture.library().calls;
  ASSERT_GE(calls.size(), 5U);
  // A load that finds unsaved edits is followed by a save and another load, until no edit is left
  // over. Here that gives load, save with A, load, save with A and B, load.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
            (std::vector<std::string>{"load", "save", "load", "save", "load"}));
  EXPECT_EQ(fixture.shownText(fixture.a.id), "A during the reload");
  EXPECT_EQ(fixture.shownText(fixture.b.id), "B while saving");
  EXPECT_EQ(storedText(fixture.library(), fixture.b.id), "B while saving");
  EXPECT_TRUE(store.isDatabaseReady());
}

TEST(NoteStoreSyncReload, ABlankNoteNeverSavedStaysAndVanishedNotesLeave) {
  TwoLibraries fixture;
  NoteStore& store = *fixture.store;
  fixture.startReload();
  // The id is made here so that the note can be found among the survivors later.
  const auto blank = freshUuid();
  store.newNote(document::Note{blank, document::SemanticDocument::legacy("", blank), fixture.harness.wallTime,
                               fixture.harness.wallTime},
                false);
  // Meanwhile the sync replaced the library: B is gone, C arrived.
  fixture.library().stored = {fixture.a, fixture.c};
  // B is absent from the new library after having been stored, so it was removed there. The blank
  // note is absent because it was never saved, so it must stay.
  auto reopened = reopen(store, kLibrary);
  settle();
  ASSERT_TRUE(reopened->done);
  EXPECT_FALSE(reopened->failure);
  std::vector<document::Uuid> ids;
  for (const auto& note : store.list().notes()) ids.push_back(note.id);
  std::ranges::sort(ids);
  std::vector<document::Uuid> expected{fixture.a.id, fixture.c.id, blank};
  std::ranges::sort(expected);
  EXPECT_EQ(ids, expected);
}

TEST(NoteStoreSyncReload, ABlankDraftItKeepsStaysADraftUntilTypedInto) {
  // The draft has to be remembered across the drain in one case and recorded while the reload is
  // pending in the other.
  for (const bool beforeTheDrain : {true, false}) {
    SCOPED_TRACE(beforeTheDrain ? "made before the drain" : "made while the reload was pending");
    TwoLibraries fixture;
    NoteStore& store = *fixture.store;
    std::optional<document::Uuid> draft;
    if (beforeTheDrain) draft = store.newNote(textNote(""), false);
    fixture.startReload();
    if (!beforeTheDrain) draft = store.newNote(textNote(""), false);
    auto reopened = reopen(store, kLibrary);
    settle();
    ASSERT_TRUE(reopened->done);
    ASSERT_FALSE(reopened->failure);
    ASSERT_TRUE(testing::listed(store, *draft));
    // Saves and tells whether the list last handed to the library contains the draft.
    const auto handed = [&] {
      store.persistence().save();
      settle();
      return std::ranges::find(fixture.library().savedLists.back(), *draft, &document::Note::id) !=
             fixture.library().savedLists.back().end();
    };
    // The draft is listed but left out of the save, so being on the list does not mean being
    // stored. Typing into it is what makes it a note to save.
    EXPECT_FALSE(handed());
    EXPECT_FALSE(store.persistence().written().persisted().contains(*draft));
    ASSERT_TRUE(store.updateDocument(*draft, testing::textDocument("typed"), std::nullopt));
    EXPECT_TRUE(handed());
    EXPECT_TRUE(store.persistence().written().persisted().contains(*draft));
  }
}

TEST(NoteStoreSyncReload, HeldWorkRunsInOrderAfterTheReloadedLoad) {
  TwoLibraries fixture;
  NoteStore& store = *fixture.store;
  fixture.startReload();
  std::vector<std::string> log;
  // Reads, an edit, a commit and a flush are mixed, so that a change in their order would show.
  testing::enqueueRead(store, log, "first");
  fixture.edit(fixture.b, "B edited");
  store.persistence().commit("Held commit");
  testing::enqueueRead(store, log, "second");
  std::optional<bool> flushed;
  store.flushForTermination("Edits on quit", false, [&](bool ok) { flushed = ok; });
  settle();
  EXPECT_TRUE(log.empty());
  // An empty optional means that no answer has come yet, which is not the same as the answer
  // false.
  EXPECT_FALSE(flushed);

  fixture.library().calls.clear();
  auto reopened = reopen(store, kLibrary);
  settle();
  ASSERT_TRUE(reopened->done);
  EXPECT_FALSE(reopened->failure);
  EXPECT_EQ(log, (std::vector<std::string>{"first:success", "second:success"}));
  EXPECT_EQ(flushed, true);
  const auto& calls = fixture.library().calls;
  const auto position = [&](std::string_view call) { return std::ranges::find(calls, call) - calls.begin(); };
  EXPECT_LT(position("load"), position("commits"));
  EXPECT_LT(position("commits"), position("commit:Held commit"));
  EXPECT_LT(position("commit:Held commit"), position("commit:Edits on quit"));
  // The flush ran last but had nothing left to write, so the held commit is still the head.
  EXPECT_EQ(messages(store).front(), "Held commit");
}

TEST(NoteStoreSyncReload, AFailedReloadIsReopenedByTheNextCheckpointOrFlush) {
  struct Case {
    std::string name;
    // Starts the call; answered() holds once it ended, with whether it reported success.
    std::function<std::function<std::optional<bool>()>(NoteStore&)> call;
  };
  const Case cases[] = {
      {"checkpoint",
       [](NoteStore& store) {
         // The outer optional tells whether the call has ended, the inner one is the checkpoint's
         // own answer, which may be no hash. It is shared because the coroutine writes it after
         // this function has returned.
         auto hash = std::make_shared<std::optional<std::optional<std::string>>>();
         [](NoteStore& store, std::shared_ptr<std::optional<std::optional<std::string>>> out) -> QCoro::Task<void> {
           const std::string message = "Checkpoint before account activation";
           auto result = co_await store.checkpoint(message);
           *out = result;
         }(store, hash);
         return [hash]() -> std::optional<bool> {
           if (!hash->has_value()) return std::nullopt;
           // Having a hash counts as success here.
           return (*hash)->has_value();
         };
       }},
      {"flush",
       [](NoteStore& store) {
         auto flushed = std::make_shared<std::optional<bool>>();
         store.flushForTermination("Edits on quit", true, [flushed](bool ok) { *flushed = ok; });
         return [flushed] { return *flushed; };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoLibraries fixture;
    NoteStore& store = *fixture.store;
    fixture.startReload();
    fixture.library().failNext = "busy";
    fixture.library().failingCall = "load";
    auto failed = reopen(store, kLibrary);
    settle();
    ASSERT_TRUE(refusedAsIncompatible(*failed));
    // The edit comes after the failed reload, so it exists only in memory and the call below has
    // to bring it into the library.
    fixture.edit(fixture.b, "B after the failure");

    // Nothing reopens the file here: the checkpoint or flush has to repeat the load itself before
    // it can write. The set failure was used up by the first attempt.
    const auto answered = c.call(store);
    settle();
    EXPECT_EQ(answered(), true);
    EXPECT_FALSE(store.isReloading());
    EXPECT_TRUE(store.isDatabaseReady());
    EXPECT_EQ(storedText(fixture.library(), fixture.b.id), "B after the failure");
  }
}

TEST(NoteStoreSyncReload, HeldWorkEmptiedWithoutRunningLeavesNobodyWaiting) {
  struct Case {
    std::string name;
    std::function<void(TwoLibraries&)> empty;  // empties the held work without running it
  };
  const Case cases[] = {
      {"a drain without presentation", [](TwoLibraries& fixture) { drain(*fixture.store, false); }},
      {"a reopen of another file", [](TwoLibraries& fixture) { reopen(*fixture.store, kOther); }},
      {"the store going away", [](TwoLibraries& fixture) { fixture.store.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoLibraries fixture;
    NoteStore& store = *fixture.store;
    // C is archived and not on the list, so its restore is not refused at once but waits together
    // with the flush.
    fixture.library().archived = {fixture.c};
    fixture.startReload();
    std::optional<bool> flushed;
    store.flushForTermination("Edits on quit", true, [&](bool ok) { flushed = ok; });
    std::optional<bool> restored;
    store.restore(document::ArchivedNote{fixture.c, {}, {}}, std::nullopt, [&](bool ok) { restored = ok; });
    settle();
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(restored);

    c.empty(fixture);
    settle();
    EXPECT_EQ(flushed, false);
    EXPECT_EQ(restored, false);
    // In the last case the store has been destroyed and the reference to it must not be used, so
    // the pointer is asked first.
    if (fixture.store) {
      EXPECT_TRUE(fixture.store->list().pendingRemoval().empty());
    }
    // The harness owns the fake, so its log can still be read when the store is gone.
    EXPECT_EQ(callsStartingWith(fixture.library(), "commit:Edits on quit"), 0);
  }
}

// Every call to the library failing (a full disk, a lost mount): whatever the store was doing, the
// flush at quit answers false at once instead of waiting for work that will never be let through.
TEST(NoteStoreFlush, WithEveryLibraryCallFailingAFlushAnswersFalse) {
  const auto failEveryCall = [](TwoLibraries& fixture) {
    fixture.library().failNext = "disk full";
    fixture.library().failingCall = "";
    // Keeps the failure in place after the first call, so a repeated attempt fails as well.
    fixture.library().failsEveryTime = true;
  };
  struct Case {
    std::string name;
    bool reloadPending;  // a reload of the open file holds the flush back until the reopen below
    bool reloadFailed;   // that reload failed before the flush
  };
  const Case cases[] = {
      {"an open library", false, false},
      {"a reload pending, then failing", true, false},
      {"a reload that failed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoLibraries fixture;
    NoteStore& store = *fixture.store;
    if (c.reloadPending) fixture.startReload();
    fixture.edit(fixture.b, "B on a failing disk");
    // Comes after startReload, whose checkpoint has to succeed, and after the edit, which gives
    // the flush something it cannot save.
    failEveryCall(fixture);
    if (c.reloadFailed) {
      auto failed = reopen(store, kLibrary);
      settle();
      ASSERT_TRUE(refusedAsIncompatible(*failed));
    }

    std::optional<bool> flushed;
    store.flushForTermination("Edits on quit", true, [&](bool ok) { flushed = ok; });
    settle();
    // Only in this case is the flush still waiting. The reopen then fails, and that failure has to
    // answer the flush, since the held work will not run.
    if (c.reloadPending && !c.reloadFailed) {
      EXPECT_FALSE(flushed);  // held for the reload
      auto failed = reopen(store, kLibrary);
      settle();
      EXPECT_TRUE(refusedAsIncompatible(*failed));
    }
    EXPECT_EQ(flushed, false);
    // The message is dereferenced next, so it must exist.
    ASSERT_TRUE(store.lastError());
    EXPECT_TRUE(store.lastError()->starts_with("Could not save edits before leaving the app: "));
  }
}

TEST(NoteStoreSyncReload, AnArchiveHeldBackAndDroppedGivesItsNotesBack) {
  TwoLibraries fixture;
  NoteStore& store = *fixture.store;
  fixture.startReload();
  store.deleteNotes({fixture.b.id}, AnalyticsArchiveVia::menuBar);
  // The note is hidden at once although the archive itself is held back, so dropping the archive
  // has to clear this mark.
  EXPECT_TRUE(store.list().pendingRemoval().contains(fixture.b.id));
  auto reopened = reopen(store, kOther);
  settle();
  ASSERT_TRUE(reopened->done);
  EXPECT_TRUE(store.list().pendingRemoval().empty());
  // The archive was meant for the first library and was dropped, so neither file may receive it.
  EXPECT_EQ(callsStartingWith(fixture.library(), "archive:"), 0);
  EXPECT_EQ(callsStartingWith(*fixture.other, "archive:"), 0);
}

}  // namespace
}  // namespace pallimer
