// The application under a private X server: typing into the real executable and quitting it with
// SIGTERM, back from the archive, a note emptied before its first commit, a library file cut short
// between two runs and started again while its recovery dialog stands, and screenshots of the notes
// window, the settings window, an alert and the floating controls kept under
// <build>/test-artifacts/ for review. Needs Xvfb and xdotool; without them the tests are skipped.
#include <algorithm>
#include <map>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <csignal>

#include "app/library_backup/library_backup_storage.h"
#include "app/note_database/tests/library_fixture.h"
#include "app/note_database/tests/note_database_fixture.h"
#include "document/fresh_uuid.h"
#include "platform/testing/run_until.h"
#include "ui/app/cancelled_work.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/tests/app_folders.h"
#include "ui/app/tests/cut_short_library.h"
#include "ui/app/tests/edits_committed_on_quit.h"
#include "ui/app/tests/notes_loaded.h"
#include "ui/app/tests/x_window_properties.h"
#include "ui/app/tests/xdotool.h"
#include "ui/block_editor/block_text_view.h"
#include "ui/note_views/tests/screenshots.h"
#include "ui/note_views/tests/window_stacking.h"
#include "ui/note_views/tests/x_server.h"
#include "ui/toolkit/alert.h"
#include "ui/toolkit/colors.h"

namespace pallimer {
namespace {

using platform::testing::runUntil;
using testing::AppFolders;
using testing::cutShortLibrary;
using testing::inkPixels;
using testing::noVisibleWindow;
using testing::takesFocus;
using testing::visibleWindow;
using testing::visibleWindows;
using testing::xdotool;
using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("pallimer_x11_test"));

// Whether a count over the library is 1, read while the application writes it: read-only, so that
// a look at a file the application is still making changes nothing; a file not made yet counts 0.
bool countIsOne(const QString& library, const std::string& count) {
  try {
    const auto rows = Vaskmere::openReadOnly(library.toStdString())->query(count);
    return rows.size() == 1 && rows.front().front() == "1";
  } catch (...) {
    return false;
  }
}

TEST(PallimerX11, TypingThenSigtermCommitsEditsOnQuit) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  QProcess app;
  app.setProcessEnvironment(folders.environment(QStringLiteral("xcb")));
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(PALLIMER_EXECUTABLE), {});
  ASSERT_TRUE(app.waitForStarted());
  const QString window = visibleWindow(QStringLiteral("Pallimer"));
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(testing::notesLoaded(app.processEnvironment()));  // the window takes input once they are
  xdotool({"windowactivate", "--sync", window});
  // The welcome note is selected: a click at the end of its first line, then typing.
  xdotool({"mousemove", "--window", window, "1000", "110", "click", "1"});
  xdotool({"key", "ctrl+End"});
  xdotool({"type", "--delay", "30", " and hello"});
  // Saved, not committed: the application has taken every key before it is told to quit.
  ASSERT_TRUE(runUntil([&] {
    return countIsOne(folders.library(), "SELECT count(*) FROM notes WHERE document LIKE '%Pallimer and hello%'");
  }));
  ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(30'000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);

  const auto documents = testing::querySQL(folders.library().toStdString(), "SELECT document FROM notes");
  EXPECT_EQ(documents.size(), 1u);
  testing::expectEditsCommittedOnQuit(folders.library(), "Welcome to Pallimer and hello");
}

// The executable under the X server, on the folders' default library unless the arguments name
// another, its diagnostics kept.
struct Started {
  explicit Started(const AppFolders& folders, const QStringList& arguments = {}) {
    app.setProcessEnvironment(folders.environment(QStringLiteral("xcb")));
    app.start(QStringLiteral(PALLIMER_EXECUTABLE), arguments);
    EXPECT_TRUE(app.waitForStarted());
  }
  ~Started() {
    if (app.state() != QProcess::NotRunning) {
      app.kill();
      app.waitForFinished();
    }
  }
  bool quits() {
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    if (!app.waitForFinished(30'000)) return false;
    diagnostics = QString::fromUtf8(app.readAllStandardError());
    return app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
  }

  QProcess app;
  QString diagnostics;
};

// The whole X screen, with the executable's windows, kept for review.
void saveScreen(const QString& name) {
  testing::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name);
}

// Waits until the file's size is no longer `size`: the application wrote to it.
bool grewFrom(const QString& file, qint64 size) {
  return runUntil([&] { return QFileInfo(file).size() != size; });
}

TEST(PallimerX11, ANoteTypedThenEmptiedAndLeftLeavesTheListWithoutAnError) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  Started started(folders);
  const QString window = visibleWindow(QStringLiteral("Pallimer"));
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(testing::notesLoaded(started.app.processEnvironment()));  // the window takes input once they are
  xdotool({"windowactivate", "--sync", window});
  // Keys reach the window once a click gave it the focus (no window manager does it here): a
  // click into the welcome note's text.
  xdotool({"mousemove", "--window", window, "1000", "110", "click", "1"});

