// The application in this process on the offscreen platform, on a real library in private XDG
// folders: the first window, pane state kept across a restart, the menus' enabled states, archiving
// from a card, note links, the floating controls, nothing taking input before the load, and where
// the settings window opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/note_database/tests/library_fixture.h"
#include "platform/testing/run_until.h"
#include "ui/app/cancelled_work.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/tests/app_folders.h"
#include "ui/block_editor/block_format_menu.h"
#include "ui/block_editor/block_text_view.h"

namespace pallimer {
namespace {

using platform::testing::runUntil;
using testing::AppFolders;

class NotesWindowTest : public ::testing::Test {
 protected:
  // As main's last step: the waits cancelled in the teardown end before the next test.
  ~NotesWindowTest() override {
    app_.reset();
    finishCancelledWork();
  }

  void start() {
    app_ = std::make_unique<PallimerApp>(QStringList{"pallimer"}, folders_.folders());
    app_->openNotesWindow();
    QApplication::setActiveWindow(window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    ASSERT_TRUE(runUntil([&] { return app_->store().isDatabaseReady(); }));
    QCoreApplication::processEvents();
  }
  void restart() {
    app_.reset();
    finishCancelledWork();
    start();
  }
  // For each row of a table: the first starts the application, the next ones restart it.
  void startOrRestart() {
    if (app_) {
      restart();
    } else {
      start();
    }
  }
  void settle() { runUntil([] { return false; }, std::chrono::milliseconds(50)); }

  NotesWindow* window() const { return app_->notesWindow(); }
  ContentView& content() const { return window()->content(); }
  PaneDefaults panes() const { return PaneDefaults(app_->defaults()); }
  MenuCommands& menus() const { return app_->menus(); }
  // As from the opened Edit menu, whose items take their state as it opens.
  void chooseEditItem(const QString& title) const {
    menus().refresh();
    for (QAction* action : menus().editActions()) {
      if (action->text() == title) action->trigger();
    }
  }

  AppFolders folders_;
  std::unique_ptr<PallimerApp> app_;
};

TEST_F(NotesWindowTest, AFirstLaunchShowsBothPanesTheDividerInTheMiddleAndTheWelcomeNote) {
  start();
  EXPECT_EQ(window()->windowTitle(), QStringLiteral("Pallimer"));
  EXPECT_EQ(window()->size(), NotesWindow::kDefaultSize);
  EXPECT_EQ(content().minimumWidth(), 723);
  EXPECT_EQ(content().minimumHeight(), 400);
  EXPECT_TRUE(content().sidebar().isVisible());
  EXPECT_TRUE(content().detail().isVisible());
  EXPECT_EQ(content().splitPane().fraction(), 0.5);
  ASSERT_EQ(app_->store().list().notes().size(), 1u);
  EXPECT_EQ(app_->store().list().notes().front().document.plainText(), "Welcome to Pallimer");
  EXPECT_EQ(content().sidebar().timeline().model()->rowCount(), 1);
}

TEST_F(NotesWindowTest, ACollapsedPaneAndADraggedFractionSurviveARestart) {
  start();
  PaneDivider& divider = content().splitPane().divider();
  const QPoint middle = divider.rect().center();
  QTest::mousePress(&divider, Qt::LeftButton, {}, middle);
  QTest::mouseMove(&divider, middle + QPoint(20, 0));
  QTest::mouseMove(&divider, middle + QPoint(120, 0));
  QTest::mouseRelease(&divider, Qt::LeftButton, {}, middle + QPoint(120, 0));
  const double dragged = content().splitPane().fraction();
  EXPECT_GT(dragged, 0.55);
  content().floatingControls().notesToggle().click();
  EXPECT_TRUE(panes().sidebarCollapsed());
  EXPECT_EQ(content().minimumWidth(), 360);

  restart();
  EXPECT_EQ(content().splitPane().fraction(), dragged);
  EXPECT_TRUE(panes().sidebarCollapsed());
  EXPECT_FALSE(content().sidebar().isVisibleTo(window()) && content().sidebar().width() > 0);
  EXPECT_EQ(FloatingControls::symbolOf(content().floatingControls().notesToggle()), QStringLiteral("chevron.left"));
}

TEST_F(NotesWindowTest, HideEditorThenNewNoteShowsTheEditorWithANewEmptyNoteSelectedAndFocused) {
  start();
  QTest::keyClick(window(), Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(panes().editorCollapsed());
  EXPECT_FALSE(app_->store().list().selection());
  settle();
  EXPECT_EQ(QApplication::focusWidget(), nullptr);  // nothing takes the keys of the hidden editor
  EXPECT_FALSE(menus().toggleNotes().isEnabled());  // never both panes hidden

  QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(panes().editorCollapsed());
  ASSERT_TRUE(app_->store().list().selectedNote());
  EXPECT_TRUE(app_->store().list().selectedNote()->document.isContentEmpty());
  EXPECT_EQ(app_->store().list().notes().size(), 2u);
  EXPECT_EQ(content().paneFocus().value(), Pane::editor);
  EXPECT_TRUE(runUntil([&] { return qobject_cast<BlockTextView*>(QApplication::focusWidget()) != nullptr; }));
}

TEST_F(NotesWindowTest, MenuItemsFollowPanesSelectionAndArchive) {
  start();
  menus().refresh();
  EXPECT_TRUE(menus().copyNoteLink().isEnabled());
  EXPECT_TRUE(menus().toggleNotes().isEnabled());
  EXPECT_EQ(menus().toggleNotes().text(), QStringLiteral("Hide Notes"));

  app_->store().list().setSelection(std::nullopt);
  EXPECT_FALSE(menus().copyNoteLink().isEnabled());

  panes().setSidebarCollapsed(true);
  EXPECT_EQ(menus().toggleNotes().text(), QStringLiteral("Show Notes"));
  EXPECT_FALSE(menus().toggleEditor().isEnabled());
  panes().setSidebarCollapsed(false);

  app_->store().list().selectFromTimeline(app_->store().list().notes().front().id);
  content().floatingControls().archiveButton().click();
  ASSERT_TRUE(content().archive().isArchive());
  EXPECT_TRUE(content().archiveList().isVisible());
  EXPECT_FALSE(content().floatingControls().shareButton().isVisibleTo(window()));
  menus().refresh();
  EXPECT_FALSE(menus().copyNoteLink().isEnabled());
  content().floatingControls().archiveButton().click();
  EXPECT_FALSE(content().archive().isArchive());
  EXPECT_TRUE(content().sidebar().isVisible());
}

// The Edit items act on what the focused widget owns: the note list owns none of them, so nothing is
// called on it (no "No such method" from Qt's meta-object system), and the search field answers
// with its own history.
TEST_F(NotesWindowTest, EditItemsActOnlyOnWhatTheFocusedWidgetOwns) {
  start();
  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
    messages.append(message);
  });
  const std::vector<document::Note> notes = app_->store().list().notes();
  QListView& timeline = content().sidebar().timeline();
  timeline.setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == &timeline; }));
  for (QAction* action : menus().editActions()) action->trigger();
  EXPECT_EQ(app_->store().list().notes(), notes);

  QLineEdit& search = content().sidebar().searchField();
  search.setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == &search; }));
  QTest::keyClicks(&search, QStringLiteral("ab"));
  chooseEditItem(QStringLiteral("Select All"));
  EXPECT_EQ(search.selectedText(), QStringLiteral("ab"));
  chooseEditItem(QStringLiteral("Cut"));
  EXPECT_EQ(search.text(), QString());
  chooseEditItem(QStringLiteral("Undo"));
  EXPECT_EQ(search.text(), QStringLiteral("ab"));
  chooseEditItem(QStringLiteral("Redo"));
  EXPECT_EQ(search.text(), QString());
  qInstallMessageHandler(previous);
  EXPECT_TRUE(messages.filter(QStringLiteral("No such method")).isEmpty()) << messages.join('\n').toStdString();
}

