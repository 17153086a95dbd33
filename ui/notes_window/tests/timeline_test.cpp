/*
 * Checks the timeline of notes from its spacing rule up to the shown widget. The model tests hand
 * lists to NoteTimelineModel::follow and check the row order, the signals sent and the spoken
 * texts. The view tests build a TimelineHost, which shows a NoteTimelineView, records the actions
 * it calls and writes a keyboard selection back to it, then send clicks and keys and read the
 * selection, scroll position and pane focus. Motion is reduced in the host unless a test turns it
 * on, and work the view puts off is let through with settleWidgets before it is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <unordered_set>

#include "ui/note_views/block_excerpt_layout.h"
#include "ui/notes_window/note_timeline_view.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::noteAt;
using testing::settleWidgets;
using testing::showActive;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

TEST(TimelineCadence, GapsGrowWithTheTimeBetweenNotes) {
  const document::NoteTime newer(std::chrono::seconds(1'700'000'000));
  struct Case {
    std::int64_t gapSeconds;
    double spacing;
    const char* hint;
  };
  // The spacings follow 6 + 20 * ln(1 + hours) / ln(1 + 720), held at 26 from 30 days on: one hour
  // gives 6 + 20 * 0.6931 / 6.5806 = 8.1066. A negative gap counts as none. The hint rounds down
  // to a whole unit, so 90 minutes read as 1 hour and 59 seconds as 0 minutes.
  const std::vector<Case> cases = {
      {0, 6, "About 0 minutes before the next newer note"},
      {59, 6.0494, "About 0 minutes before the next newer note"},
      {kHour, 8.1066, "About 1 hour before the next newer note"},
      {kDay, 15.7829, "About 1 day before the next newer note"},
      {7 * kDay, 21.5909, "About 7 days before the next newer note"},
      {30 * kDay, 26, "About 30 days before the next newer note"},
      {400 * kDay, 26, "About 400 days before the next newer note"},
      {-kHour, 6, "About 0 minutes before the next newer note"},
      {90 * 60, 8.7848, "About 1 hour before the next newer note"},
  };
  for (const auto& c : cases) {
    const Cadence got = cadence(newer, newer - std::chrono::seconds(c.gapSeconds));
    EXPECT_NEAR(got.spacing, c.spacing, 0.001) << c.gapSeconds;
    EXPECT_EQ(got.accessibilityHint, c.hint) << c.gapSeconds;
  }
  // Without a newer note there is no gap to show, so the spacing is 0 and not the minimum of 6.
  EXPECT_EQ(cadence(std::nullopt, newer), (Cadence{0, "Newest note"}));
}

TEST(TimelineOrder, NewestFirstAndEqualTimesByDescendingUpperCaseIdText) {
  NoteTimelineModel model;
  const auto older = noteAt("older", 10, 0x01);
  const auto newest = noteAt("newest", 50, 0x02);
  const auto tiedLow = noteAt("tied low", 30, 0x0a);
  const auto tiedHigh = noteAt("tied high", 30, 0xb0);
  // The list is handed over out of order, so the order of the rows below is the model's own work.
  model.follow({older, tiedLow, newest, tiedHigh});
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.noteAt(0).id, newest.id);
  EXPECT_EQ(model.noteAt(1).id, tiedHigh.id);  // "B0..." sorts after "0A..."
  EXPECT_EQ(model.noteAt(2).id, tiedLow.id);
  EXPECT_EQ(model.noteAt(3).id, older.id);
  // A row's spacing is measured to the row above it. Rows 1 and 2 share a time, so the gap is zero
  // and the minimum of 6 applies.
  EXPECT_NEAR(model.cadenceAt(2).spacing, 6, 1e-9);
  EXPECT_EQ(model.data(model.index(0), Qt::AccessibleDescriptionRole).toString(), "Newest note");
}

TEST(TimelineModel, FollowsTheStoreByIdAndUpdateTime) {
  NoteTimelineModel model;
  auto a = noteAt("a", 1, 1);
  auto b = noteAt("b", 2, 2);
  auto c = noteAt("c", 3, 3);
  model.follow({a, b, c});
  // The spies are attached after the first follow, so they record only what the later lists cause.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

  // An edit: one row, found by id.
  b.document = document::SemanticDocument::legacy("b edited", b.id);
  // The new update time is what tells the model of the edit. It does not reorder the rows: b stays
  // at row 1, between c and a.
  b.updatedAt += std::chrono::seconds(5);
  model.follow({a, b, c});
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(model.noteAt(1).document.plainText(), "b edited");

  // The same update time again: nothing, even with another document.
  b.document = document::SemanticDocument::legacy("unseen", b.id);
  model.follow({a, b, c});
  EXPECT_EQ(changed.size(), 1);

  // An addition and a removal insert and remove one row each, in order.
  const auto d = noteAt("d", 4, 4);
  // This list drops c and adds d, and its order differs from that of the rows. The model must work
  // out the two single-row changes by id, without a reset that would make a view start over.
  model.follow({d, a, b});
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(reset.size(), 0);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.noteAt(0).id, d.id);
  EXPECT_EQ(model.noteAt(2).id, a.id);
  EXPECT_EQ(model.rowOf(c.id), std::nullopt);
}

// Every row shows the note of its id in the latest list, finds its own row again, and the rows stay
// newest first, whatever the change: edits that share the other notes, moves, additions, removals.
TEST(TimelineModel, RowsStayInStepWithTheListThroughEveryChange) {
  // The times run from 0 to 70 in steps of 10, so the note added later at time 25 belongs between
  // two others and not at an end.
  std::vector<document::Note> pool;
  for (int n = 0; n < 8; ++n) pool.push_back(noteAt("note " + std::to_string(n), 10 * n, n + 1));
  // Changes the document alone and leaves the update time as it was.
  const auto edited = [](document::Note note) {
    note.document = document::SemanticDocument::legacy("edited " + note.document.plainText(), note.id);
    return note;
  };
  struct Step {
    std::string name;
    std::function<NoteListSnapshot(const NoteListSnapshot&)> change;
  };
  // Each step changes the list left by the step before. From 8 notes the sizes go 7, 8, 8, 8, 8, 4
  // and back to 8, and the indices in a step refer to the list it receives.
  const std::vector<Step> steps = {
      {"a note from the middle removed", [](const NoteListSnapshot& l) { return l.erasing(3); }},
      {"the newest removed and two added",
       [&](const NoteListSnapshot& l) { return l.erasing(l.size() - 1).inserting(0, pool[3]).inserting(2, noteAt("new", 25, 9)); }},
      {"the same notes in another order", [](const NoteListSnapshot& l) { return l.sortedByCreationDate(); }},
      {"one note replaced, same update time", [&](const NoteListSnapshot& l) { return l.replacing(2, edited(l[2])); }},
      {"one note moved to the end",
       [](const NoteListSnapshot& l) { return l.erasing(0).inserting(l.size() - 1, l[0]); }},
      {"every other note removed",
       [](const NoteListSnapshot& l) {
         std::unordered_set<document::Uuid> gone;
         for (std::size_t i = 0; i < l.size(); i += 2) gone.insert(l[i].id);
         return l.without(gone);
       }},
      {"all of them back", [&](const NoteListSnapshot&) { return NoteListSnapshot(pool); }},
  };
  NoteTimelineModel model;
  NoteListSnapshot list(pool);
  model.follow(list);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    list = step.change(list);
    model.follow(list);
    ASSERT_EQ(model.rowCount(), static_cast<int>(list.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
      const document::Note& shown = model.noteAt(row);
      EXPECT_EQ(model.rowOf(shown.id), row);
      // The position is dereferenced on the next line, so a note missing from the list has to stop
      // the test here.
      ASSERT_TRUE(list.position(shown.id));
      EXPECT_EQ(shown, list[*list.position(shown.id)]);
      if (row > 0) {
        EXPECT_TRUE(newerFirst(model.noteAt(row - 1), shown)) << row;
      }
    }
  }
}

TEST(TimelineModel, SpokenLabels) {
  NoteTimelineModel model;
  auto blank = noteAt(" \n\t ", 1, 1);
  auto text = noteAt("  two\n\nlines  ", 2, 2);
  auto listed = noteAt("x", 3, 3);
  listed.document.containers[0].kind = document::SemanticBlockKind::checkbox;
  listed.document.containers[0].checked = true;
  model.follow({blank, text, listed});
  // Rows run newest first, so the blank note with the earliest time is row 2. Runs of blanks and
  // line feeds are spoken as one space, and a text of nothing else reads as an empty note.
  EXPECT_EQ(model.accessibleText(2), "Empty note");
  EXPECT_EQ(model.accessibleText(1), "two lines");
  EXPECT_EQ(model.accessibleText(0), "Checked. x");
}

// A timeline in a shown window with its actions recorded.
struct TimelineHost {
  // The actions capture this, so a host must stay where it was built and not be copied or moved.
  explicit TimelineHost(std::vector<document::Note> notes, QSize size = {480, 600}) {
    NoteTimelineActions actions;
    actions.onOpen = [this](const document::Uuid& id) { opened.push_back(id); };
    // Writes the selection back as an owner of the view would, so that the next arrow key starts
    // from the new row. Opening only records the id, and tests that need a selection after a click
    // set it themselves.
    actions.writeSelection = [this](const document::Uuid& id) {
      written.push_back(id);
      view->setSelectedNote(id);
    };
    actions.onBackgroundTap = [this] { ++backgroundTaps; };
    actions.onArchive = [this](const document::Uuid& id) { archived.push_back(id); };
    // Reads the field at each call, so a test can name the refused note after the host is built.
    actions.canArchive = [this](const document::Uuid& id) { return id != refusedArchive; };
    view = new NoteTimelineView(paneFocus, std::move(actions));
    window.reset(view);
    view->setReduceMotion(true);
    view->setNotes(std::move(notes));
    view->setSelectedNote(std::nullopt);
    showActive(*view, size);
  }
  // Gives a point in the viewport's coordinates, where the clicks are sent. It goes through
  // cardRect because the card fills only part of its row. The id must be in the model, as the row
  // is dereferenced unchecked.
  QPoint cardCentre(const document::Uuid& id) const {
    const QModelIndex index = view->timelineModel().index(*view->timelineModel().rowOf(id));
    return view->cardDelegate().cardRect(index, view->visualRect(index)).center().toPoint();
  }
  void click(QPoint point) { QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point); }
  void key(Qt::Key key) { QTest::keyClick(view, key); }

  // Declared before the window, so it is destroyed after it: the view is handed this object and
  // must not outlive it.
  PaneFocus paneFocus;
  // Owned by window; this pointer only gives access to the view's own type.
  NoteTimelineView* view;
  std::unique_ptr<QWidget> window;
  std::vector<document::Uuid> opened;
  std::vector<document::Uuid> written;
  std::vector<document::Uuid> archived;
  int backgroundTaps = 0;
  document::Uuid refusedArchive;
};

// The times fall from one note to the next, so a note's index here is also its row.
std::vector<document::Note> threeNotes() {
  return {noteAt("first", 300, 1), noteAt("second", 200, 2), noteAt("third", 100, 3)};
}

TEST(TimelineView, ArrowKeysMoveWithoutWrappingAndRightHandsOverToTheEditor) {
  const auto notes = threeNotes();
  TimelineHost host(notes);
  host.view->setFocus();
  host.key(Qt::Key_Down);  // no selection: nothing
  EXPECT_TRUE(host.written.empty());

  host.view->setSelectedNote(notes[0].id);
  host.key(Qt::Key_Up);  // the first row: nothing
  EXPECT_TRUE(host.written.empty());
  host.key(Qt::Key_Down);
  host.key(Qt::Key_Down);
  host.key(Qt::Key_Down);  // the last row: nothing
  // Three presses wrote two selections: the third came at the last row and did not wrap to the
  // first.
  EXPECT_EQ(host.written, (std::vector<document::Uuid>{notes[1].id, notes[2].id}));
  host.key(Qt::Key_Left);
  EXPECT_EQ(host.written.size(), 2u);
  EXPECT_TRUE(host.opened.empty());  // moving never opens

  host.key(Qt::Key_Right);
  EXPECT_EQ(host.paneFocus.value(), Pane::editor);
  EXPECT_EQ(host.view->selectedNote(), notes[2].id);

  host.view->setSelectedNote(noteAt("hidden", 5, 9).id);  // not shown: nothing
  // The right arrow gave the pane focus to the editor, so the view takes the keyboard back before
  // the next key.
  host.view->setFocus();
  host.key(Qt::Key_Up);
  EXPECT_EQ(host.written.size(), 2u);
}

TEST(TimelineView, CardClicksOpenAndGutterClicksTapTheBackground) {
  const auto notes = threeNotes();
  TimelineHost host(notes);
  host.click(host.cardCentre(notes[1].id));
  EXPECT_EQ(host.opened, std::vector<document::Uuid>{notes[1].id});
  EXPECT_TRUE(host.written.empty());  // the host selects
  EXPECT_EQ(host.paneFocus.value(), Pane::sidebar);
  // The click recorded an opening but left the selection alone, so the test selects the card
  // before clicking it again.
  host.view->setSelectedNote(notes[1].id);
  host.click(host.cardCentre(notes[1].id));  // the selected card opens again
  EXPECT_EQ(host.opened.size(), 2u);
  EXPECT_EQ(host.backgroundTaps, 0);

  const QPoint card = host.cardCentre(notes[0].id);
  // One point on each side of the cards: 10 pixels from the left and right edges at the height of
  // a card, in the space above the first card, and just above the bottom edge.
  for (const QPoint gutter : {QPoint(10, card.y()), QPoint(host.view->viewport()->width() - 10, card.y()),
                              QPoint(card.x(), 30), QPoint(card.x(), host.view->viewport()->height() - 5)}) {
    host.click(gutter);
  }
  EXPECT_EQ(host.backgroundTaps, 4);
  EXPECT_EQ(host.opened.size(), 2u);
}

TEST(TimelineView, CardsAreCentredAtMostFourHundredThirtyWideBelowTheTopSpace) {
  const auto notes = threeNotes();
  // A window this wide leaves room to spare, so the card reaches its greatest width. In a viewport
  // of 800 pixels its left edge would be at (800 - 430) / 2 = 185.
  TimelineHost host(notes, {800, 600});
  const QModelIndex first = host.view->timelineModel().index(0);
  const QRectF card = host.view->cardDelegate().cardRect(first, host.view->visualRect(first));
  EXPECT_DOUBLE_EQ(card.width(), 430);
  EXPECT_DOUBLE_EQ(card.left(), (host.view->viewport()->width() - 430) / 2.0);
  EXPECT_DOUBLE_EQ(card.top(), 68);
}

// The cut budgets lines by the font's bounding box, taller than the lines the card stacks: the card
// still shows no more than five.
TEST(TimelineView, ACardShowsAtMostFiveLinesOfItsNote) {
  const std::string words = [] {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "Words of a note to keep around. ";
    return text;
  }();
  document::Note bullets = noteAt("", 200, 2);
  for (std::uint8_t item = 0; item < 8; ++item) {
    // The item number goes into a different byte of each id, so the ids of blocks and runs never
    // meet, and item + 1 keeps them from being all zero.
    document::Uuid::Bytes container{}, run{};
    container[1] = item + 1;
    run[2] = item + 1;
    bullets.document.containers.push_back(
        {document::Uuid(container), document::SemanticBlockKind::bullet, std::nullopt,
         {{document::Uuid(run), "item " + std::to_string(item), {}}}});
  }
  const std::vector<document::Note> notes = {noteAt(words, 300, 1), bullets, noteAt("short", 100, 3)};
  TimelineHost host(notes);
  const NoteCardDelegate& cards = host.view->cardDelegate();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const QModelIndex index = host.view->timelineModel().index(row);
    const QRectF card = cards.cardRect(index, host.view->visualRect(index));
    // The lines are counted at the width the text really has, the card less its padding on both
    // sides.
    const double textWidth = card.width() - 2 * NoteCardDelegate::kCardPaddingX;
    const AttributedText& text = cards.cardText(index);
    EXPECT_LE(BlockExcerptLayout::lineCount(text, textWidth), NoteCardDelegate::kMaximumLines);
    // The long paragraph and the bullets are cut and end in an ellipsis; the short note in row 2
    // fits and must not.
    EXPECT_EQ(text.text.endsWith(BlockExcerptLayout::kLineEllipsis), row < 2) << text.text.toStdString();
  }
}

// Counts the paints a widget receives.
struct PaintCounter : QObject {
  explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
  // Returning false passes the event on, so the widget still paints while it is watched.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// The settings window changes the face while the timeline is on screen: the cards are cut, laid out
// and painted again in it at once, not at the next selection or resize.
TEST(TimelineView, AChangedFontStyleLaysOutAndPaintsTheCardsAgain) {
  std::string words;
  for (int i = 0; i < 12; ++i) words += "Words of a note to keep around. ";
  const std::vector<document::Note> notes = {noteAt(words, 300, 1), noteAt("short", 200, 2)};
  TimelineHost host(notes);
  const NoteCardDelegate& cards = host.view->cardDelegate();
  PaintCounter counter(*host.view->viewport());

  host.view->setFontStyle(document::NoteFontStyle::serif);
  settleWidgets();

  EXPECT_EQ(cards.fontStyle(), document::NoteFontStyle::serif);
  EXPECT_GT(counter.paints, 0);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const QModelIndex index = host.view->timelineModel().index(row);
    const QSize hint = cards.sizeHint(QStyleOptionViewItem(), index);
    // The row height in the view must match a fresh size hint: heights kept from the old face
    // would leave the cards cut or spaced wrongly.
    EXPECT_EQ(host.view->visualRect(index).height(), hint.height());
  }

  const int paints = counter.paints;
  host.view->setFontStyle(document::NoteFontStyle::serif);  // the same face: nothing to do
  settleWidgets();
  EXPECT_EQ(counter.paints, paints);
}

TEST(TimelineView, ContextMenuCopiesTheLinkAndArchivesWhenAllowed) {
  const auto notes = threeNotes();
  TimelineHost host(notes);
  host.refusedArchive = notes[2].id;
  // Made without a parent, so the caller owns the menu and has to delete it.
  std::unique_ptr<QMenu> menu(host.view->makeContextMenu(notes[0].id, nullptr));
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Copy Note Link");
  EXPECT_EQ(actions[1]->text(), "Archive Note");
  EXPECT_TRUE(actions[1]->isEnabled());
  EXPECT_FALSE(actions[1]->icon().isNull());
  actions[1]->trigger();
  EXPECT_EQ(host.archived, std::vector<document::Uuid>{notes[0].id});
  actions[0]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(document::NoteLink{notes[0].id}.url()));

  std::unique_ptr<QMenu> refused(host.view->makeContextMenu(notes[2].id, nullptr));
  // A note that may not be archived keeps the action in its menu, but disabled.
  EXPECT_FALSE(refused->actions()[1]->isEnabled());
  EXPECT_TRUE(refused->actions()[0]->isEnabled());
}

// The menu key asks for a context menu at a point of the list that names no card: the menu is the
// selected note's, and there is none without a shown selection.
TEST(TimelineView, TheMenuKeyOpensTheSelectedNotesMenu) {
  const auto notes = threeNotes();
  TimelineHost host(notes);
  // Sends the event at the centre of the first card while other notes get selected, so a menu made
  // from the point would archive the wrong note. The menu is found as a child of the view, and
  // null means that none was opened.
  const auto menuKey = [&host, &notes] {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, host.cardCentre(notes[0].id), QCursor::pos());
    QApplication::sendEvent(host.view, &event);
    return host.view->findChild<QMenu*>();
  };
  EXPECT_EQ(menuKey(), nullptr);

  host.view->setSelectedNote(notes[2].id);
  QMenu* menu = menuKey();
  ASSERT_NE(menu, nullptr);
  menu->actions()[1]->trigger();
  EXPECT_EQ(host.archived, std::vector<document::Uuid>{notes[2].id});
  // Deleted so that the last search cannot find this menu and take it for a new one.
  delete menu;

  host.view->setSelectedNote(noteAt("hidden", 5, 9).id);  // not shown: no menu
  EXPECT_EQ(menuKey(), nullptr);
}

// Each note is 10 seconds older than the one before, so indices match rows until a test adds a
// note in between.
std::vector<document::Note> manyNotes(int count) {
  std::vector<document::Note> notes;
  for (int i = 0; i < count; ++i) notes.push_back(noteAt("note " + std::to_string(i), 10'000 - i * 10, 7));
  return notes;
}

// Gives the signed distance in pixels from the middle of the viewport to the middle of the note's
// row, negative when the row is above. Whole-pixel rectangles can put it slightly off zero, so the
// callers allow 1.
double centreOffset(const TimelineHost& host, const document::Uuid& id) {
  const QModelIndex index = host.view->timelineModel().index(*host.view->timelineModel().rowOf(id));
  return host.view->visualRect(index).center().y() - host.view->viewport()->height() / 2.0;
}

TEST(TimelineView, ANewEmptyNoteIsScrolledToTheCentreAndANoteWithTextIsNot) {
  auto notes = manyNotes(60);
  // Its time is 10,000 - 450 - 5 = 9,545, between note 45 at 9,550 and note 46 at 9,540, so it
  // lands far below the first screen and centring it needs a scroll.
  const auto empty = noteAt("", 10'000 - 45 * 10 - 5, 8);
  notes.push_back(empty);
  TimelineHost host(notes);
  host.view->setSelectedNote(notes[50].id);  // with text: no scroll
  settleWidgets();
  EXPECT_EQ(host.view->verticalScrollBar()->value(), 0);

  host.view->setSelectedNote(empty.id);
  EXPECT_EQ(host.view->verticalScrollBar()->value(), 0);  // waits for the next turn
  settleWidgets();
  EXPECT_LE(std::abs(centreOffset(host, empty.id)), 1.0);
}

TEST(TimelineView, ScrollsAnimateUnlessMotionIsReduced) {
  auto notes = manyNotes(60);
  TimelineHost host(notes);
  host.view->setReduceMotion(false);
  host.view->setSelectedNote(notes[0].id);
  host.view->setFocus();
  // Each press selects the next row while earlier scrolls may still be running; the animation has
  // to end at the last target, row 20.
  for (int i = 0; i < 20; ++i) host.key(Qt::Key_Down);
  EXPECT_TRUE(host.view->isScrollAnimating());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !host.view->isScrollAnimating(); }, 2000));
  EXPECT_LE(std::abs(centreOffset(host, notes[20].id)), 1.0);
}

// The page keys scroll a page at a time and Home and End to either end, from wherever the list
// stands; none of them touches the selection.
TEST(TimelineView, PageKeysScrollByAPageAndHomeAndEndToTheEnds) {
  auto notes = manyNotes(60);
  TimelineHost host(notes);
  host.view->setSelectedNote(notes[0].id);
  host.view->setFocus();
  const QScrollBar& bar = *host.view->verticalScrollBar();
  // With more than three pages to scroll, two pages down stay clear of the end and one page up
  // from the end stays clear of the top, so no step is cut short.
  ASSERT_GT(bar.maximum(), 3 * bar.pageStep());
  host.key(Qt::Key_PageDown);
  EXPECT_EQ(bar.value(), bar.pageStep());
  host.key(Qt::Key_PageDown);
  EXPECT_EQ(bar.value(), 2 * bar.pageStep());
  host.key(Qt::Key_End);
  EXPECT_EQ(bar.value(), bar.maximum());
  host.key(Qt::Key_PageUp);
  EXPECT_EQ(bar.value(), bar.maximum() - bar.pageStep());
  host.key(Qt::Key_Home);
  EXPECT_EQ(bar.value(), 0);
  EXPECT_TRUE(host.written.empty());
  EXPECT_EQ(host.view->selectedNote(), notes[0].id);
}

TEST(TimelineView, ANoteLinkOpeningScrollsOnlyTheSelectedNote) {
  auto notes = manyNotes(60);
  TimelineHost host(notes);
  // The second id names the note to scroll to. It is not selected yet, so the opening must leave
  // the list where it is.
  host.view->setNoteLinkOpening(document::NoteLinkOpening{notes[1].id, notes[40].id});  // not selected
  settleWidgets();
  EXPECT_EQ(host.view->verticalScrollBar()->value(), 0);
  // Selecting a note with text does not scroll by itself, so the scroll checked below comes from
  // the opening that follows.
  host.view->setSelectedNote(notes[40].id);
  host.view->setNoteLinkOpening(document::NoteLinkOpening{notes[2].id, notes[40].id});
  settleWidgets();
  EXPECT_LE(std::abs(centreOffset(host, notes[40].id)), 1.0);
}

TEST(TimelineView, TheSelectedCardSpringsInUnlessMotionIsReduced) {
  const auto notes = threeNotes();
  TimelineHost host(notes);
  host.view->setSelectedNote(notes[0].id);
  EXPECT_EQ(host.view->selectionProgress(notes[0].id), 1.0);  // reduced: at once
  host.view->setReduceMotion(false);
  host.view->setSelectedNote(notes[1].id);
  // Read before any event runs, so both cards still stand at their starting values: the new one at
  // 0 and the old one at 1.
  EXPECT_EQ(host.view->selectionProgress(notes[1].id), 0.0);  // on its way in
  EXPECT_EQ(host.view->selectionProgress(notes[0].id), 1.0);  // on its way out
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Both springs must come to rest on exactly 1 and 0, not merely close to them.
        return host.view->selectionProgress(notes[1].id) == 1.0 && host.view->selectionProgress(notes[0].id) == 0.0;
      },
      5000));
}

TEST(TimelineView, FocusFollowsThePaneFocus) {
  const auto notes = threeNotes();
  TimelineHost host(notes);
  // Focus is dropped first, so that setFocus below is a real change that the view gets to hear of.
  host.view->clearFocus();
  host.paneFocus.set(Pane::editor);
  host.view->setFocus();
  settleWidgets();
  EXPECT_EQ(host.paneFocus.value(), Pane::sidebar);  // taking keyboard focus claims the sidebar
  // From here the link runs the other way: the pane focus changes, and the widget has to give up
  // the keyboard focus or take it.
  host.paneFocus.set(std::nullopt);
  settleWidgets();
  EXPECT_FALSE(host.view->hasFocus());
  host.paneFocus.set(Pane::sidebar);
  settleWidgets();
  EXPECT_TRUE(host.view->hasFocus());
}

}  // namespace
}  // namespace pallimer
