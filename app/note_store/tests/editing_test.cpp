/*
 * Exercises the note store's editing, search, selection and sorting against a harness with a fake
 * library and a clock the test moves by hand. Tests usually place notes with setNotes, act through
 * the store or its list, and read the result back from the list, the fake's saved lists and
 * commits, or the recorded analytics events. Saving is delayed, so a test that counts saves or
 * commits must first advance the clock or settle.
 */
#include <gtest/gtest.h>

#include "app/note_store/fresh_note_id.h"
#include "document/fresh_uuid.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using testing::textDocument;
using testing::textNote;

// Keeps the list's order, so one comparison checks both which notes are there and where they
// stand, and a failure prints readable strings.
std::vector<std::string> texts(const NoteList& notes) {
  std::vector<std::string> result;
  for (const auto& note : notes) result.push_back(note.document.plainText());
  return result;
}

// A refusal has three visible parts, checked for every row: the call returns false, the list stays
// equal, and no further list is saved once time has passed.
TEST(NoteStoreEditing, UpdateDocumentRefusals) {
  struct Case {
    std::string name;
    // Takes the note by reference because a row may change its id or document after the store got
    // the original. In "note absent" the list keeps the old id while the update asks for a new
    // one.
    std::function<void(NoteStore&, document::Note&)> prepare;
    std::function<document::SemanticDocument(const document::Note&)> document;
    // Left empty, the context is no reason to refuse, as accepted updates elsewhere pass
    // std::nullopt. A fresh id matches no editing context and so counts as stale.
    std::optional<document::Uuid> context;
  };
  const auto unchangedText = [](const document::Note& note) { return note.document; };
  const auto newText = [](const document::Note&) { return textDocument("changed"); };
  const Case cases[] = {
      {"restore running", [](NoteStore& store, document::Note&) { store.recovery().setLibraryRecoveryBusy(true); }, newText, {}},
      {"stale context", {}, newText, freshUuid()},
      {"note absent", [](NoteStore&, document::Note& note) { note.id = freshUuid(); }, newText, {}},
      {"pending removal", [](NoteStore& store, document::Note& note) { testing::setPendingRemoval(store, {note.id}); },
       newText, {}},
      {"opaque current", [](NoteStore& store, document::Note& note) {
         // The list has to be set again with the opaque document. Changing the local note alone
         // would leave the store holding editable text, and the update would be accepted.
         note.document = testing::opaqueDocument();
         store.list().setNotes({note});
       }, newText, {}},
      {"opaque new", {}, [](const document::Note&) { return testing::opaqueDocument(); }, {}},
      {"equal after normalising", {}, unchangedText, {}},
  };
  for (const Case& c : cases) {
    // A new store for every row keeps a busy recovery or a pending removal from causing the
    // refusal in the next one.
    Harness harness;
    auto store = harness.openStore();
    document::Note note = textNote("original");
    store->list().setNotes({note});
    harness.advance(1000);
    if (c.prepare) c.prepare(*store, note);
    // Time also passes after prepare, which may set the list again. A save caused by the setup is
    // then already counted and cannot be mistaken for one caused by the update.
    harness.advance(1000);
    const auto before = store->list().notes();
    const int saves = static_cast<int>(harness.fake.library->savedLists.size());
    EXPECT_FALSE(store->updateDocument(note.id, c.document(note), c.context)) << c.name;
    EXPECT_EQ(store->list().notes(), before) << c.name;
    // A save wrongly started by the refused update would come after a delay, so the count means
    // something only once the clock has moved.
    harness.advance(1000);
    EXPECT_EQ(static_cast<int>(harness.fake.library->savedLists.size()), saves) << c.name;
  }
}

// The edited note is the lower of the two and gets a newer updatedAt, yet stays at index 1: an
// edit does not reorder the list.
TEST(NoteStoreEditing, AcceptedUpdateKeepsThePlaceAndStampsTheChange) {
  Harness harness;
  auto store = harness.openStore();
  const auto first = textNote("first", 2);
  const auto second = textNote("second", 1);
  store->list().setNotes({first, second});
  EXPECT_TRUE(store->updateDocument(second.id, textDocument("second, edited"), store->editingContext()));
  EXPECT_EQ(texts(store->list().notes()), (std::vector<std::string>{"first", "second, edited"}));
  EXPECT_GT(store->list().notes()[1].updatedAt, second.updatedAt);
  EXPECT_EQ(store->list().notes()[1].createdAt, second.createdAt);
}