// The Edit items are enabled exactly when the focused widget can carry them out: none for the note
// list; in the search field and the editor, Undo once something was typed, Cut and Copy with a
// selection, Paste with text to paste.
TEST_F(NotesWindowTest, EditItemsAreEnabledWhenTheFocusedWidgetCanActNow) {
  start();
  const auto enabledItems = [&] {
    menus().refresh();
    QStringList enabled;
    for (const QAction* action : menus().editActions()) {
      if (action->isEnabled()) enabled << action->text();
    }
    return enabled;
  };
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  QListView& timeline = content().sidebar().timeline();
  timeline.setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == &timeline; }));
  EXPECT_EQ(enabledItems(), QStringList());

  QLineEdit& search = content().sidebar().searchField();
  search.setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == &search; }));
  EXPECT_EQ(enabledItems(), (QStringList{"Paste", "Select All"}));
  QTest::keyClicks(&search, QStringLiteral("ab"));
  search.selectAll();
  EXPECT_EQ(enabledItems(), (QStringList{"Undo", "Cut", "Copy", "Paste", "Select All"}));
  search.clear();

  QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
  settle();
  auto* text = qobject_cast<BlockTextView*>(QApplication::focusWidget());
  ASSERT_NE(text, nullptr);
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(enabledItems(), QStringList{"Select All"});
  QTest::keyClicks(text, QStringLiteral("xy"));
  settle();
  EXPECT_EQ(enabledItems(), (QStringList{"Undo", "Select All"}));
  QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(enabledItems(), (QStringList{"Redo", "Select All"}));

  // Opened from the keyboard, the menu bar takes the focus while the menu shows.
  menus().editActions().front()->setEnabled(true);
  QTest::keyClick(window(), Qt::Key_E, Qt::AltModifier);
  ASSERT_TRUE(runUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  EXPECT_FALSE(menus().editActions().front()->isEnabled());
  EXPECT_TRUE(menus().editActions()[1]->isEnabled());
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
}