  qint64 size = QFileInfo(folders.library()).size();
  xdotool({"key", "ctrl+n"});
  xdotool({"type", "--delay", "30", "temporary words"});
  ASSERT_TRUE(grewFrom(folders.library(), size));  // saved, not committed
  saveScreen(QStringLiteral("temporary_words.png"));
  size = QFileInfo(folders.library()).size();
  xdotool({"key", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(grewFrom(folders.library(), size));  // the blank text saved
  size = QFileInfo(folders.library()).size();
  // The welcome note, second in the list below the new one.
  xdotool({"mousemove", "--window", window, "120", "150", "click", "1"});
  grewFrom(folders.library(), size);
  saveScreen(QStringLiteral("emptied_note_left.png"));
  ASSERT_TRUE(started.quits());

  EXPECT_FALSE(started.diagnostics.contains(QStringLiteral("Could not retire empty notes")))
      << started.diagnostics.toStdString();
  const auto documents = testing::querySQL(folders.library().toStdString(), "SELECT document FROM notes");
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_NE(documents.front().front()->find("Welcome to Pallimer"), std::string::npos);
}

QString backupFolder(const AppFolders& folders) { return QFileInfo(folders.library()).absolutePath() + "/.recovery"; }

// Every file below the backup folder with its digest: what a run of the application may not change.
std::map<QString, std::string> backupFiles(const AppFolders& folders) {
  std::map<QString, std::string> files;
  QDir root(backupFolder(folders));
  for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    for (const QString& name : QDir(root.filePath(entry)).entryList(QDir::Files)) {
      files[entry + "/" + name] = LibraryBackupStorage::digest(root.filePath(entry + "/" + name));
    }
  }
  return files;
}

// Presses the button `tabs` steps after the first of the recovery dialog that replaced `shown` (or
// of the first one, when shown is empty), through the keyboard once a click gave the dialog the
// focus; returns that dialog's window. Under load the progress panel can stand between two dialogs,
// and pressing it instead would leave the next dialog waiting for a key.
QString pressInRecoveryDialog(const QString& shown, int tabs) {
  const QString dialog = visibleWindow(QStringLiteral("Pallimer Recovery"),
                                       [&](const QString& window) { return window != shown && takesFocus(window); });
  if (dialog.isEmpty()) return {};
  xdotool({"mousemove", "--window", dialog, "30", "30", "click", "1"});
  for (int n = 0; n < tabs; ++n) xdotool({"key", "Tab"});
  xdotool({"key", "space"});
  return dialog;
}

// Started as the default library, and through --database.
class LibraryCutShortX11 : public ::testing::TestWithParam<bool> {};

TEST_P(LibraryCutShortX11, IsHandedToRecoveryWritesNothingAndItsBackupComesBack) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  const QStringList arguments = GetParam() ? QStringList{"--database", folders.library()} : QStringList{};
  ASSERT_TRUE(cutShortLibrary(folders));
  const std::string cut = LibraryBackupStorage::digest(folders.library());
  const auto backups = backupFiles(folders);
  {
    Started started(folders, arguments);
    ASSERT_FALSE(visibleWindow(QStringLiteral("Pallimer Recovery")).isEmpty());
    saveScreen(GetParam() ? QStringLiteral("library_cut_short_database.png") : QStringLiteral("library_cut_short.png"));
    ASSERT_TRUE(started.quits());
    EXPECT_EQ(LibraryBackupStorage::digest(folders.library()), cut);
    EXPECT_EQ(backupFiles(folders), backups);
  }

  // Started again: "Restore Backup…", then "Restore", then "Continue", and typing into a new note.
  Started started(folders, arguments);
  const QString main = pressInRecoveryDialog({}, 1);
  ASSERT_FALSE(main.isEmpty());
  const QString confirmation = pressInRecoveryDialog(main, 1);
  ASSERT_FALSE(confirmation.isEmpty());
  ASSERT_FALSE(pressInRecoveryDialog(confirmation, 0).isEmpty()) << "no success dialog";
  // Keys typed while the success dialog still stands are lost.
  ASSERT_TRUE(noVisibleWindow(QStringLiteral("Pallimer Recovery")));
  const QString window = visibleWindow(QStringLiteral("Pallimer"));
  xdotool({"mousemove", "--window", window, "1000", "110", "click", "1"});
  const qint64 restored = QFileInfo(folders.library()).size();
  xdotool({"key", "ctrl+n"});
  xdotool({"type", "--delay", "30", "after the restore"});
  ASSERT_TRUE(grewFrom(folders.library(), restored));
  saveScreen(GetParam() ? QStringLiteral("library_cut_short_database_restored.png")
                        : QStringLiteral("library_cut_short_restored.png"));
  ASSERT_TRUE(started.quits()) << started.diagnostics.toStdString();

