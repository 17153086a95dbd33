// Which notes a save hands the worker and which count as written, as the store keeps them up through
// edits, failed saves, retirements, archives and loads instead of looking at every note: a draft (a
// note no write took yet) is left out while it is blank, a note once handed to a write is in every
// later one, blank or not, and a note counts as written once a write of it held.
#include <gtest/gtest.h>

#include <QDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::FakeLibrary;
using testing::Harness;
using testing::listed;
using testing::settle;
using testing::textDocument;
using testing::textNote;

bool holds(const std::vector<document::Note>& notes, const document::Uuid& id) {
  return std::ranges::find(notes, id, &document::Note::id) != notes.end();
}

// A ready store on a library of two written notes, A selected.
struct Library {
  Harness harness;
  document::Note a = textNote("A", 1);
  document::Note b = textNote("B", 2);
  std::unique_ptr<NoteStore> store;

  Library() {
    harness.fake.library->stored = {a, b};
    store = harness.openStore();
    store->list().setSelection(a.id);
  }
  FakeLibrary& fake() { return *harness.fake.library; }
  document::Uuid draft() { return store->newNote(textNote(""), false); }
  void type(const document::Uuid& id, std::string_view text) {
    ASSERT_TRUE(store->updateDocument(id, textDocument(text), std::nullopt));
  }
  // Saves now and waits for it: the notes the library was handed.
  std::vector<document::Note> save() {
    const std::size_t saves = fake().savedLists.size();
    store->persistence().save();
    settle();
    EXPECT_EQ(fake().savedLists.size(), saves + 1) << "the save did not run";
    return fake().savedLists.empty() ? std::vector<document::Note>{} : fake().savedLists.back();
  }
  bool written(const document::Uuid& id) const { return store->persistence().written().persisted().contains(id); }
};

