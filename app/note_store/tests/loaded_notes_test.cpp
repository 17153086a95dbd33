// A library large enough to be made ready apart from the main thread is published exactly as a small
// one is: the same signals in the same order, the same list, selection and retirement, and what the
// user does while the list is being made ready counts as it does while the library opens.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::listed;
using testing::settle;
using testing::textNote;
using testing::waitUntil;

constexpr std::size_t kSmall = 12;
constexpr std::size_t kLarge = kNotesPreparedApart + 12;

QUrl libraryURL(const char* folder) {
  return QUrl::fromLocalFile(QDir::temp().filePath(QString::fromLatin1(folder) + QStringLiteral("/notes.vaskmere")));
}

// count notes with text, created in no order, the newest written blank since, as a library holds them.
std::vector<document::Note> libraryNotes(std::size_t count) {
  constexpr std::size_t kStride = 7919;  // a prime: each note gets a creation second of its own
  std::vector<document::Note> notes;
  for (std::size_t i = 0; i < count; ++i) {
    const document::Uuid id = freshUuid();
    const document::NoteTime created(std::chrono::seconds(1'600'000'000 + (i * kStride) % count));
    const std::string text = "note " + std::to_string(i);
    notes.push_back(document::Note{id, document::SemanticDocument::legacy(text, id), created, created});
  }
  const auto newest = std::ranges::max_element(notes, {}, &document::Note::createdAt);
  newest->document = document::SemanticDocument::legacy("", newest->id);
  return notes;
}

std::vector<document::Uuid> newestFirst(std::vector<document::Note> notes) {
  std::ranges::sort(notes, std::ranges::greater{}, &document::Note::createdAt);
  std::vector<document::Uuid> ids;
  for (const auto& note : notes) ids.push_back(note.id);
  return ids;
}

std::vector<document::Uuid> idsShown(const NoteStore& store) {
  std::vector<document::Uuid> ids;
  for (const auto& note : store.list().notes()) ids.push_back(note.id);
  return ids;
}

struct Published {
  std::vector<std::string> emitted;
  std::vector<document::Uuid> shown;
  std::optional<document::Uuid> selection;
  std::vector<document::Uuid> expectedShown;
  std::optional<document::Uuid> expectedSelection;
  int retirements = 0;
  bool everyLoadedNoteWritten = false;
};

Published publish(std::size_t count) {
  Harness harness;
  std::vector<document::Note> notes = libraryNotes(count);
  harness.fake.library->stored = notes;
  const auto blank = std::ranges::max_element(notes, {}, &document::Note::createdAt)->id;
  Published published;
  {
    NoteStore store(harness.environment(), libraryURL("pallimer-loaded-notes"), false);
    const auto record = [&published](const char* name) {
      return [&published, name] { published.emitted.push_back(name); };
    };
    for (auto [signal, name] : std::initializer_list<std::pair<void (NotesListModel::*)(), const char*>>{
             {&NotesListModel::notesChanged, "notes"},
             {&NotesListModel::selectionChanged, "selection"},
             {&NotesListModel::pendingRemovalChanged, "removal"}}) {
      QObject::connect(&store.list(), signal, &store, record(name));
    }
    for (auto [signal, name] : std::initializer_list<std::pair<void (NoteStore::*)(), const char*>>{
             {&NoteStore::isDatabaseReadyChanged, "ready"},
             {&NoteStore::commitsChanged, "commits"},
             {&NoteStore::archiveRevisionChanged, "archive"},
             {&NoteStore::lastErrorChanged, "error"}}) {
      QObject::connect(&store, signal, &store, record(name));
    }
    // Ready, and the blank note retired.
    EXPECT_TRUE(waitUntil([&] { return store.isDatabaseReady() && !listed(store, blank) && store.list().pendingRemoval().empty(); }));
    settle();
    published.shown = idsShown(store);
    published.selection = store.list().selection();
    const NoteIDSet& written = store.persistence().written().persisted();
    published.everyLoadedNoteWritten = std::ranges::all_of(
        notes, [&](const document::Note& note) { return note.id == blank || written.contains(note.id); });
  }
  published.retirements = testing::callsStartingWith(*harness.fake.library, "retire:Retire empty notes");
  std::erase_if(notes, [&](const document::Note& note) { return note.id == blank; });
  published.expectedShown = newestFirst(notes);
  published.expectedSelection = published.expectedShown.front();
  return published;
}

TEST(NoteStoreLoadedNotes, ALargeLibraryIsPublishedAsASmallOneIs) {
  const Published small = publish(kSmall);
  const Published large = publish(kLarge);
  for (const auto* published : {&small, &large}) {
    SCOPED_TRACE(published->shown.size());
    EXPECT_EQ(published->shown, published->expectedShown);
    EXPECT_EQ(published->selection, published->expectedSelection);
    EXPECT_EQ(published->retirements, 1);
    EXPECT_TRUE(published->everyLoadedNoteWritten);
  }
  EXPECT_EQ(large.emitted, small.emitted);
}

// What happens between the library's read and the list being published: the read is held, then let
// go, and the step runs while a large list is being made ready (for a small one, right after it).
TEST(NoteStoreLoadedNotes, WhatHappensWhileTheListIsMadeReadyCountsAsDuringTheOpen) {
  struct Case {
    std::string name;
    std::size_t count;
  };
  for (const Case& c : {Case{"small", kSmall}, Case{"large", kLarge}}) {
    SCOPED_TRACE(c.name);
    {
      // A note typed meanwhile is kept beside the loaded ones and selected, and it is saved.
      Harness harness;
      const std::vector<document::Note> loaded = libraryNotes(c.count);
      harness.fake.library->stored = loaded;
      harness.fake.library->holdCall = "load";
      harness.fake.library->gate.close();
      NoteStore store(harness.environment(), libraryURL("pallimer-loaded-notes"), false);
      settle();
      harness.fake.library->gate.open();
      const auto typed = store.newNote(textNote("typed meanwhile", 200), true);
      ASSERT_TRUE(waitUntil([&] { return store.isDatabaseReady(); }));
      harness.advance(600);
      EXPECT_TRUE(std::ranges::all_of(loaded, [&](const document::Note& note) {
        return note.isContentEmpty() || listed(store, note.id);
      }));
      EXPECT_TRUE(listed(store, typed));
      EXPECT_EQ(store.list().selection(), typed);
      EXPECT_TRUE(std::ranges::any_of(harness.fake.library->stored,
                                      [&](const document::Note& note) { return note.id == typed; }));
    }
    {
      // A library opened in its place meanwhile is the one shown; the first one's list is dropped.
      Harness harness;
      harness.fake.library->stored = libraryNotes(c.count);
      harness.fake.library->holdCall = "load";
      harness.fake.library->gate.close();
      const auto other = std::make_shared<testing::FakeLibrary>();
      const auto otherNote = textNote("in the other library", 5);
      other->stored = {otherNote};
      harness.fake.libraries[libraryURL("pallimer-loaded-other").toLocalFile().toStdString()] = other;
      NoteStore store(harness.environment(), libraryURL("pallimer-loaded-notes"), false);
      settle();
      harness.fake.library->gate.open();
      store.openDatabase(libraryURL("pallimer-loaded-other"));
      ASSERT_TRUE(waitUntil([&] { return store.isDatabaseReady(); }));
      settle();
      EXPECT_EQ(idsShown(store), std::vector<document::Uuid>{otherNote.id});
    }
    {
      // A store gone meanwhile leaves nothing behind to touch it.
      Harness harness;
      harness.fake.library->stored = libraryNotes(c.count);
      harness.fake.library->holdCall = "load";
      harness.fake.library->gate.close();
      auto store = std::make_unique<NoteStore>(harness.environment(), libraryURL("pallimer-loaded-notes"), false);
      settle();
      harness.fake.library->gate.open();
      store.reset();
      // The load lets go of the library once it came back to no store.
      EXPECT_TRUE(waitUntil([&] { return harness.fake.library.use_count() == 1; }));
    }
  }
}

}  // namespace
}  // namespace pallimer