// Leaving the archive brings the notes mode's right pane back as it was: the editor of the note
// selected before, its status bar, on top of the pane and taking what is typed.
TEST_F(NotesWindowTest, LeavingTheArchiveBringsTheEditorBackAsItWas) {
  start();
  const document::Uuid welcome = app_->store().list().notes().front().id;
  app_->store().list().selectFromTimeline(welcome);
  settle();
  ASSERT_NE(content().detail().editor(), nullptr);
  ASSERT_NE(content().detail().editor()->statusBar(), nullptr);
  const QRect pane = content().detail().geometry();

  content().floatingControls().archiveButton().click();
  ASSERT_TRUE(content().archive().isArchive());
  settle();
  ASSERT_TRUE(content().archivePreview().isVisible());
  content().floatingControls().archiveButton().click();
  settle();

  EXPECT_FALSE(content().archive().isArchive());
  EXPECT_FALSE(content().archivePreview().isVisible());
  ASSERT_TRUE(content().detail().isVisible());
  EXPECT_EQ(content().detail().geometry(), pane);
  EXPECT_EQ(app_->store().list().selection(), welcome);
  NoteEditor* editor = content().detail().editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_NE(editor->statusBar(), nullptr);
  QWidget* shown = content().splitPane().childAt(pane.center());
  EXPECT_TRUE(shown && content().detail().isAncestorOf(shown)) << (shown ? shown->metaObject()->className() : "nothing");

  auto* text = editor->findChild<BlockTextView*>();
  ASSERT_NE(text, nullptr);
  text->setFocus();
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == text; }));
  QTest::keyClicks(text, QStringLiteral("x"));
  ASSERT_TRUE(app_->store().list().selectedNote());
  EXPECT_NE(app_->store().list().selectedNote()->document.plainText().find('x'), std::string::npos);
}

