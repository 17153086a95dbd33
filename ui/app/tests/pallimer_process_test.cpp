// The real executable in a process of its own, on the offscreen platform with private XDG folders:
// the first start, quitting on SIGTERM, a file size limit, an invalid library path, a start on
// another library beside the running application, and the hand-over of note links and browser
// login callbacks from a later start to the running application (here the test process itself).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

#include "app/browser_login/browser_callback_inbox.h"
#include "app/browser_login/browser_presentation_platform.h"
#include "app/note_database/tests/note_database_fixture.h"
#include "platform/testing/run_until.h"
#include "ui/app/cancelled_work.h"
#include "ui/app/instance_message.h"
#include "ui/app/library_instance_lock.h"
#include "ui/app/pallimer_app.h"
#include "ui/app/tests/app_folders.h"
#include "ui/toolkit/alert.h"

namespace pallimer {
namespace {

using platform::testing::runUntil;
using testing::AppFolders;

const QString kCallbackScheme = QStringLiteral(PALLIMER_LOGIN_CALLBACK_SCHEME);
const QString kCallback = kCallbackScheme + QStringLiteral(":/oauth/callback?code=c&state=s");

// The callbacks that reach the inbox for the login scheme while it lives, as a presentation waits.
class AwaitedCallbacks {
 public:
  AwaitedCallbacks()
      : key_(BrowserCallbackInbox::shared().await(kCallbackScheme,
                                                  [this](const QString& url) { received.push_back(url); })) {}
  ~AwaitedCallbacks() { BrowserCallbackInbox::shared().withdraw(key_); }

  QStringList received;