TEST(NoteStoreEditing, BindingRefusesToSwapADocumentThatCannotBeEdited) {
  Harness harness;
  auto store = harness.openStore();
  document::Note opaque = textNote("x");
  opaque.document = testing::opaqueDocument();
  const document::Note plain = textNote("plain");
  store->list().setNotes({opaque, plain});
  settle();

  // Opaque to text is refused here and text to opaque below. Either swap would replace a document
  // with one of the other kind.
  auto opaqueBinding = store->binding(opaque.id);
  document::Note replaced = opaque;
  replaced.document = textDocument("typed over an opaque note");
  opaqueBinding->write(replaced);
  EXPECT_EQ(store->list().notes()[0].document, opaque.document);

  auto plainBinding = store->binding(plain.id);
  document::Note madeOpaque = plain;
  madeOpaque.document = testing::opaqueDocument();
  plainBinding->write(madeOpaque);
  EXPECT_EQ(store->list().notes()[1].document, plain.document);

  document::Note edited = plain;
  edited.document = textDocument("edited through the binding");
  plainBinding->write(edited);
  // The whole note is compared, dates included. Unlike updateDocument, a write through the binding
  // keeps the updatedAt it was given.
  EXPECT_EQ(store->list().notes()[1], edited);
  // A note with an opaque document may still be written back whole (its dates, say).
  document::Note touched = opaque;
  touched.updatedAt += std::chrono::seconds(5);
  opaqueBinding->write(touched);
  EXPECT_EQ(store->list().notes()[0], touched);
}

TEST(NoteStoreEditing, BindingFallsBackAndIgnoresWritesForAnotherNote) {
  Harness harness;
  auto store = harness.openStore();
  const document::Note note = textNote("bound");
  store->list().setNotes({note});
  auto binding = store->binding(note.id);
  document::Note other = textNote("other");
  binding->write(other);
  EXPECT_EQ(store->list().notes(), NoteList{note});
  store->list().setNotes({});
  // The binding outlives its note: with the list empty it still answers with the note it was made
  // for, while asking for a new binding to that id yields none.
  EXPECT_EQ(binding->read(), note);
  EXPECT_FALSE(store->binding(note.id));
}

TEST(NoteStoreSearch, FindsTextWithoutRegardToCaseOrDiacritics) {
  Harness harness;
  auto store = harness.openStore();
  const auto cafe = textNote("Meet at the Café", 3);
  const auto lower = textNote("plain cafe au lait", 2);
  const auto other = textNote("nothing here", 1);
  store->list().setNotes({cafe, lower, other});
  struct Case {
    QString query;
    std::vector<std::string> shown;
  };
  // Folding applies to both sides, so "café" finds "cafe" and the reverse. Outer white space is
  // dropped, which makes "   " the same as no query. Matches keep the order of the list.
  const Case cases[] = {
      {"cafe", {"Meet at the Café", "plain cafe au lait"}},
      {"CAFE", {"Meet at the Café", "plain cafe au lait"}},
      {"  café \n", {"Meet at the Café", "plain cafe au lait"}},
      {"   ", {"Meet at the Café", "plain cafe au lait", "nothing here"}},
      {"", {"Meet at the Café", "plain cafe au lait", "nothing here"}},
      {"lait", {"plain cafe au lait"}},
      {"tea", {}},
  };
  for (const Case& c : cases) {
    store->list().setQuery(c.query);
    EXPECT_EQ(texts(store->list().filteredNotes()), c.shown) << c.query.toStdString();
  }
  // The query stays set from here on, so the changes in the results below come from the removal
  // and the edit alone.
  store->list().setQuery("cafe");
  testing::setPendingRemoval(*store, {cafe.id});
  EXPECT_EQ(texts(store->list().filteredNotes()), std::vector<std::string>{"plain cafe au lait"});
  // The cached folded text follows an edit.
  testing::setPendingRemoval(*store, {});
  ASSERT_TRUE(store->updateDocument(other.id, textDocument("a cafe now"), std::nullopt));
  EXPECT_EQ(texts(store->list().filteredNotes()), (std::vector<std::string>{"Meet at the Café", "plain cafe au lait", "a cafe now"}));
}