// The archive preview's text can be selected and copied: the copy key and Edit's "Copy" take the
// selection of the focused preview.
TEST_F(NotesWindowTest, CopyTakesTheSelectionOfTheArchivePreview) {
  start();
  const document::Uuid welcome = app_->store().list().notes().front().id;
  app_->store().list().selectFromTimeline(welcome);
  menus().archiveNote().trigger();
  ASSERT_TRUE(runUntil([&] { return app_->store().list().notes().empty() && app_->store().list().pendingRemoval().empty(); }));
  content().floatingControls().archiveButton().click();
  ASSERT_TRUE(runUntil([&] { return content().archive().entries().size() == 1; }));
  content().archive().setSelection(welcome);
  settle();
  QLabel& body = content().archivePreview().body();
  ASSERT_EQ(body.text(), QStringLiteral("Welcome to Pallimer"));
  for (const bool fromMenu : {false, true}) {
    SCOPED_TRACE(fromMenu ? "Edit menu" : "copy key");
    QGuiApplication::clipboard()->clear();
    body.setFocus();
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == &body; }));
    body.setSelection(0, 7);
    if (fromMenu) {
      chooseEditItem(QStringLiteral("Copy"));
    } else {
      QTest::keyClick(&body, Qt::Key_C, Qt::ControlModifier);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Welcome"));
  }
}

TEST_F(NotesWindowTest, TheArchiveButtonTakesClicksOnlyOnItsSymbol) {
  start();
  QToolButton& archive = content().floatingControls().archiveButton();
  QTest::mouseClick(&archive, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_FALSE(content().archive().isArchive());
  QTest::mouseClick(&archive, Qt::LeftButton, {}, archive.rect().center());
  EXPECT_TRUE(content().archive().isArchive());

  QToolButton& newNote = content().floatingControls().newNoteButton();
  QTest::mouseClick(&newNote, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_FALSE(content().archive().isArchive());  // New Note leaves the archive
}

TEST_F(NotesWindowTest, ACardsArchiveNoteRemovesItAndCommits) {
  start();
  app_->store().list().setSelection(std::nullopt);
  const document::Uuid welcome = app_->store().list().notes().front().id;
  ASSERT_TRUE(runUntil([&] { return app_->store().canArchive(welcome); }));
  content().archive().archive(welcome, AnalyticsArchiveVia::contextMenu);
  ASSERT_TRUE(runUntil([&] { return app_->store().list().notes().empty() && app_->store().list().pendingRemoval().empty(); }));
  EXPECT_EQ(content().sidebar().emptyTitle(), QStringLiteral("No Notes"));
  app_.reset();
  const auto head = testing::querySQL(folders_.library().toStdString(), "SELECT message FROM vask_log LIMIT 1");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head.front().front(), "Archive “Welcome to Pallimer”");
}

TEST_F(NotesWindowTest, ALinkToANoteWhileTheArchiveShowsLeavesTheArchiveAndFocusesTheEditor) {
  start();
  const document::Uuid welcome = app_->store().list().notes().front().id;
  content().floatingControls().archiveButton().click();
  ASSERT_TRUE(content().archive().isArchive());
  app_->store().links().openNoteLink(QUrl(QStringLiteral("pallimer://note/") + QString::fromStdString(welcome.upperText())));
  ASSERT_TRUE(runUntil([&] { return !app_->store().links().openedNoteLink(); }));
  settle();  // a blur that would take the focus back comes a turn later
  EXPECT_FALSE(content().archive().isArchive());
  EXPECT_EQ(app_->store().list().selection(), welcome);
  EXPECT_FALSE(panes().editorCollapsed());
  EXPECT_EQ(content().paneFocus().value(), Pane::editor);
}

TEST_F(NotesWindowTest, FloatingControlsFollowTheCollapseFlags) {
  start();
  struct Case {
    bool sidebarCollapsed, editorCollapsed;
    bool notesToggleShows;
    QString notesSymbol, notesTip;
    bool editorToggleShows;
    QString editorSymbol, editorTip;
  };
  const Case cases[] = {
      {false, false, true, "chevron.right", "Hide notes (Ctrl+Alt+1)", true, "chevron.left", "Hide the editor (Ctrl+Alt+2)"},
      {true, false, true, "chevron.left", "Show notes (Ctrl+Alt+1)", false, {}, {}},
      {false, true, false, {}, {}, true, "chevron.right", "Show the editor (Ctrl+Alt+2)"},
      {true, true, false, {}, {}, false, {}, {}},
  };
  FloatingControls& controls = content().floatingControls();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sidebarCollapsed << c.editorCollapsed);
    panes().setSidebarCollapsed(c.sidebarCollapsed);
    panes().setEditorCollapsed(c.editorCollapsed);
    EXPECT_EQ(controls.notesToggle().isVisibleTo(window()), c.notesToggleShows);
    if (c.notesToggleShows) {
      EXPECT_EQ(FloatingControls::symbolOf(controls.notesToggle()), c.notesSymbol);
      EXPECT_EQ(controls.notesToggle().toolTip(), c.notesTip);
    }
    EXPECT_EQ(controls.editorToggle().isVisibleTo(window()), c.editorToggleShows);
    if (c.editorToggleShows) {
      EXPECT_EQ(FloatingControls::symbolOf(controls.editorToggle()), c.editorSymbol);
      EXPECT_EQ(controls.editorToggle().toolTip(), c.editorTip);
    }
    EXPECT_TRUE(controls.newNoteButton().isVisibleTo(window()));
    EXPECT_TRUE(controls.archiveButton().isVisibleTo(window()));
    EXPECT_EQ(controls.newNoteButton().toolTip(), QStringLiteral("New note (Ctrl+N)"));
  }
}

