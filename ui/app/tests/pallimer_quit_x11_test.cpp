// Quitting the real executable under a private X server with a window manager: SIGTERM, SIGINT,
// Ctrl+Q and closing the window end the process and commit the typed edits as "Edits on quit"
// whatever window, sheet, dialog, alert, menu or panel is open at the time (Ctrl+Q also under the
// modal ones, which block the Quit action's shortcut), and a quit in front of
// the recovery dialog ends it with the library as it was. The screen under each quit is kept under
// <build>/test-artifacts/ for review. Needs Xvfb, xdotool and openbox; without them the tests are
// skipped.
#include <functional>

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <csignal>

#include "app/library_backup/library_backup_storage.h"
#include "platform/testing/run_until.h"
#include "ui/app/tests/app_folders.h"
#include "ui/app/tests/cut_short_library.h"
#include "ui/app/tests/edits_committed_on_quit.h"
#include "ui/app/tests/notes_loaded.h"
#include "ui/app/tests/window_manager.h"
#include "ui/app/tests/x_window_properties.h"
#include "ui/app/tests/xdotool.h"
#include "ui/note_views/tests/screenshots.h"
#include "ui/note_views/tests/x_server.h"

namespace pallimer {
namespace {

using platform::testing::runUntil;
using testing::AppFolders;
using testing::WindowManager;
using testing::xdotool;
using testing::XServer;

[[maybe_unused]] ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new XServer("pallimer_quit_x11_test"));
[[maybe_unused]] ::testing::Environment* const kWindowManager =
    ::testing::AddGlobalTestEnvironment(new WindowManager);

bool ready() { return XServer::ready() && WindowManager::ready(); }

const QString kTyped = QStringLiteral("words before the quit");
// Smaller than the screen, so that the whole window and its controls are on it.
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 660;
// The share button over the editor, from the window's top right corner: the trailing capsule's
// second button below a menu bar of the bundled font.
constexpr int kShareFromRight = 94;
constexpr int kShareFromTop = 45;

// How a window came: managed by the window manager (windows, dialogs, sheets, the slash panel) or
// on its own over the others (menus).
enum class Kind { managed, popup };

Kind kindOf(const QString& window) { return testing::bypassesWindowManager(window) ? Kind::popup : Kind::managed; }

enum class Quit { sigterm, sigint, ctrlQ, closeWindow, dialogQuitButton };

// The executable on the folders' default library, its diagnostics passed on.
class Session {
 public:
  explicit Session(const AppFolders& folders) : library_(folders.library()) {
    environment_ = folders.environment(QStringLiteral("xcb"));
    app_.setProcessEnvironment(environment_);
    app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app_.start(QStringLiteral(PALLIMER_EXECUTABLE), {});
    EXPECT_TRUE(app_.waitForStarted());
  }
  ~Session() {
    if (app_.state() == QProcess::NotRunning) return;
    app_.kill();
    app_.waitForFinished();
  }

  // The first visible window of the process of that kind that is none of `known`, once there is
  // one; empty if none comes.
  QString newWindow(const QStringList& known, Kind kind) const {
    const QString pid = QString::number(app_.processId());
    return testing::firstWindow([&] { return testing::searchVisible({"--pid", pid}); },
                                [&](const QString& window) { return !known.contains(window) && kindOf(window) == kind; });
  }

  // Whether a later start handed the URLs over to this process and ended.
  bool handOver(const QStringList& urls) const { return testing::handOver(environment_, urls); }

  // The notes window, sized to fit the screen, once its notes are loaded and the alert that told so
  // is gone; empty when it does not come.
  QString loadedNotesWindow() {
    const QString notes = newWindow({}, Kind::managed);
    if (notes.isEmpty() || !testing::notesLoaded(environment_)) return {};
    xdotool({"windowsize", "--sync", notes, QString::number(kWindowWidth), QString::number(kWindowHeight)});
    return notes;
  }

  // Types into a new note; true once the library has grown by the edit (saved, not committed).
  bool typeIntoNewNote(const QString& notes) {
    const qint64 size = QFileInfo(library_).size();
    xdotool({"windowactivate", "--sync", notes});
    xdotool({"key", "ctrl+n"});
    xdotool({"type", "--delay", "30", kTyped});
    return runUntil([&] { return QFileInfo(library_).size() != size; });
  }

  void quit(Quit how, const QString& front) {
    // The id of a process that no longer runs is 0, which would signal the whole process group.
    const auto pid = static_cast<pid_t>(app_.processId());
    if (pid == 0) return;
    switch (how) {
      case Quit::sigterm:
        ::kill(pid, SIGTERM);
        return;
      case Quit::sigint:
        ::kill(pid, SIGINT);
        return;
      case Quit::ctrlQ:
        xdotool({"windowactivate", "--sync", front});
        xdotool({"key", "ctrl+q"});
        return;
      case Quit::closeWindow:
        xdotool({"windowactivate", "--sync", front});
        xdotool({"key", "alt+F4"});  // the window manager's Close
        return;
      case Quit::dialogQuitButton:
        // Try Again has the focus; Restore Backup… and Quit follow.
        xdotool({"windowactivate", "--sync", front});
        xdotool({"key", "Tab", "Tab", "space"});
        return;
    }
  }

