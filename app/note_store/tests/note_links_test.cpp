/*
 * Opens note links on a store backed by an in-memory library and checks what follows: the
 * selection, the opening or alert left to show, the search text and the analytics event. The
 * table-driven tests build a fresh library for each case, so nothing left by one link can satisfy
 * the next. One test holds the library's open at a gate instead, to follow a link that arrives
 * before the notes do.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using testing::textNote;

QUrl linkTo(const document::Uuid& id) {
  return QUrl(QString::fromStdString(document::NoteLink{id}.url()));
}

// Members are destroyed in reverse order, so the store goes before the harness whose clock,
// analytics and fakes it was given; harness has to stay declared first.
struct LinkedLibrary {
  Harness harness;
  std::unique_ptr<NoteStore> store;
  document::Note cafe = textNote("Café au lait", 1);
  document::Note tea = textNote("Green tea", 2);
  document::Note archived = textNote("Old", 3);

  LinkedLibrary() {
    harness.fake.library->stored = {cafe, tea};
    harness.fake.library->archived = {archived};
    store = harness.openStore();
  }
  int results(AnalyticsLinkResult result) const {
    return static_cast<int>(std::ranges::count(harness.sink->events, AnalyticsEvent::noteLinkOpened(result)));
  }
};

TEST(NoteStoreNoteLinks, OutcomesOfOpeningALink) {
  struct Case {
    std::string name;
    // A function and not a ready URL, because textNote() gives the notes of each fixture new ids:
    // a link built with the table would name a note of no fixture.
    std::function<QUrl(const LinkedLibrary&)> url;
    OptionalNoteLinkAlert alert;
    AnalyticsLinkResult result;
  };
  // The last two cases carry the id of a live note, so it is the form of the URL alone that gets
  // them refused.
  const std::vector<Case> cases = {
      {"a live note", [](const LinkedLibrary& f) { return linkTo(f.cafe.id); }, std::nullopt, AnalyticsLinkResult::opened},
      {"an archived note", [](const LinkedLibrary& f) { return linkTo(f.archived.id); },
       document::NoteLinkAlert::notFound, AnalyticsLinkResult::notFound},
      {"an unknown note", [](const LinkedLibrary&) { return linkTo(document::Uuid{}); }, document::NoteLinkAlert::notFound,
       AnalyticsLinkResult::notFound},
      {"another scheme", [](const LinkedLibrary& f) { return QUrl("https://note/" + QString::fromStdString(f.cafe.id.lowerText())); },
       document::NoteLinkAlert::notRecognized, AnalyticsLinkResult::notRecognized},
      {"a query after the id", [](const LinkedLibrary& f) { return QUrl(linkTo(f.cafe.id).toString() + "?x=1"); },
       document::NoteLinkAlert::notRecognized, AnalyticsLinkResult::notRecognized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedLibrary fixture;
    fixture.store->links().openNoteLink(c.url(fixture));
    EXPECT_EQ(fixture.store->links().noteLinkAlert(), c.alert);
    EXPECT_EQ(fixture.results(c.result), 1);
    // A link leaves either an opening or an alert, not both and not neither.
    EXPECT_EQ(fixture.store->links().openedNoteLink().has_value(), !c.alert);
    if (!c.alert) {
      EXPECT_EQ(fixture.store->list().selection(), fixture.cafe.id);
      EXPECT_EQ(fixture.store->links().openedNoteLink()->noteID, fixture.cafe.id);
    }
  }
}

TEST(NoteStoreNoteLinks, ALinkOpenedWhileTheLibraryOpensIsFollowedAfterTheLoad) {
  Harness harness;
  const auto note = textNote("linked", 1);
  // The linked note is the older one (second 1 against 5), so selecting it cannot be mistaken for
  // the newest note being selected after a load.
  harness.fake.library->stored = {textNote("newest", 5), note};
  harness.fake.gate.close();
  NoteStore store(harness.environment(),
                  QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("pallimer-fake-library/notes.vaskmere"))), false);
  // Brings the open as far as the closed gate, so the link below meets a store with no notes
  // loaded.
  settle();
  store.links().openNoteLink(linkTo(note.id));
  // The link is kept waiting: no opening yet, and no alert that the note was not found while the
  // list is still empty.
  EXPECT_FALSE(store.links().openedNoteLink());
  EXPECT_FALSE(store.links().noteLinkAlert());
  harness.fake.gate.open();
  settle();
  EXPECT_EQ(store.list().selection(), note.id);
  ASSERT_TRUE(store.links().openedNoteLink());
  EXPECT_EQ(store.links().openedNoteLink()->noteID, note.id);
}

TEST(NoteStoreNoteLinks, TheSearchStaysOnlyWhenTheLinkedNoteMatchesIt) {
  struct Case {
    QString query;
    QString after;
  };
  // "milk" is not in the linked note, so the search is emptied. " CAFE " finds "Café au lait"
  // whatever the case, accent and outer spaces, and stays exactly as typed.
  for (const Case& c : {Case{"  milk \n", ""}, Case{" CAFE ", " CAFE "}, Case{"au LAIT", "au LAIT"}}) {
    SCOPED_TRACE(c.query.toStdString());
    LinkedLibrary fixture;
    fixture.store->list().setQuery(c.query);
    fixture.store->links().openNoteLink(linkTo(fixture.cafe.id));
    EXPECT_EQ(fixture.store->list().query(), c.after);
    EXPECT_EQ(fixture.store->list().selection(), fixture.cafe.id);
  }
}

TEST(NoteStoreNoteLinks, EachFollowingIsNewAndOnlyTheCurrentOneIsConsumed) {
  LinkedLibrary fixture;
  auto& store = *fixture.store;
  store.links().openNoteLink(linkTo(fixture.tea.id));
  const auto first = *store.links().openedNoteLink();
  int selectionChanges = 0;
  QObject::connect(&store.list(), &NotesListModel::selectionChanged, [&] { ++selectionChanges; });
  store.links().openNoteLink(linkTo(fixture.tea.id));  // already selected
  const auto second = *store.links().openedNoteLink();
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(selectionChanges, 0);
  // Both openings are of the tea note, so only the opening's own id tells the outdated one from
  // the current one.
  store.links().consumeOpenedNoteLink(first);
  EXPECT_EQ(store.links().openedNoteLink(), second);
  store.links().consumeOpenedNoteLink(document::NoteLinkOpening{first.id, second.noteID});
  EXPECT_EQ(store.links().openedNoteLink(), second);
  store.links().consumeOpenedNoteLink(second);
  EXPECT_FALSE(store.links().openedNoteLink());
  // An unrecognised link clears an opening still shown.
  store.links().openNoteLink(linkTo(fixture.cafe.id));
  store.links().openNoteLink(QUrl("pallimer://elsewhere"));
  EXPECT_FALSE(store.links().openedNoteLink());
  EXPECT_EQ(store.links().noteLinkAlert(), document::NoteLinkAlert::notRecognized);
}

}  // namespace
}  // namespace pallimer