TEST_F(NotesWindowTest, LeavingTheApplicationCommitsOnceAndMovingBetweenItsWindowsNothing) {
  start();
  NoteStore& store = app_->store();
  const document::Uuid welcome = store.list().notes().front().id;
  const auto edit = [&](const std::string& text) {
    ASSERT_TRUE(store.updateDocument(welcome, document::SemanticDocument::legacy(text, welcome), std::nullopt));
  };
  const auto messages = [&] {
    std::vector<std::string> list;
    for (const auto& commit : store.commits()) list.push_back(commit.message);
    return list;
  };
  const auto before = messages();

  // Focus moving to another window of the application: back within the settling time.
  edit("Welcome to Pallimer, edited");
  app_->activity().follow(Qt::ApplicationInactive);
  app_->activity().follow(Qt::ApplicationActive);
  runUntil([] { return false; }, ApplicationActivity::kSettleDelay * 2);
  EXPECT_EQ(messages(), before);

  app_->activity().follow(Qt::ApplicationInactive);
  ASSERT_TRUE(runUntil([&] { return messages().size() == before.size() + 1; }));
  EXPECT_EQ(messages().front(), "Edits on leaving the app");
  runUntil([] { return false; }, ApplicationActivity::kSettleDelay * 2);
  EXPECT_EQ(messages().size(), before.size() + 1);
}

// Keys typed while the main thread is busy reach the application together with the "New Note"
// before them, with no turn of the event loop between: each goes to the widget that has the focus
// when it is delivered, so the new note's editor must have it as soon as the command ends.
TEST_F(NotesWindowTest, KeysQueuedBehindNewNoteGoIntoTheNewNote) {
  for (const bool fromEditor : {false, true}) {
    SCOPED_TRACE(fromEditor ? "the editor had the focus" : "the timeline had the focus");
    startOrRestart();
    if (fromEditor) {
      QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
      settle();
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("first"));
      settle();
    } else {
      content().paneFocus().set(Pane::sidebar);
      settle();
    }
    const QWidget* before = QApplication::focusWidget();
    ASSERT_NE(before, nullptr);

    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    for (const QChar key : QStringLiteral("queued")) {
      QWidget* target = QApplication::focusWidget();
      ASSERT_NE(target, nullptr);
      QTest::keyClick(target, key.toLatin1());
    }
    settle();
    ASSERT_TRUE(app_->store().list().selectedNote());
    EXPECT_EQ(app_->store().list().selectedNote()->document.plainText(), "queued");
  }
}