  std::string texts;
  for (const auto& row : testing::querySQL(folders.library().toStdString(), "SELECT document FROM notes")) {
    texts += *row.front();
  }
  for (const char* text : {"first", "second", "after the restore"}) {
    EXPECT_NE(texts.find(text), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(, LibraryCutShortX11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughTheDatabaseOption" : "AsTheDefaultLibrary"; });

// Whether a recovery dialog stands above every visible window named "Pallimer", from searches made
// afresh (a window found once may since have gone); nothing when a search failed. `seen` says what
// the searches found, for a failure's message.
std::optional<bool> recoveryDialogInFront(std::string& seen) {
  const auto dialogs = visibleWindows(QStringLiteral("Pallimer Recovery"));
  const auto windows = visibleWindows(QStringLiteral("Pallimer"));
  QStringList stack;
  for (const xcb_window_t window : testing::rootStack()) stack << QString::number(window);
  seen = QStringLiteral("dialogs %1; windows %2; stack from the bottom %3")
             .arg(dialogs.value_or(QStringList()).join(','), windows.value_or(QStringList()).join(','), stack.join(','))
             .toStdString();
  if (!dialogs || !windows) return std::nullopt;
  return !windows->isEmpty() && std::ranges::any_of(*dialogs, [&](const QString& dialog) {
    return takesFocus(dialog) && std::ranges::all_of(*windows, [&](const QString& window) {
      return testing::standsAbove(dialog.toUInt(), window.toUInt());
    });
  });
}

// A second start hands its links to the running process, which brings its notes window forward:
// the recovery dialog that blocks that window must stay in front of it, or the window looks frozen.
TEST(PallimerX11, ASecondStartWhileTheRecoveryDialogStandsKeepsTheDialogInFront) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  ASSERT_TRUE(cutShortLibrary(folders));
  Started first(folders);
  std::string seen;
  ASSERT_TRUE(runUntil([&] { return recoveryDialogInFront(seen) == true; })) << seen;

  Started second(folders);
  ASSERT_TRUE(second.app.waitForFinished(30'000));
  EXPECT_EQ(second.app.exitCode(), 0);
  // The hand-over reaches the first process after the second has gone: watch for a while.
  EXPECT_FALSE(runUntil([&] { return recoveryDialogInFront(seen) == false; }, std::chrono::seconds(2))) << seen;
  saveScreen(QStringLiteral("recovery_dialog_after_second_start.png"));
  ASSERT_TRUE(first.quits()) << first.diagnostics.toStdString();
}

TEST(PallimerX11, ALibraryCutShortThatCommittedSinceKeepsItsBackupBesideTheNextOne) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  ASSERT_TRUE(cutShortLibrary(folders));
  {
    NoteDatabase database(folders.library().toStdString());
    testing::commitNotes(database, {testing::textNote(1, "first"), testing::textNote(3, "after the cut")},
                         "Edits on quit");
  }
  const auto backups = backupFiles(folders);

  Started started(folders);
  ASSERT_FALSE(visibleWindow(QStringLiteral("Pallimer")).isEmpty());
  // The backup due at once keeps the one that holds "second".
  const auto kept = [&] { return QDir(backupFolder(folders)).entryList({"*.kept.*"}, QDir::Dirs | QDir::Hidden); };
  ASSERT_TRUE(runUntil([&] { return kept().size() == 1; }));
  ASSERT_TRUE(started.quits());
  std::map<QString, std::string> keptFiles;
  for (const auto& [name, digest] : backups) keptFiles[kept().front() + name.mid(name.indexOf('/'))] = digest;
  for (const auto& [name, digest] : keptFiles) EXPECT_EQ(backupFiles(folders)[name], digest) << name.toStdString();
}

document::SemanticContainer block(document::SemanticBlockKind kind, std::string text, std::optional<bool> checked = {}) {
  return {freshUuid(), kind, checked, {document::SemanticTextRun{freshUuid(), std::move(text), {}}}};
}

document::Note richNote(int n) {
  using Kind = document::SemanticBlockKind;
  const auto time = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) -
                    std::chrono::hours(5 * n);
  document::SemanticDocument document({
      block(Kind::heading, "Weekend plan " + std::to_string(n)),
      block(Kind::bullet, "Bake bread on Saturday morning"),
      block(Kind::bullet, "Walk along the river"),
      block(Kind::checkbox, "Buy flour", true),
      block(Kind::checkbox, "Call the plumber", false),
      block(Kind::text, "Everything else can wait until Monday."),
  });
  return {freshUuid(), std::move(document), time, time};
}

TEST(PallimerX11, TheMainWindowOnTwentyNotes) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  // Declared before the application, so that it runs once the application is gone, as main's last
  // step does: the waits cancelled in the teardown end before the test program exits.
  struct AfterTheApplication {
    ~AfterTheApplication() { finishCancelledWork(); }
  } afterTheApplication;
  PallimerApp app({"pallimer"}, folders.folders());
  app.openNotesWindow();
  NotesWindow& window = *app.notesWindow();
  window.resize(1000, 680);
  ASSERT_TRUE(runUntil([&] { return app.store().isDatabaseReady(); }));
  for (int n = 19; n >= 0; --n) app.store().newNote(richNote(n), false);
  app.store().list().selectFromTimeline(app.store().list().notes().front().id);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(500);
  testing::saveScreenshot(window, QStringLiteral("main_window.png"));

  const QImage image = window.grab().toImage();
  EXPECT_EQ(image.size(), QSize(1000, 680) * image.devicePixelRatio());
  const QWidget& editor = *window.content().detail().editor();
  const QRect editorArea(editor.mapTo(&window, QPoint(0, 0)), editor.size());
  // The page colour behind the editor, well below its text.
  EXPECT_EQ(image.pixelColor(editorArea.center().x(), editorArea.bottom() - 60).rgb(), toolkit::notePage().rgb());
  EXPECT_GT(inkPixels(image, editorArea.adjusted(0, 0, 0, -editorArea.height() / 2)), 500);
  const QWidget& sidebar = window.content().sidebar();
  EXPECT_GT(inkPixels(image, QRect(sidebar.mapTo(&window, QPoint(0, 0)), sidebar.size())), 1000);

  // Three notes archived, the archive shown with the newest selected.
  std::vector<document::Uuid> archived;
  for (int n = 0; n < 3; ++n) archived.push_back(app.store().list().notes()[n].id);
  app.store().deleteNotes(archived, std::nullopt);
  ASSERT_TRUE(runUntil([&] { return app.store().list().notes().size() == 18; }));
  window.content().floatingControls().archiveButton().click();
  ArchiveModel& archive = window.content().archive();
  ASSERT_TRUE(runUntil([&] { return archive.entries().size() == 3 && !archive.isLoading(); }));
  archive.setSelection(archive.entries().front().note.id);
  QTest::qWait(300);
  testing::saveScreenshot(window, QStringLiteral("archive_mode.png"));
  const QImage archiveImage = window.grab().toImage();
  const QWidget& preview = window.content().archivePreview();
  EXPECT_GT(inkPixels(archiveImage, QRect(preview.mapTo(&window, QPoint(0, 0)), preview.size())), 500);

  app.openSettings();
  SettingsView& settings = *app.settingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
  QTest::qWait(300);
  testing::saveScreenshot(settings, QStringLiteral("settings_window.png"));
  const QImage settingsImage = settings.grab().toImage();
  EXPECT_EQ(settingsImage.pixelColor(4, settingsImage.height() - 4).rgb(), toolkit::notePage().rgb());
  EXPECT_GT(inkPixels(settingsImage, settingsImage.rect()), 300);
}

// The whole screen of the X server, as a person sees it.
QImage screenshot(QWidget& window, const QString& name) {
  QScreen& screen = *window.screen();
  return testing::saveScreenshot(screen.grabWindow(0).toImage(), name);
}

// Where the X server shows the application's new windows and alerts, and how the floating controls
// look once the library has loaded: screenshots of the whole screen, kept as settings-over-notes.png,
// alert-over-notes.png and floating-controls.png.
TEST(PallimerX11, WindowsAlertsAndControlsWhereAndAsAPersonSeesThem) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  struct AfterTheApplication {
    ~AfterTheApplication() { finishCancelledWork(); }
  } afterTheApplication;
  PallimerApp app({"pallimer"}, folders.folders());
  app.openNotesWindow();
  NotesWindow& window = *app.notesWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window.frameGeometry().topLeft())) << "the notes window starts on the screen";
  window.setGeometry(100, 80, 820, 600);
  ASSERT_TRUE(runUntil([&] { return app.store().isDatabaseReady(); }));
  QTest::qWait(300);

  // The capsule buttons in black, with nothing drawn around the pressed one's icon.
  FloatingControls& controls = window.content().floatingControls();
  controls.newNoteButton().setDown(true);
  QTest::qWait(100);
  QImage image = screenshot(window, QStringLiteral("floating-controls.png"));
  controls.newNoteButton().setDown(false);
  for (QToolButton* button : {&controls.archiveButton(), &controls.editorToggle(), &controls.notesToggle()}) {
    const QRect area(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_GT(inkPixels(image, area, 60), 10) << button->accessibleName().toStdString();
  }

  // The settings window over the notes window.
  app.openSettings();
  SettingsView& settings = *app.settingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
  QTest::qWait(300);
  screenshot(window, QStringLiteral("settings-over-notes.png"));
  EXPECT_TRUE(window.frameGeometry().contains(settings.frameGeometry().center()));
  const QPoint offset = settings.frameGeometry().center() - window.frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 20) << offset.x() << "," << offset.y();
  settings.close();

  // An alert over the notes window, its title and message whole.
  app.store().links().setNoteLinkAlert(document::NoteLinkAlert::notFound);
  ASSERT_TRUE(runUntil([&] { return window.content().noteLinkAlert() != nullptr; }));
  QMessageBox& alert = *window.content().noteLinkAlert();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
  QTest::qWait(300);
  image = screenshot(window, QStringLiteral("alert-over-notes.png"));
  EXPECT_GE(alert.width(), toolkit::kAlertWidth);
  EXPECT_TRUE(window.frameGeometry().contains(alert.frameGeometry()));
  for (const QLabel* label : alert.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect area(label->mapToGlobal(QPoint(0, 0)), label->size());
    EXPECT_GT(inkPixels(image, area), 50) << label->text().toStdString();
    if (label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    } else {
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
    }
  }
  alert.button(QMessageBox::Ok)->click();
}

