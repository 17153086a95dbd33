// The store's list is one value that its copies share: a change copies the notes it changes and
// shares every other note with the list before it, and the list finds every note by id afterwards.
#include <gtest/gtest.h>

#include <unordered_map>

#include "app/note_store/fresh_note_id.h"
#include "document/fresh_uuid.h"
#include "app/note_store/note_list_snapshot.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using testing::textDocument;
using testing::textNote;

// Where each note of a list lives, by id.
template <typename Notes>
std::unordered_map<document::Uuid, const document::Note*> noteAddresses(const Notes& notes) {
  // The pointers lead into the given list and are good only while its notes live, so callers keep
  // that list in a variable.
  std::unordered_map<document::Uuid, const document::Note*> found;
  for (const auto& note : notes) found.emplace(note.id, &note);
  return found;
}

// Four stored notes, the newest selected; one more archived.
struct FourNotes {
  // Outlives the store, because members are destroyed in reverse order.
  Harness harness;
  std::unique_ptr<NoteStore> store;
  // The number sets the creation time: A with 1 is the oldest of the four and D with 4 the newest.
  document::Note a = textNote("A", 1);
  document::Note b = textNote("B", 2);
  document::Note c = textNote("C", 3);
  document::Note d = textNote("D", 4);
  document::Note archived = textNote("archived", 0);

  FourNotes() {
    harness.fake.library->stored = {a, b, c, d};
    harness.fake.library->archived = {archived};
    store = harness.openStore();
  }
};