// A "Format" shortcut typed behind what moves the focus into an editor ("New Note" and a few
// characters, or the right arrow in the note list), all while the main thread is busy, arrives
// before any later turn of the event loop: the editor takes it.
TEST_F(NotesWindowTest, AFormatShortcutQueuedBehindAFocusMoveFormatsTheNote) {
  for (const bool newNote : {true, false}) {
    SCOPED_TRACE(newNote ? "behind New Note" : "behind the right arrow");
    startOrRestart();
    if (newNote) {
      QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Title"));
    } else {
      content().paneFocus().set(Pane::sidebar);
      settle();
      ASSERT_TRUE(app_->store().list().selectedNote());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    const auto selected = app_->store().list().selectedNote();
    ASSERT_TRUE(selected);
    const document::SemanticDocument& document = selected->document;
    ASSERT_EQ(document.containers.size(), 1u);
    EXPECT_EQ(document.containers.front().kind, document::SemanticBlockKind::heading);
  }
}

// The menu bar used from the keyboard takes the focus from the note's text while its menus show; the
// Format items stay the text's, as they are with a menu opened by the mouse, and format it.
TEST_F(NotesWindowTest, TheFormatMenuOpenedFromTheKeyboardFormatsTheNote) {
  start();
  QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
  settle();
  QWidget* text = QApplication::focusWidget();
  ASSERT_NE(qobject_cast<BlockTextView*>(text), nullptr);
  QTest::keyClicks(text, QStringLiteral("Title"));
  settle();
  auto* format = window()->findChild<BlockFormatMenu*>();
  ASSERT_NE(format, nullptr);
  QAction* heading = format->action(document::SemanticBlockKind::heading);
  ASSERT_NE(heading, nullptr);

  // The Edit menu by its mnemonic, then the menu to its right.
  QTest::keyClick(window(), Qt::Key_E, Qt::AltModifier);
  ASSERT_TRUE(runUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
  ASSERT_TRUE(runUntil([&] { return QApplication::activePopupWidget() == format; }));
  EXPECT_TRUE(heading->isEnabled());
  for (int step = 0; step < 4 && format->activeAction() != heading; ++step) QTest::keyClick(format, Qt::Key_Down);
  ASSERT_EQ(format->activeAction(), heading);
  QTest::keyClick(format, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == text; }));
  settle();
  const auto selected = app_->store().list().selectedNote();
  ASSERT_TRUE(selected);
  const document::SemanticDocument& document = selected->document;
  ASSERT_EQ(document.containers.size(), 1u);
  EXPECT_EQ(document.containers.front().kind, document::SemanticBlockKind::heading);
  EXPECT_TRUE(content().paneFocus().is(Pane::editor));
}

// Keys typed behind "Archive Note" while the main thread is busy arrive before the archive's job
// has ended, while the pane shows a draft in place of the leaving note. They go where keys typed
// after the archive go, to the note list, and make no note (they made one of the last key alone).
TEST_F(NotesWindowTest, KeysQueuedBehindArchiveNoteGoToTheNoteListAsOnceItEnded) {
  for (const bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "typed while the archive's job runs" : "typed once it ended");
    startOrRestart();
    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    settle();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("leaving"));
    settle();
    const std::size_t before = app_->store().list().notes().size();

    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    if (!queued) settle();
    for (const QChar key : QStringLiteral("abc")) {
      QWidget* target = QApplication::focusWidget();
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(target, &content().sidebar().timeline());
      QTest::keyClick(target, key.toLatin1());
    }
    ASSERT_TRUE(runUntil([&] { return app_->store().list().pendingRemoval().empty(); }));
    settle();
    EXPECT_EQ(app_->store().list().notes().size(), before - 1);
    for (const auto& note : app_->store().list().notes()) EXPECT_NE(note.document.plainText(), "c");
    EXPECT_EQ(app_->store().list().selection(), std::nullopt);
  }
}