 private:
  int key_;
};

std::vector<std::string> commitMessages(const QString& library) {
  std::vector<std::string> messages;
  for (const auto& row : testing::querySQL(library.toStdString(), "SELECT message FROM vask_log")) {
    messages.push_back(row.front().value_or(""));
  }
  return messages;
}

std::vector<std::string> noteTexts(const QString& library) {
  std::vector<std::string> texts;
  for (const auto& row : testing::querySQL(library.toStdString(), "SELECT document FROM notes")) {
    texts.push_back(row.front().value_or(""));
  }
  return texts;
}

struct Process {
  Process(const AppFolders& folders, const QStringList& arguments) {
    process.setProcessEnvironment(folders.environment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(PALLIMER_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForStarted());
  }
  ~Process() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }
  // Only a process that runs: the id of none is 0, which would signal the whole process group.
  void terminate() {
    if (process.state() == QProcess::Running) ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  }
  bool exitsCleanly() {
    if (!process.waitForFinished(30'000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  QProcess process;
};

TEST(PallimerProcess, FirstStartCreatesTheDefaultLibraryAndAQuitWithNothingPendingCommitsNothing) {
  AppFolders folders;
  Process app(folders, {});
  // The library is read only once the process has left it: a quit before the load waits for it.
  ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(folders.library()); }));
  app.terminate();
  ASSERT_TRUE(app.exitsCleanly());
  const auto texts = noteTexts(folders.library());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts.front().find("Welcome to Pallimer"), std::string::npos);
  const auto messages = commitMessages(folders.library());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Seed welcome note"), messages.end());
  EXPECT_EQ(std::find(messages.begin(), messages.end(), "Edits on quit"), messages.end());
}

// Under a file size limit the library's writes fail as on a full disk: the process reports the
// failure, goes on and quits when asked, instead of being ended by SIGXFSZ in the middle of a write.
TEST(PallimerProcess, AWritePastTheFileSizeLimitFailsWithoutEndingTheProcess) {
  constexpr rlim_t kLimit = 4096;  // below what a first start writes into its new library
  AppFolders folders;
  QProcess app;
  app.setProcessEnvironment(folders.environment());
  app.setChildProcessModifier([] {
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  app.start(QStringLiteral(PALLIMER_EXECUTABLE), {});
  QByteArray said;
  ASSERT_TRUE(runUntil([&] {
    said += app.readAllStandardError();
    return said.contains("Pallimer: Could not") || app.state() == QProcess::NotRunning;
  }));
  EXPECT_EQ(app.state(), QProcess::Running) << said.toStdString();
  ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(30'000));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
}

TEST(PallimerProcess, AnInvalidLibraryPathStillQuits) {
  for (const QStringList& arguments : {QStringList{"--database", ""}, QStringList{"--database", "folder/"},
                                       QStringList{"--database"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    AppFolders folders;
    Process app(folders, arguments);
    // Listening for later starts comes after the quit signals are handled.
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(folders.socket()); }));
    app.terminate();
    EXPECT_TRUE(app.exitsCleanly());
  }
}

// A library whose saves left about 10 MB of replaced chunks comes back to its compact size within
// one run: the quit collects it after its last commit, every note kept.
TEST(PallimerProcess, ALibraryFullOfGarbageIsCompactAfterOneRun) {
  AppFolders folders;
  const QString library = folders.data() + QStringLiteral("/notes.vaskmere");
  const std::string path = library.toStdString();
  testing::writeLibraryWithGarbage(path, 20, 100);
  const std::string compact = (folders.data() + QStringLiteral("/compact.vaskmere")).toStdString();
  testing::executeSQL(path, "VACUUM INTO '" + compact + "'");
  const qint64 compactSize = QFileInfo(QString::fromStdString(compact)).size();
  ASSERT_GT(QFileInfo(library).size(), 5 * compactSize);
  const auto texts = noteTexts(library);

  Process app(folders, {"--database", library});
  // Loaded once its first backup is published beside it.
  const QDir backups(folders.data() + QStringLiteral("/.recovery"));
  ASSERT_TRUE(runUntil([&] {
    return !backups.entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot)
                .filter(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")))
                .isEmpty();
  }));
  app.terminate();
  ASSERT_TRUE(app.exitsCleanly());
  EXPECT_LE(QFileInfo(library).size(), compactSize + compactSize / 10);
  EXPECT_EQ(noteTexts(library), texts);
}

// A runtime folder of another session: a start there does not find the running one's socket.
class OtherRuntime {
 public:
  OtherRuntime() { QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
  QProcessEnvironment over(const AppFolders& folders) const {
    QProcessEnvironment environment = folders.environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    return environment;
  }

 private:
  QTemporaryDir folder_;
};

// A start that finds its library taken by a process in another runtime folder, or named with
// --database, hands its links to that process and opens nothing itself.
TEST(PallimerProcess, AStartWhoseLibraryAnotherProcessHoldsHandsOverToIt) {
  AppFolders folders;
  Process running(folders, {});
  ASSERT_TRUE(runUntil([&] { return LibraryInstanceLock::holderSocket(folders.library()).has_value(); }));
  const OtherRuntime other;
  for (const QStringList& arguments : {QStringList{}, QStringList{"--database", folders.library()}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess later;
    later.setProcessEnvironment(other.over(folders));
    later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    later.start(QStringLiteral(PALLIMER_EXECUTABLE), arguments);
    ASSERT_TRUE(runUntil([&] { return later.state() == QProcess::NotRunning; }));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
  }
  EXPECT_EQ(running.process.state(), QProcess::Running);
  running.terminate();
  EXPECT_TRUE(running.exitsCleanly());
}

// A start that names another library with --database opens it in a process of its own beside the
// running application, which keeps its library and the application's socket; later starts go to
// the process of the library they name, a start naming none to the running application.
TEST(PallimerProcess, AStartNamingAnotherLibraryOpensItBesideTheRunningApplication) {
  AppFolders folders;
  Process running(folders, {});
  ASSERT_TRUE(runUntil([&] { return LibraryInstanceLock::holderSocket(folders.library()) == folders.socket(); }));
  const QString other = folders.data() + QStringLiteral("/other.vaskmere");
  Process beside(folders, {"--database", other});
  ASSERT_TRUE(runUntil([&] {
    const std::optional<QString> holder = LibraryInstanceLock::holderSocket(other);
    return (holder && *holder != folders.socket()) || beside.process.state() == QProcess::NotRunning;
  }));
  EXPECT_EQ(beside.process.state(), QProcess::Running);
  EXPECT_EQ(LibraryInstanceLock::holderSocket(folders.library()), folders.socket());

  for (const QStringList& arguments :
       {QStringList{}, QStringList{"--database", folders.library()}, QStringList{"--database", other}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    Process later(folders, arguments);
    EXPECT_TRUE(later.exitsCleanly());
  }
  EXPECT_EQ(running.process.state(), QProcess::Running);
  EXPECT_EQ(beside.process.state(), QProcess::Running);
  for (Process* app : {&running, &beside}) {
    app->terminate();
    EXPECT_TRUE(app->exitsCleanly());
  }
  // The process beside made the library its notes library.
  EXPECT_EQ(testing::querySQL(other.toStdString(), "SELECT name FROM sqlite_master WHERE name = 'notes'").size(), 1u);
}

// A malformed --database is said by a start of its own, as when nothing runs, rather than handed to
// the running application, which would take it as a plain start.
TEST(PallimerProcess, AMalformedLibraryOptionBesideTheRunningApplicationIsSaid) {
  AppFolders folders;
  Process running(folders, {});
  ASSERT_TRUE(runUntil([&] { return LibraryInstanceLock::holderSocket(folders.library()).has_value(); }));
  QProcess malformed;
  malformed.setProcessEnvironment(folders.environment());
  malformed.start(QStringLiteral(PALLIMER_EXECUTABLE), {"--database", ""});
  QByteArray said;
  ASSERT_TRUE(runUntil([&] {
    said += malformed.readAllStandardError();
    return said.contains("Invalid --database option: provide one database file path.") ||
           malformed.state() == QProcess::NotRunning;
  }));
  ASSERT_EQ(malformed.state(), QProcess::Running) << said.toStdString();
  ::kill(static_cast<pid_t>(malformed.processId()), SIGTERM);
  EXPECT_TRUE(malformed.waitForFinished(30'000));
  running.terminate();
  EXPECT_TRUE(running.exitsCleanly());
}

// A holder that does not answer keeps its library: the later start says so and opens nothing.
TEST(PallimerProcess, AStartWhoseLibraryIsHeldByAProcessThatDoesNotAnswerOpensNothing) {
  AppFolders folders;
  const std::string library = folders.data().toStdString() + "/mine.vaskmere";
  testing::executeSQL(library, "CREATE TABLE t (x); SELECT vask_commit('-A', '-m', 'kept');");
  const auto before = testing::fileState(library);
  const std::optional<LibraryInstanceLock> held = LibraryInstanceLock::take(QString::fromStdString(library));
  ASSERT_TRUE(held.has_value());
  const OtherRuntime other;
  QProcess later;
  later.setProcessEnvironment(other.over(folders));
  later.start(QStringLiteral(PALLIMER_EXECUTABLE), {"--database", QString::fromStdString(library)});
  QByteArray said;
  ASSERT_TRUE(runUntil([&] {
    said += later.readAllStandardError();
    return said.contains("This library is open in another Pallimer window.") ||
           later.state() == QProcess::NotRunning;
  }));
  EXPECT_TRUE(said.contains("This library is open in another Pallimer window.")) << said.toStdString();
  later.kill();
  later.waitForFinished();
  EXPECT_EQ(testing::fileState(library), before);
  EXPECT_FALSE(QFileInfo::exists(folders.library()));
}

// The test process plays the running application; the executable is the later start.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<PallimerApp>(QStringList{"pallimer"}, folders_.folders());
    ASSERT_TRUE(app_->listenForLaterStarts(folders_.socket()));
    app_->openNotesWindow();
    QApplication::setActiveWindow(app_->notesWindow());
    ASSERT_TRUE(runUntil([&] { return app_->store().isDatabaseReady(); }));
    welcome_ = app_->store().list().notes().front().id;
    app_->store().list().setSelection(std::nullopt);
  }
  // As main's last step: the waits cancelled in the teardown end before the test program exits.
  void TearDown() override {
    app_.reset();
    finishCancelledWork();
  }

  bool laterStart(const QStringList& arguments) {
    QProcess later;
    later.setProcessEnvironment(folders_.environment());
    later.start(QStringLiteral(PALLIMER_EXECUTABLE), arguments);
    if (!runUntil([&] { return later.state() == QProcess::NotRunning; })) return false;
    return later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0;
  }

  void send(const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(folders_.socket());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.flush();
    runUntil([&] { return socket.bytesToWrite() == 0; });
    socket.disconnectFromServer();
    QCoreApplication::processEvents();
  }

  static QString link(const document::Uuid& id) { return QStringLiteral("pallimer://note/") + QString::fromStdString(id.upperText()); }

  AppFolders folders_;
  std::unique_ptr<PallimerApp> app_;
  document::Uuid welcome_;
};

TEST_F(HandOver, ALaterStartHandsItsLinkOverAndTheRunningOneSelectsTheNote) {
  ASSERT_TRUE(laterStart({link(welcome_)}));
  ASSERT_TRUE(runUntil([&] { return app_->store().list().selection() == welcome_; }));
  // The window has shown the opening: it is consumed.
  EXPECT_TRUE(runUntil([&] { return !app_->store().links().openedNoteLink(); }));
  // The editor of the note keeps the focus once the window has come forward and settled.
  runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(app_->notesWindow()->content().paneFocus().value(), Pane::editor);
}

TEST_F(HandOver, AnUnrecognizedLinkRaisesItsAlert) {
  ASSERT_TRUE(laterStart({QStringLiteral("pallimer://note/abc")}));
  ASSERT_TRUE(runUntil([&] { return app_->store().links().noteLinkAlert().has_value(); }));
  EXPECT_EQ(app_->store().links().noteLinkAlert(), document::NoteLinkAlert::notRecognized);
  QMessageBox* alert = app_->notesWindow()->content().noteLinkAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Link not recognized"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("This link does not identify a note in this app."));
  // Wide enough for its title in a title bar, and over the notes window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
  EXPECT_GE(alert->width(), toolkit::kAlertWidth);
  EXPECT_TRUE(app_->notesWindow()->frameGeometry().contains(alert->frameGeometry().center()));
  alert->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(runUntil([&] { return !app_->store().links().noteLinkAlert(); }));
}

TEST_F(HandOver, OfTwoLinksInOneMessageOnlyTheLastCounts) {
  send(encodeInstanceMessage({QUrl("pallimer://note/abc"), QUrl(link(welcome_))}));
  ASSERT_TRUE(runUntil([&] { return app_->store().list().selection() == welcome_; }));
  EXPECT_FALSE(app_->store().links().noteLinkAlert());
}

TEST_F(HandOver, OversizedAndGarbledMessagesAreDroppedAndTheApplicationRunsOn) {
  send(QByteArray("pallimer-open 1\n") + QByteArray(kMaximumInstanceMessageBytes, 'x'));
  send(QByteArray("hello\n"));
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(app_->store().list().selection());
  EXPECT_FALSE(app_->store().links().noteLinkAlert());
  ASSERT_TRUE(laterStart({link(welcome_)}));
  EXPECT_TRUE(runUntil([&] { return app_->store().list().selection() == welcome_; }));
}

TEST_F(HandOver, NoteLinksGoToTheNotesAndEveryOtherURLToTheCallbackInbox) {
  const QString second = kCallbackScheme + QStringLiteral(":/oauth/callback?code=d&state=t");
  const QString welcome = link(welcome_);
  struct Case {
    const char* name;
    QStringList urls;
    QStringList callbacks;
    bool selectsWelcome;
  };
  const Case cases[] = {
      {"callback alone", {kCallback}, {kCallback}, false},
      {"note link, then callback", {welcome, kCallback}, {kCallback}, true},
      {"callback, then note link", {kCallback, welcome}, {kCallback}, true},
      {"two callbacks in order", {kCallback, second}, {kCallback, second}, false},
      {"unknown link, callback, last link", {"pallimer://note/abc", kCallback, welcome}, {kCallback}, true},
      {"note link scheme in capitals", {"PALLIMER://note/" + welcome.sliced(16), kCallback}, {kCallback}, true},
      {"callback of another scheme is dropped", {"https://example.com/callback?code=c", kCallback}, {kCallback}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->store().list().setSelection(std::nullopt);
    AwaitedCallbacks awaited;
    QList<QUrl> urls;
    for (const QString& url : c.urls) urls.push_back(QUrl(url));
    send(encodeInstanceMessage(urls));
    // The whole message is handled at once: once its callbacks are in, so is its note link.
    ASSERT_TRUE(runUntil([&] { return awaited.received.size() == c.callbacks.size(); }));
    EXPECT_EQ(awaited.received, c.callbacks);
    if (c.selectsWelcome) {
      EXPECT_TRUE(runUntil([&] { return app_->store().list().selection() == welcome_; }));
    } else {
      runUntil([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_FALSE(app_->store().list().selection());
    }
    // A callback is never a note link, so it never raises the link alert.
    EXPECT_FALSE(app_->store().links().noteLinkAlert());
  }
}

TEST_F(HandOver, ALaterStartHandsItsCallbackToTheWaitingLoginAndExits) {
  AwaitedCallbacks awaited;
  ASSERT_TRUE(laterStart({kCallback}));
  ASSERT_TRUE(runUntil([&] { return !awaited.received.isEmpty(); }));
  EXPECT_EQ(awaited.received, QStringList{kCallback});
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(app_->store().list().selection());
  EXPECT_FALSE(app_->store().links().noteLinkAlert());
}

// The browser login's desktop is installed with the application and may start a login only while
// callbacks can come back, that is while the single-instance server listens at the application's
// socket: a callback never comes to a library's own.
TEST_F(HandOver, TheBrowserLoginMayStartOnlyWhileTheServerListens) {
  EXPECT_TRUE(BrowserPresentationPlatform::installed()->canStart(kCallbackScheme));
  app_.reset();
  EXPECT_FALSE(BrowserPresentationPlatform::installed()->canStart(kCallbackScheme));
  PallimerApp notListening(QStringList{"pallimer"}, folders_.folders());
  EXPECT_FALSE(BrowserPresentationPlatform::installed()->canStart(kCallbackScheme));
  ASSERT_TRUE(notListening.listenForLibraryStarts(folders_.runtime() + QStringLiteral("/pallimer-instance-library")));
  EXPECT_FALSE(BrowserPresentationPlatform::installed()->canStart(kCallbackScheme));
}

TEST(PallimerApplication, ACallbackBeforeTheStoreIsReadyIsDeliveredAtOnce) {
  AppFolders folders;
  {
    PallimerApp app(QStringList{"pallimer"}, folders.folders());
    AwaitedCallbacks awaited;
    app.delegate().openURLs({QUrl(kCallback)});
    EXPECT_EQ(awaited.received, QStringList{kCallback});
  }
  finishCancelledWork();
}

// The running application holds its library and says where it listens: a start in another
// runtime folder finds it through the library and hands its link over.
TEST_F(HandOver, ALaterStartInAnotherRuntimeFolderHandsItsLinkToTheLibrarysHolder) {
  std::optional<LibraryInstanceLock> held = LibraryInstanceLock::take(folders_.library());
  ASSERT_TRUE(held.has_value());
  held->announce(folders_.socket());
  const OtherRuntime other;
  QProcess later;
  later.setProcessEnvironment(other.over(folders_));
  later.start(QStringLiteral(PALLIMER_EXECUTABLE), {link(welcome_)});
  ASSERT_TRUE(runUntil([&] { return later.state() == QProcess::NotRunning; }));
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_TRUE(runUntil([&] { return app_->store().list().selection() == welcome_; }));
}

TEST_F(HandOver, ALaterStartWithoutLinksBringsTheNotesWindowBack) {
  app_->notesWindow()->close();
  ASSERT_TRUE(runUntil([&] { return !app_->delegate().notesWindow(); }));
  ASSERT_TRUE(laterStart({}));
  EXPECT_TRUE(runUntil([&] { return app_->delegate().notesWindow() && app_->notesWindow()->isVisible(); }));
}

}  // namespace
}  // namespace pallimer