  // Whether the process ended on its own, with status 0. The waits for keys may have seen it end.
  bool ends() {
    if (app_.state() != QProcess::NotRunning && !app_.waitForFinished(60'000)) return false;
    return app_.exitStatus() == QProcess::NormalExit && app_.exitCode() == 0;
  }

 private:
  QString library_;
  QProcessEnvironment environment_;
  QProcess app_;
};

// The whole X screen, as a person sees it, kept for review.
void saveScreen(const QString& name) {
  testing::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name);
}

// Opens a window over the loaded notes window (the window's id given) and returns the window in
// front, the one keys go to; empty when it does not come.
using Opener = std::function<QString(Session&, const QString&)>;

QString nothingMore(Session&, const QString& notes) { return notes; }

// Keys to the notes window, then the first new window of that kind.
Opener afterKeys(QStringList keys, Kind kind) {
  return [keys, kind](Session& session, const QString& notes) {
    xdotool({"windowactivate", "--sync", notes});
    xdotool(QStringList{"key"} + keys);
    return session.newWindow({notes}, kind);
  };
}

QString saveAsDialog(Session& session, const QString& notes) {
  xdotool({"windowactivate", "--sync", notes});
  xdotool({"mousemove", "--window", notes, QString::number(kWindowWidth - kShareFromRight),
           QString::number(kShareFromTop), "click", "1"});
  const QString picker = session.newWindow({notes}, Kind::popup);
  if (picker.isEmpty()) return {};
  xdotool({"mousemove", "--window", picker, "40", "10", "click", "1"});  // "Save as Markdown…"
  return session.newWindow({notes}, Kind::managed);
}

QString noteLinkAlert(Session& session, const QString& notes) {
  if (!session.handOver({testing::kLinkToNoNote})) return {};
  return session.newWindow({notes}, Kind::managed);
}

TEST(QuitX11, EveryQuitCommitsTheEditsAndEndsTheProcessWhateverIsOpen) {
  if (!ready()) GTEST_SKIP() << "Xvfb, xdotool or openbox is not installed";
  struct Case {
    const char* name;
    Opener open;
    Quit quit;
  };
  const Case cases[] = {
      {"notes-window-ctrl-q", nothingMore, Quit::ctrlQ},
      {"notes-window-sigint", nothingMore, Quit::sigint},
      {"notes-window-closed", nothingMore, Quit::closeWindow},
      {"whats-new-sheet-sigterm", afterKeys({"alt+h", "Return"}, Kind::managed), Quit::sigterm},
      {"whats-new-sheet-sigint", afterKeys({"alt+h", "Return"}, Kind::managed), Quit::sigint},
      {"whats-new-sheet-ctrl-q", afterKeys({"alt+h", "Return"}, Kind::managed), Quit::ctrlQ},
      {"settings-window-sigterm", afterKeys({"ctrl+comma"}, Kind::managed), Quit::sigterm},
      {"settings-window-ctrl-q", afterKeys({"ctrl+comma"}, Kind::managed), Quit::ctrlQ},
      {"about-box-sigterm", afterKeys({"alt+h", "Up", "Return"}, Kind::managed), Quit::sigterm},
      {"about-box-ctrl-q", afterKeys({"alt+h", "Up", "Return"}, Kind::managed), Quit::ctrlQ},
      {"save-as-dialog-sigterm", saveAsDialog, Quit::sigterm},
      {"save-as-dialog-ctrl-q", saveAsDialog, Quit::ctrlQ},
      {"note-link-alert-sigint", noteLinkAlert, Quit::sigint},
      {"note-link-alert-ctrl-q", noteLinkAlert, Quit::ctrlQ},
      {"file-menu-sigterm", afterKeys({"alt+f"}, Kind::popup), Quit::sigterm},
      {"context-menu-sigterm", afterKeys({"Menu"}, Kind::popup), Quit::sigterm},
      {"slash-panel-sigterm", afterKeys({"Return", "slash"}, Kind::managed), Quit::sigterm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolders folders;
    Session session(folders);
    const QString notes = session.loadedNotesWindow();
    ASSERT_FALSE(notes.isEmpty());
    ASSERT_TRUE(session.typeIntoNewNote(notes));
    const QString front = c.open(session, notes);
    ASSERT_FALSE(front.isEmpty()) << "nothing opened";
    saveScreen(QStringLiteral("quit-%1.png").arg(QLatin1String(c.name)));
    session.quit(c.quit, front);
    ASSERT_TRUE(session.ends());
    testing::expectEditsCommittedOnQuit(folders.library(), kTyped.toStdString());
  }
}

// The recovery dialog takes Ctrl+Q itself and offers Quit; a quit with the library's issue still
// open flushes nothing.
TEST(QuitX11, AQuitInFrontOfTheRecoveryDialogEndsTheProcessAndLeavesTheLibraryAsItWas) {
  if (!ready()) GTEST_SKIP() << "Xvfb, xdotool or openbox is not installed";
  struct Case {
    const char* name;
    Quit quit;
  };
  const Case cases[] = {
      {"recovery-dialog-sigterm", Quit::sigterm},
      {"recovery-dialog-ctrl-q", Quit::ctrlQ},
      {"recovery-dialog-quit-button", Quit::dialogQuitButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolders folders;
    ASSERT_TRUE(testing::cutShortLibrary(folders));
    const std::string cut = LibraryBackupStorage::digest(folders.library());
    Session session(folders);
    // The recovery dialog, not the progress panel of the same title that may stand before it.
    const QString dialog = testing::visibleWindow(QStringLiteral("Pallimer Recovery"), testing::takesFocus);
    ASSERT_FALSE(dialog.isEmpty());
    saveScreen(QStringLiteral("quit-%1.png").arg(QLatin1String(c.name)));
    session.quit(c.quit, dialog);
    ASSERT_TRUE(session.ends());
    EXPECT_EQ(LibraryBackupStorage::digest(folders.library()), cut);
  }
}

}  // namespace
}  // namespace pallimer