TEST(NoteStoreSharedList, EveryChangeSharesTheNotesItKeepsAndFindsEachNoteByID) {
  struct Case {
    std::string name;
    // Changes the library; the ids of the notes the change made, replaced or took away.
    std::function<std::vector<document::Uuid>(FourNotes&)> change;
  };
  const std::vector<Case> cases = {
      {"an edit",
       [](FourNotes& l) {
         l.store->updateDocument(l.b.id, textDocument("B, edited"), std::nullopt);
         return std::vector{l.b.id};
       }},
      {"a save and its commit",
       [](FourNotes& l) {
         l.store->updateDocument(l.b.id, textDocument("B, edited"), std::nullopt);
         // Goes past the save delay, so the note is saved before the commit and both steps have
         // had the chance to copy its neighbours.
         l.harness.advance(600);
         l.store->persistence().commit("Edit");
         return std::vector{l.b.id};
       }},
      {"an archive",
       [](FourNotes& l) {
         l.store->deleteNotes({l.b.id}, std::nullopt);
         return std::vector{l.b.id};
       }},
      {"a restore",
       [](FourNotes& l) {
         // Adds a fifth note, so all four earlier ones must keep their addresses.
         l.store->restore(document::ArchivedNote{l.archived, {}, {}}, std::nullopt, [](bool) {});
         return std::vector{l.archived.id};
       }},
      {"a retirement",
       [](FourNotes& l) {
         // The four steps build a stored note without text and then leave it, which is what queues
         // the retirement.
         l.store->list().setSelection(l.b.id);
         l.store->updateDocument(l.b.id, textDocument(""), std::nullopt);
         l.harness.advance(600);
         l.store->list().setSelection(l.c.id);
         return std::vector{l.b.id};
       }},
      {"a new note",
       [](FourNotes& l) {
         const auto id = l.store->newNote(textNote("new", 5), false);
         return std::vector{id};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FourNotes library;
    NoteStore& store = *library.store;
    // A copy of the list that stays alive to the end of the round. It keeps the old notes
    // allocated, so a new note cannot land on an old address and pass for a shared one.
    const auto before = store.list().notes();
    const auto was = noteAddresses(before);
    const auto changed = c.change(library);
    settle();

    std::size_t kept = 0;
    for (const auto& note : store.list().notes()) {
      if (std::ranges::find(changed, note.id) != changed.end()) continue;
      ++kept;
      // Compares addresses and not values, since a needless copy would be equal in value. An id
      // that was in neither list makes at() throw, which also fails the test.
      EXPECT_EQ(&note, was.at(note.id)) << note.title() << " was copied";
    }
    // Keeps the loop from passing on an empty list: editing B leaves A, C and D, which is 3, while
    // a restore or a new note leaves all 4.
    EXPECT_GE(kept, 3U);
    for (std::size_t position = 0; position < store.list().notes().size(); ++position) {
      EXPECT_EQ(store.list().index(store.list().notes()[position].id), position) << store.list().notes()[position].title();
    }
    // An id that was taken away must have no index, and one that was changed or added must have
    // one; the list itself says which applies.
    for (const auto& id : changed) EXPECT_EQ(store.list().index(id).has_value(), noteAddresses(store.list().notes()).contains(id));
  }
}

TEST(NoteListSnapshot, EditsShareWhatTheyKeepAndIndexWhatTheyHold) {
  const document::Note a = textNote("a", 4), b = textNote("b", 3), c = textNote("c", 2), d = textNote("d", 1);
  // Keeps the id and both dates of b, so only the text tells them apart.
  const document::Note b2 = {b.id, textDocument("b, edited"), b.createdAt, b.updatedAt};
  const document::Note newest = textNote("newest", 9);
  struct Case {
    std::string name;
    std::function<NoteListSnapshot(const NoteListSnapshot&)> edit;
    std::vector<document::Note> expected;
  };
  // Positions count from 0, so inserting at 4 into four notes appends. The sorted case appends the
  // newest note that way and expects it to move from position 4 to 0.
  const std::vector<Case> cases = {
      {"replacing", [&](const NoteListSnapshot& l) { return l.replacing(1, b2); }, {a, b2, c, d}},
      {"replacing by another id", [&](const NoteListSnapshot& l) { return l.replacing(1, newest); }, {a, newest, c, d}},
      {"inserting first", [&](const NoteListSnapshot& l) { return l.inserting(0, newest); }, {newest, a, b, c, d}},
      {"inserting last", [&](const NoteListSnapshot& l) { return l.inserting(4, newest); }, {a, b, c, d, newest}},
      {"erasing", [&](const NoteListSnapshot& l) { return l.erasing(2); }, {a, b, d}},
      {"without", [&](const NoteListSnapshot& l) { return l.without({a.id, d.id}); }, {b, c}},
      {"sorted", [&](const NoteListSnapshot& l) { return l.inserting(4, newest).sortedByCreationDate(); },
       {newest, a, b, c, d}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const NoteListSnapshot list{a, b, c, d};
    const NoteListSnapshot edited = test.edit(list);
    EXPECT_EQ(edited, test.expected);
    EXPECT_EQ(list, (std::vector<document::Note>{a, b, c, d})) << "the list it came from changed";
    const auto was = noteAddresses(list);
    for (std::size_t position = 0; position < edited.size(); ++position) {
      const document::Note& note = edited[position];
      EXPECT_EQ(edited.position(note.id), position);
      // A note with a known id and equal content must be the same object. b2 has the id of b but
      // other text, so it is exempt.
      if (was.contains(note.id) && note == *was.at(note.id)) {
        EXPECT_EQ(&note, was.at(note.id)) << note.title();
      }
    }
    for (const auto& note : list) {
      // Covers ids that an edit removed: after position 1 is replaced by another id, looking up b
      // must find nothing and not the note now in its place.
      if (!noteAddresses(edited).contains(note.id)) {
        EXPECT_FALSE(edited.position(note.id)) << note.title();
      }
    }
  }
}

TEST(NoteListSnapshot, FindsTheFirstOfARepeatedIDAndNothingForAnUnknownOne) {
  const document::Note first = textNote("first");
  document::Note again = first;
  again.document = textDocument("again");
  std::vector<document::Note> notes;
  // The 100 notes become 102. The first copy goes in at 40 and the second at 70, so note 39 stays
  // at 39, note 40 moves to 41 and note 69 ends at 71.
  for (int n = 0; n < 100; ++n) notes.push_back(textNote("note", n));
  notes.insert(notes.begin() + 40, first);
  notes.insert(notes.begin() + 70, again);
  const NoteListSnapshot list(notes);
  EXPECT_EQ(list.position(first.id), 40U);
  for (std::size_t position = 0; position < list.size(); ++position) {
    // The copy at 70 is left out because its id answers with 40.
    if (list[position].id != first.id) {
      EXPECT_EQ(list.position(list[position].id), position);
    }
  }
  EXPECT_FALSE(list.position(freshUuid()));
  EXPECT_FALSE(NoteListSnapshot().position(first.id));
}

TEST(NoteListSnapshot, AListInOrderSortsToItself) {
  document::Note a = textNote("a", 1);
  document::Note tied = textNote("tied", 1);
  // Both notes have the same creation time, so their order rests on the ids, and these have to be
  // made in a known sequence.
  a.id = freshNoteID();
  tied.id = freshNoteID();  // made later: it goes first
  const NoteListSnapshot list{textNote("b", 2), tied, a};
  // Sorting a list that is already in order gives back the same storage, not an equal copy; the
  // reversed list below needs new storage.
  EXPECT_TRUE(list.sortedByCreationDate().sharesNotesWith(list));
  const NoteListSnapshot unsorted{textNote("a", 1), textNote("b", 2)};
  EXPECT_FALSE(unsorted.sortedByCreationDate().sharesNotesWith(unsorted));
}

}  // namespace
}  // namespace pallimer