// Through real clicks on the archive button, there and back: the editor is in the right pane again,
// drawn, with its status bar, and typing reaches it.
TEST(PallimerX11, BackFromTheArchiveTheEditorShowsAndTakesTyping) {
  if (!XServer::ready()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  AppFolders folders;
  struct AfterTheApplication {
    ~AfterTheApplication() { finishCancelledWork(); }
  } afterTheApplication;
  PallimerApp app({"pallimer"}, folders.folders());
  app.openNotesWindow();
  NotesWindow& window = *app.notesWindow();
  window.resize(1000, 680);
  ASSERT_TRUE(runUntil([&] { return app.store().isDatabaseReady(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const document::Uuid welcome = app.store().list().notes().front().id;
  app.store().list().selectFromTimeline(welcome);
  QTest::qWait(300);
  ContentView& content = window.content();
  const QString id = QString::number(window.winId());
  const auto click = [&](QWidget& button) {
    const QPoint centre = button.mapTo(&window, button.rect().center());
    xdotool({"mousemove", "--window", id, QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
  };

  click(content.floatingControls().archiveButton());
  ASSERT_TRUE(runUntil([&] { return content.archive().isArchive() && content.archivePreview().isVisible(); }));
  click(content.floatingControls().archiveButton());
  ASSERT_TRUE(runUntil([&] { return !content.archive().isArchive(); }));
  QTest::qWait(300);
  const QImage image = testing::saveScreenshot(window, QStringLiteral("back_from_the_archive.png"));

  EXPECT_FALSE(content.archivePreview().isVisible());
  ASSERT_TRUE(content.detail().isVisible());
  EXPECT_EQ(app.store().list().selection(), welcome);
  NoteEditor* editor = content.detail().editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_NE(editor->statusBar(), nullptr);
  const QRect editorArea(editor->mapTo(&window, QPoint(0, 0)), editor->size());
  EXPECT_GT(inkPixels(image, editorArea), 200);

  auto* text = editor->findChild<BlockTextView*>();
  ASSERT_NE(text, nullptr);
  click(*text);
  xdotool({"key", "ctrl+End"});
  xdotool({"type", "--delay", "30", " again"});
  ASSERT_TRUE(runUntil([&] { return app.store().list().selectedNote() && app.store().list().selectedNote()->document.plainText() ==
                                                                       "Welcome to Pallimer again"; }));
  EXPECT_EQ(app.store().list().notes().size(), 1u);
}

}  // namespace
}  // namespace pallimer
