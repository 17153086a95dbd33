// The two panes in a split pane under a real X server: a click on a card and typing arrive as real
// events, and screenshots of the window are kept in the build tree to be looked at. Needs Xvfb and
// xdotool; without them the test is skipped.
#include <QProcess>
#include <QScreen>

#include "ui/block_editor/block_text_view.h"
#include "ui/note_views/tests/x_server.h"
#include "ui/notes_window/detail_view.h"
#include "ui/notes_window/sidebar_view.h"
#include "ui/notes_window/split_pane.h"
#include "ui/notes_window/tests/search_field_over_cards.h"
#include "ui/notes_window/tests/window_fixture.h"

namespace pallimer {
namespace {

using testing::noteAt;
using testing::reaches;
using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("notes_window_x11_test"));

void xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

void screenshot(QWidget& window, const QString& name) {
  const QString path = QStringLiteral(PALLIMER_ARTEFACT_DIR) + QLatin1Char('/') + name;
  EXPECT_TRUE(window.screen()->grabWindow(0, 0, 0, 1000, 640).save(path));
}

std::vector<document::Note> someNotes() {
  auto list = noteAt("Groceries", 5 * 86400, 1);
  list.document.containers[0].kind = document::SemanticBlockKind::heading;
  auto item = list.document.containers[0];
  item.id = document::Uuid(document::Uuid::Bytes{0x51});
  item.runs[0].id = document::Uuid(document::Uuid::Bytes{0x52});
  item.runs[0].text = "Oat milk";
  item.kind = document::SemanticBlockKind::checkbox;
  item.checked = false;
  list.document.containers.push_back(item);
  return {list, noteAt("Call the plumber about the kitchen tap before Friday", 5 * 86400 - 3600, 2),
          noteAt("Ideas for the garden: lavender along the fence, a bench under the apple tree, and a small "
                 "pond where the lawn is always wet anyway. Ask the neighbours about their pond liner.",
                 4 * 86400, 3),
          noteAt("Book club: chapter 7", 40 * 86400 - 86400 * 40, 4)};
}

TEST(X11NotesWindow, ClickACardTypeAndLookAtIt) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  testing::StoreFixture fixture(someNotes());
  fixture.store->list().setSelection(std::nullopt);
  SplitPane pane;
  auto* sidebar = new SidebarView(*fixture.store, fixture.paneFocus, {});
  auto* detail = new DetailView(*fixture.store, fixture.paneFocus, fixture.harness.analytics);
  pane.setLeading(sidebar);
  pane.setTrailing(detail);
  pane.setMinimumWidths(360, 360);
  pane.setFraction(0.45);
  pane.resize(960, 600);
  pane.move(20, 20);
  pane.show();
  pane.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));

  NoteTimelineView& timeline = sidebar->timeline();
  const auto target = fixture.store->list().notes()[1].id;
  const QModelIndex index = timeline.timelineModel().index(*timeline.timelineModel().rowOf(target));
  const QPoint card = timeline.cardDelegate().cardRect(index, timeline.visualRect(index)).center().toPoint();
  const QPoint global = timeline.viewport()->mapToGlobal(card);
  xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
  ASSERT_TRUE(reaches([&] { return fixture.store->list().selection(); }, std::optional(target)));

  xdotool({"key", "Right"});
  EXPECT_TRUE(reaches([&] { return fixture.paneFocus.value(); }, Pane::editor));
  xdotool({"key", "ctrl+End"});
  xdotool({"type", "--delay", "30", " today"});
  EXPECT_TRUE(reaches([&] { return fixture.store->list().selectedNote()->document.plainText(); },
                      std::string("Call the plumber about the kitchen tap before Friday today")));
  screenshot(pane, QStringLiteral("notes_window.png"));

  sidebar->searchField().setFocus();
  xdotool({"type", "--delay", "30", "zebra"});
  EXPECT_TRUE(reaches([&] { return sidebar->emptyTitle(); }, QStringLiteral("No Matches")));
  screenshot(pane, QStringLiteral("notes_window_no_matches.png"));
}

// On a real X server, cards scrolled under the search field leave no crisp text on its glass. The
// server shows what the window paints in its own time, so each picture is awaited: the card's crisp
// text with the field hidden, then the field over it.
TEST(X11NotesWindow, CardsScrolledUnderTheSearchFieldAreBlurred) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  testing::StoreFixture fixture(testing::inkyNotes());
  SidebarView sidebar(*fixture.store, fixture.paneFocus, {});
  sidebar.setReduceMotion(true);
  sidebar.resize(600, 500);
  sidebar.move(20, 20);
  sidebar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
  const QRect area = testing::pastPlaceholder(testing::scrollFirstCardUnderSearchField(sidebar));
  QImage shown;
  const auto steepest = [&] {
    shown = sidebar.screen()->grabWindow(sidebar.winId()).toImage();
    return testing::steepestStep(shown, area);
  };
  sidebar.searchBox().hide();
  ASSERT_TRUE(platform::testing::runUntil([&] { return steepest() > 120; })) << "no card text under the field";
  sidebar.searchBox().show();
  platform::testing::runUntil([&] { return steepest() < 12; });
  shown.save(QStringLiteral(PALLIMER_ARTEFACT_DIR "/sidebar_search_over_cards.png"));
  EXPECT_LT(testing::steepestStep(shown, area), 12);
}

}  // namespace
}  // namespace pallimer