TEST_F(NotesWindowTest, NothingTakesInputBeforeTheLibraryIsLoaded) {
  app_ = std::make_unique<PallimerApp>(QStringList{"pallimer"}, folders_.folders());
  app_->openNotesWindow();
  EXPECT_FALSE(app_->store().isDatabaseReady());
  EXPECT_FALSE(content().isEnabled());
  ASSERT_TRUE(runUntil([&] { return app_->store().isDatabaseReady(); }));
  EXPECT_TRUE(content().isEnabled());
}

// Closing the notes window while the settings window stays and opening it again builds no second
// controller; "Recover Notes…" stays away from a library without an issue.
TEST_F(NotesWindowTest, TheFirstNotesWindowBuildsTheRecoveryControllerOnce) {
  app_ = std::make_unique<PallimerApp>(QStringList{"pallimer"}, folders_.folders());
  EXPECT_EQ(app_->delegate().libraryRecoveryController(), nullptr);
  app_->openNotesWindow();
  ASSERT_TRUE(runUntil([&] { return app_->store().isDatabaseReady(); }));
  LibraryRecoveryController* controller = app_->delegate().libraryRecoveryController();
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(menus().recoverNotes().isVisible());

  app_->openSettings();
  window()->close();
  ASSERT_TRUE(runUntil([&] { return window() == nullptr; }));
  app_->openNotesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  EXPECT_EQ(app_->delegate().libraryRecoveryController(), controller);
}

// With the notes window closed, the settings window is the only one left and has no menu bar:
// "New Note" from there opens the notes window on a new note, "Quit" quits.
TEST_F(NotesWindowTest, ShortcutsWorkFromTheSettingsWindowOnceTheNotesWindowIsClosed) {
  start();
  const std::size_t before = app_->store().list().notes().size();
  app_->openSettings();
  SettingsView* settings = app_->settingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  window()->close();
  ASSERT_TRUE(runUntil([&] { return window() == nullptr; }));
  QApplication::setActiveWindow(settings);

  QTest::keyClick(settings, Qt::Key_N, Qt::ControlModifier);
  ASSERT_NE(window(), nullptr);
  ASSERT_TRUE(runUntil([&] { return app_->store().list().notes().size() == before + 1; }));
  ASSERT_TRUE(app_->store().list().selectedNote());
  EXPECT_TRUE(app_->store().list().selectedNote()->isContentEmpty());
  // The reopened window takes the keys into the new note, as New Note in the window does.
  QApplication::setActiveWindow(window());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
  ASSERT_TRUE(runUntil([&] {
    const auto selected = app_->store().list().selectedNote();
    return selected && selected->document.plainText() == "typed";
  }));

  window()->close();
  ASSERT_TRUE(runUntil([&] { return window() == nullptr; }));
  QApplication::setActiveWindow(settings);
  QSignalSpy terminated(&app_->delegate(), &AppDelegate::terminate);
  QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(runUntil([&] { return terminated.count() == 1; }));
}

// Leaving the event loop closes the windows, and the last one closing asks to quit again: a flush
// started then would never be answered.
TEST_F(NotesWindowTest, AQuitOnceLetThroughStartsNoSecondFlush) {
  start();
  AppDelegate& delegate = app_->delegate();
  QSignalSpy terminated(&delegate, &AppDelegate::terminate);
  delegate.requestQuit();
  ASSERT_TRUE(runUntil([&] { return terminated.count() == 1; }));
  delegate.requestQuit();
  EXPECT_FALSE(delegate.terminationGate().terminationPending());
  settle();
  EXPECT_EQ(terminated.count(), 1);
}