// Counts steps from empty to not empty: "c" is one, "ca" continues it, " " after "" is the second
// and "x" the third. A lone space counts here although it filters nothing.
TEST(NoteStoreSearch, RecordsOneSearchEachTimeTheFieldStopsBeingEmpty) {
  Harness harness;
  auto store = harness.openStore();
  for (const char* query : {"c", "ca", "", " ", "", "x"}) store->list().setQuery(query);
  EXPECT_EQ(harness.events(AnalyticsEvent::Kind::searchUsed), 3);
}

TEST(NoteStoreEditing, SelectingFromTheTimelineRecordsAnOpeningEachTime) {
  Harness harness;
  auto store = harness.openStore();
  const auto note = textNote("pick me");
  store->list().setNotes({note});
  int selectionSignals = 0;
  // Connected after setNotes, so a selection change made by filling the list is not counted.
  QObject::connect(&store->list(), &NotesListModel::selectionChanged, [&] { ++selectionSignals; });
  store->list().selectFromTimeline(note.id);
  store->list().selectFromTimeline(note.id);
  // An unknown id adds neither an opening nor a signal. Selecting the same note twice gives two
  // openings but one signal, since the selection changed once.
  store->list().selectFromTimeline(freshUuid());
  EXPECT_EQ(harness.events(AnalyticsEvent::Kind::noteOpened), 2);
  EXPECT_EQ(selectionSignals, 1);
}

TEST(NoteStoreEditing, NewNoteSelectsClearsTheSearchAndCommitsOnlyWithText) {
  Harness harness;
  auto store = harness.openStore();
  store->list().setQuery("something");
  const auto draft = store->newNote(textNote(""), true);
  EXPECT_EQ(store->list().selection(), draft);
  EXPECT_EQ(store->list().query(), "");
  // Gives a commit for the empty draft the chance to happen before the test claims there is none.
  settle();
  EXPECT_TRUE(harness.fake.library->commits.empty());
  EXPECT_FALSE(store->canArchive(draft));  // an empty draft never written
  store->newNote(textNote("with text"), false);
  settle();
  EXPECT_EQ(harness.fake.library->commits.front().message, "New note");
  EXPECT_EQ(harness.events(AnalyticsEvent::Kind::noteCreated), 1);
}

TEST(NoteStoreEditing, ADiscardedDraftComesBackWithItsCreationDate) {
  Harness harness;
  auto store = harness.openStore();
  const document::NoteTime created(std::chrono::seconds(1'500'000'000));
  const auto id = testing::discardDraft(*store, created);
  // Blank text is refused without using up the remembered draft, so the next call can still
  // succeed. After that success the draft is forgotten, and the last call fails.
  EXPECT_FALSE(store->recoverDiscardedDraft(id, textDocument("   ")));
  EXPECT_TRUE(store->recoverDiscardedDraft(id, textDocument("came back")));
  EXPECT_EQ(store->list().notes().front().id, id);
  EXPECT_EQ(store->list().notes().front().createdAt, created);
  EXPECT_EQ(store->list().selection(), std::nullopt);
  EXPECT_FALSE(store->recoverDiscardedDraft(id, textDocument("again")));
}

// Creation times are stored in whole seconds: of notes made within one, the later made (its id
// the larger) comes first, whatever order the list had.
TEST(NoteStoreEditing, SortingByCreationDatePutsTheLaterMadeOfOneSecondFirst) {
  Harness harness;
  auto store = harness.openStore();
  const auto made = [](std::string_view text, int second) {
    document::Note note = textNote(text, second);
    // Replaces the id from textNote, because the order within one second rests on ids that grow in
    // the order they were made.
    note.id = freshNoteID();
    return note;
  };
  // Declarators are initialised from left to right, so the ids rise from a to d. c leads by its
  // time, second 5; the three at second 1 follow by id, largest first: d, b, a.
  const auto a = made("a", 1), b = made("b", 1), c = made("c", 5), d = made("d", 1);
  store->list().setNotes({a, b, c, d});
  store->list().sortByCreationDate();
  EXPECT_EQ(texts(store->list().notes()), (std::vector<std::string>{"c", "d", "b", "a"}));
}

}  // namespace
}  // namespace pallimer