TEST(NoteStoreWrittenNotes, ASaveHandsOverWhatTheEditsOfANoteMadeOfIt) {
  struct Case {
    std::string name;
    std::function<document::Uuid(Library&)> edit;  // the note looked at
    bool handed;                                    // and whether the next save takes it and it is written
  };
  const std::vector<Case> cases = {
      {"a blank draft", [](Library& l) { return l.draft(); }, false},
      {"a draft typed into",
       [](Library& l) {
         const auto id = l.draft();
         l.type(id, "typed");
         return id;
       },
       true},
      {"a draft typed into and emptied before any save",
       [](Library& l) {
         const auto id = l.draft();
         l.type(id, "typed");
         l.type(id, "");
         return id;
       },
       false},
      {"a draft saved with text, then emptied",
       [](Library& l) {
         const auto id = l.draft();
         l.type(id, "typed");
         l.save();
         l.type(id, "");
         return id;
       },
       true},
      {"a note with text, committed as it is made, then emptied",
       [](Library& l) {
         const auto id = l.store->newNote(textNote("new"), false);
         settle();
         l.type(id, "");
         return id;
       },
       true},
      {"a blank note put into the list from outside",
       [](Library& l) {
         const auto blank = textNote("");
         NoteList notes = l.store->list().notes();
         notes.push_back(blank);
         l.store->list().setNotes(notes);
         return blank.id;
       },
       false},
      {"a written note emptied",
       [](Library& l) {
         l.type(l.b.id, "");
         return l.b.id;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    const document::Uuid id = c.edit(library);
    const auto handed = library.save();
    EXPECT_EQ(holds(handed, id), c.handed);
    EXPECT_EQ(library.written(id), c.handed);
    EXPECT_TRUE(listed(*library.store, id)) << "a draft stays on screen";
    EXPECT_EQ(handed.size(), library.store->list().notes().size() - (c.handed ? 0 : 1)) << "every other note is handed over";
  }
}

TEST(NoteStoreWrittenNotes, AFailedSaveLeavesTheNoteHandedOverButNotWrittenUntilASaveHolds) {
  Library library;
  const auto id = library.draft();
  library.type(id, "typed");
  library.fake().failNext = "disk full";
  library.fake().failingCall = "save";
  library.store->persistence().save();
  settle();
  ASSERT_EQ(library.store->lastError(), "Could not save: disk full");
  EXPECT_FALSE(library.written(id));
  EXPECT_EQ(library.harness.events(AnalyticsEvent::Kind::noteCreated), 0);
  // A note a write took is no draft any more: blank, it may still be archived and is handed over.
  library.type(id, "");
  EXPECT_TRUE(library.store->canArchive(id));
  EXPECT_TRUE(holds(library.save(), id));
  EXPECT_TRUE(library.written(id));
  EXPECT_EQ(library.harness.events(AnalyticsEvent::Kind::noteCreated), 1);
  library.save();
  EXPECT_EQ(library.harness.events(AnalyticsEvent::Kind::noteCreated), 1);
}

TEST(NoteStoreWrittenNotes, ANoteOnItsWayOutIsLeftOutOfSavesAndWrittenAgainWhenRestored) {
  struct Case {
    std::string name;
    std::string heldCall;
    std::function<void(Library&)> remove;  // B leaves the library
  };
  const std::vector<Case> cases = {
      {"a retirement", "retire",
       [](Library& l) {
         l.fake().withHistory.insert(l.b.id);
         l.store->list().setSelection(l.b.id);
         l.type(l.b.id, "");
         l.save();
         l.store->list().setSelection(l.a.id);
       }},
      {"an archive", "archive", [](Library& l) { l.store->deleteNotes({l.b.id}, std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library library;
    NoteStore& store = *library.store;
    library.fake().holdCall = c.heldCall;
    library.fake().gate.close();
    c.remove(library);
    settle();
    ASSERT_TRUE(store.list().pendingRemoval().contains(library.b.id));
    library.type(library.a.id, "A while B leaves");
    store.persistence().save();
    library.fake().gate.open();
    settle();
    ASSERT_FALSE(listed(store, library.b.id));
    EXPECT_FALSE(holds(library.fake().savedLists.back(), library.b.id));
    EXPECT_FALSE(holds(library.fake().stored, library.b.id)) << "a save brought it back";
    library.type(library.a.id, "A once B left");
    EXPECT_EQ(library.save().size(), store.list().notes().size());

    bool restored = false;
    store.restore(document::ArchivedNote{library.fake().archived.back(), {}, {}}, std::nullopt,
                  [&](bool done) { restored = done; });
    settle();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(library.written(library.b.id));
    EXPECT_TRUE(holds(library.save(), library.b.id));
  }
}

TEST(NoteStoreWrittenNotes, NotesTypedWhileTheLibraryOpensAreDraftsUntilWritten) {
  Harness harness;
  const document::Note stored = textNote("stored", 1);
  harness.fake.library->stored = {stored};
  harness.fake.gate.close();
  NoteStore store(harness.environment(), QUrl::fromLocalFile(QDir::temp().filePath("pallimer-fake-library/notes.vaskmere")),
                  false);
  settle();
  const document::Note blank = textNote("", 2);
  const document::Note typed = textNote("typed while opening", 3);
  store.list().setNotes({blank, typed});
  harness.fake.gate.open();
  settle();
  ASSERT_TRUE(store.isDatabaseReady());
  ASSERT_TRUE(listed(store, blank.id));
  store.persistence().save();
  settle();
  const auto& handed = harness.fake.library->savedLists.back();
  EXPECT_TRUE(holds(handed, stored.id));
  EXPECT_TRUE(holds(handed, typed.id));
  EXPECT_FALSE(holds(handed, blank.id));
  EXPECT_TRUE(store.persistence().written().persisted().contains(typed.id));
  EXPECT_FALSE(store.persistence().written().persisted().contains(blank.id));
}

}  // namespace
}  // namespace pallimer