TEST_F(NotesWindowTest, TheErrorStripShowsTheLastErrorOnlyWithoutARecoveryIssue) {
  app_ = std::make_unique<PallimerApp>(QStringList{"pallimer", "--database", ""}, folders_.folders());
  app_->openNotesWindow();
  ASSERT_TRUE(runUntil([&] { return app_->store().lastError().has_value(); }));
  QLabel* strip = content().errorStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->text().toStdString(), *app_->store().lastError());
}

// A --database option that names no file opens no library: the greyed window invites no first note,
// and New Note adds no card that nothing could be typed into.
TEST_F(NotesWindowTest, AWindowWithoutALibraryNeitherInvitesNorTakesANewNote) {
  for (const QStringList& arguments : {QStringList{"pallimer", "--database", folders_.data()},
                                       QStringList{"pallimer", "--database"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    app_ = std::make_unique<PallimerApp>(arguments, folders_.folders());
    app_->openNotesWindow();
    QApplication::setActiveWindow(window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    ASSERT_TRUE(runUntil([&] { return app_->store().lastError().has_value(); }));
    EXPECT_FALSE(content().isEnabled());
    EXPECT_EQ(content().sidebar().emptyTitle(), QString());
    EXPECT_EQ(content().sidebar().emptyDescription(), QString());

    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(app_->store().list().notes().empty());
    EXPECT_EQ(content().sidebar().timeline().model()->rowCount(), 0);
    app_.reset();
    finishCancelledWork();
  }
}

// The notes window opens on the screen and the settings window over it, both where Qt's top-left
// origin puts them.
TEST_F(NotesWindowTest, TheSettingsWindowOpensOverTheNotesWindow) {
  start();
  const QRect screen = window()->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window()->frameGeometry().topLeft()));
  window()->setGeometry(60, 40, 730, 520);
  app_->openSettings();
  SettingsView* settings = app_->settingsWindow();
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  EXPECT_TRUE(screen.contains(settings->frameGeometry()));
  // Within the frame's margins, which are known only once the window shows.
  const QPoint margins = settings->geometry().topLeft() - settings->frameGeometry().topLeft();
  EXPECT_LE((settings->frameGeometry().center() - window()->frameGeometry().center()).manhattanLength(),
            margins.manhattanLength());
}

// The capsule buttons draw their icons alone: black once the library has loaded, also when they were
// redrawn while the window took no input, and without a panel or frame in their square when pressed.
TEST_F(NotesWindowTest, CapsuleButtonsDrawOnlyTheirIconsInTheTextColour) {
  app_ = std::make_unique<PallimerApp>(QStringList{"pallimer"}, folders_.folders());
  app_->openNotesWindow();
  ASSERT_FALSE(content().isEnabled());
  // Pane flags written while the library loads redraw the controls.
  panes().setSidebarCollapsed(true);
  panes().setSidebarCollapsed(false);
  ASSERT_TRUE(runUntil([&] { return app_->store().isDatabaseReady(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));

  const auto picture = [](QToolButton& button) { return button.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const auto darkest = [](const QImage& image) {
    int grey = 255;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) grey = std::min(grey, qGray(image.pixel(x, y)));
    }
    return grey;
  };
  FloatingControls& controls = content().floatingControls();
  for (QToolButton* button : {&controls.notesToggle(), &controls.archiveButton(), &controls.shareButton(),
                              &controls.newNoteButton(), &controls.editorToggle()}) {
    SCOPED_TRACE(button->accessibleName().toStdString());
    const QImage up = picture(*button);
    EXPECT_LT(darkest(up), 60) << "the icon in black, not greyed";
    button->setDown(true);
    const QImage down = picture(*button);
    button->setDown(false);
    QRect icon(QPoint(0, 0), button->iconSize() + QSize(2, 2));
    icon.moveCenter(button->rect().center());
    int outside = 0;
    for (int y = 0; y < up.height(); ++y) {
      for (int x = 0; x < up.width(); ++x) outside += !icon.contains(x, y) && up.pixel(x, y) != down.pixel(x, y);
    }
    EXPECT_EQ(outside, 0) << "nothing drawn around the icon";
  }
}

}  // namespace
}  // namespace pallimer
