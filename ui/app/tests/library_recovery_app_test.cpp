// The recovery flow as the application runs it: the delegate's controller over a store that found
// its library damaged at start, the real recovery dialogs on the offscreen platform clicked through
// with QTest, and a recorded account side. A timer plays the user, since every dialog runs its own
// event loop.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/tests/library_fixture.h"
#include "app/recovery/tests/read_only_library_files.h"
#include "app/recovery/tests/recording_account.h"
#include "app/recovery/tests/recovery_fixture.h"
#include "app/recovery/tests/test_coordinator.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/run_until.h"
#include "ui/app/app_delegate.h"
#include "ui/app/menu_commands.h"
#include "ui/recovery/recovery_alert.h"
#include "ui/recovery/recovery_progress_panel.h"

namespace pallimer {
namespace {

using namespace Qt::StringLiterals;
using testing::settle;

// The user: once the recovery dialog in front has the title of the next step, runs the step's check
// and clicks its button. Every dialog shown is recorded.
class ScriptedUser {
 public:
  struct Step {
    QString dialog;
    QString button;  // empty: a key press instead
    std::function<void(RecoveryAlert&)> whileShown;
  };

  explicit ScriptedUser(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { act(); });
    timer_.start();
  }
  bool finished() const { return next_ == steps_.size(); }
  const QStringList& seen() const { return seen_; }

 private:
  void act() {
    auto* alert = qobject_cast<RecoveryAlert*>(QApplication::activeModalWidget());
    if (!alert || !alert->isVisible() || alert == last_ || finished()) return;
    last_ = alert;
    seen_ << alert->title().text();
    const Step& step = steps_[next_];
    if (alert->title().text() != step.dialog) return;
    ++next_;
    if (step.whileShown) step.whileShown(*alert);
    for (QPushButton* button : alert->buttons()) {
      if (button->text() == step.button) QTest::mouseClick(button, Qt::LeftButton);
    }
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QStringList seen_;
  QPointer<RecoveryAlert> last_;
  QTimer timer_;
};

int visibleProgressPanels() {
  int shown = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    shown += qobject_cast<RecoveryProgressPanel*>(window) && window->isVisible();
  }
  return shown;
}

class LibraryRecoveryApp : public testing::RecoveryFixture {
 public:
  // The library's backup holds "kept"; "lost" came after it; then the file was damaged by SQL while
  // no store had it open, and the next store found it corrupt at its start.
  void startOnDamagedLibrary() {
    damageAfterBackup();
    backedUp = backedUpNoteIDs().value_or("");
    ASSERT_FALSE(backedUp.empty());
    store = openStore();
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    configureBackups(*store, false);
    account->coordinator = std::make_shared<testing::FileCoordinator>(registry, QString());
    delegate.configureNoteLinks(*store, {});
  }
  // What the notes window does when it first shows.
  void windowAppears() { delegate.configureLibraryRecovery(*store, account, {}, {}); }
  // A store opens `live`, which it cannot open for a cause outside the library's contents, without
  // sync services. The user chooses Try Again, which fails the same way, then Quit: the first dialog
  // explains with body, the second adds notice as its second paragraph.
  void expectTryAgainToFail(const QString& body, const QString& notice) {
    store = openStore();
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    const QString notOpened = u"Your notes couldn’t be opened"_s;
    int terminations = 0;
    QObject counting;  // the count's connection ends with it
    QObject::connect(&delegate, &AppDelegate::terminate, &counting, [&] { ++terminations; });
    delegate.configureNoteLinks(*store, {});
    windowAppears();
    QStringList explanations;
    const auto read = [&](RecoveryAlert& alert) { explanations << alert.explanation().text(); };
    ScriptedUser user({{notOpened, u"Try Again"_s, read}, {notOpened, u"Quit"_s, read}});
    ASSERT_TRUE(platform::testing::runUntil([&] { return terminations > 0; }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(user.seen(), QStringList({notOpened, notOpened}));
    EXPECT_EQ(explanations, QStringList({body, body + u"\n\n"_s + notice}));
    store.reset();
    settle();
  }

  std::unique_ptr<NoteStore> store;
  std::shared_ptr<testing::RecordingAccount> account = std::make_shared<testing::RecordingAccount>();
  AppDelegate delegate;
  std::string backedUp;
};

TEST_F(LibraryRecoveryApp, ADamagedLibraryIsRestoredFromItsBackupThroughTheDialogs) {
  startOnDamagedLibrary();
  platform::UserDefaults defaults(folder.filePath("defaults.ini"));
  UpdateController updates;
  MenuCommands menus(*store, PaneDefaults(defaults), delegate, updates, {});
  EXPECT_TRUE(menus.recoverNotes().isVisible());
  menus.recoverNotes().trigger();  // before the controller exists: nothing
  windowAppears();
  LibraryRecoveryController* controller = delegate.libraryRecoveryController();
  ASSERT_NE(controller, nullptr);

  int resumesWhileSuccessShown = -1;
  std::string notesWhileSuccessShown;
  ScriptedUser user({
      {u"Your notes need recovery"_s, u"Restore Backup…"_s, nullptr},
      {u"Restore the local backup?"_s, u"Restore"_s, nullptr},
      {u"Your saved notes are restored"_s, u"Continue"_s,
       [&](RecoveryAlert&) {
         resumesWhileSuccessShown = account->resumes;
         notesWhileSuccessShown = noteTexts(*store);
       }},
  });
  ASSERT_TRUE(platform::testing::runUntil(
      [&] { return user.finished() && !QApplication::activeModalWidget() && account->resumes > 0; },
      std::chrono::seconds(60)));
  settle();

  EXPECT_EQ(user.seen(), QStringList({u"Your notes need recovery"_s, u"Restore the local backup?"_s,
                                      u"Your saved notes are restored"_s}));
  EXPECT_EQ(notesWhileSuccessShown, "kept;");
  EXPECT_EQ(resumesWhileSuccessShown, 0);
  EXPECT_EQ(account->resumes, 1);
  EXPECT_GE(account->suspends, 1);
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_EQ(noteTexts(*store), "kept;");
  EXPECT_EQ(testing::noteIDs(live), backedUp);
  ASSERT_TRUE(store->recovery().lastLibraryRecovery().has_value());
  LibraryRecoveryStorage storage(QUrl::fromLocalFile(libraryFolder));
  EXPECT_EQ(storage.read(store->recovery().lastLibraryRecovery()->artifactURL.toLocalFile()).phase, LibraryRecoveryPhase::activated);
  EXPECT_EQ(visibleProgressPanels(), 0);
  EXPECT_FALSE(menus.recoverNotes().isVisible());

  // A notes window shown again builds no second controller.
  windowAppears();
  EXPECT_EQ(delegate.libraryRecoveryController(), controller);
}

TEST_F(LibraryRecoveryApp, ALibraryThisUserMayNotWriteAsksForItsPermissionsAlsoAfterTryAgain) {
  addNote(*openStore(), "kept");
  settle();
  testing::ReadOnlyLibraryFiles readOnly({live.toStdString()});
  expectTryAgainToFail(u"Pallimer cannot access the notes library. Check its file permissions, then try again."_s,
                       u"The recovery files could not be accessed. Check file permissions, then try again."_s);
}

// In a build without sync no connection takes part in recovery, and the dialog does not ask for one.
TEST_F(LibraryRecoveryApp, WithoutSyncAFailedTryAgainAsksToCheckNoConnection) {
  testing::writeFile(live, "these are not a library's bytes");
  expectTryAgainToFail(
      u"Pallimer could not open this library. Try again. The saved library has not been replaced."_s,
      u"Recovery could not finish. Check your disk space and file access, then try again."_s);
}

TEST_F(LibraryRecoveryApp, CtrlQInTheRecoveryDialogQuitsAtOnceLeavingTheIssue) {
  startOnDamagedLibrary();
  int terminations = 0;
  QObject::connect(&delegate, &AppDelegate::terminate, [&] { ++terminations; });
  windowAppears();
  ScriptedUser user({{u"Your notes need recovery"_s, QString(),
                      [](RecoveryAlert& alert) { QTest::keyClick(&alert, Qt::Key_Q, Qt::ControlModifier); }}});
  ASSERT_TRUE(platform::testing::runUntil([&] { return terminations > 0; }, std::chrono::seconds(60)));
  settle();

  // The gate handed the quit to the controller, which closed the dialog, held sync, quiesced the
  // store and asked again: the open issue let that quit through without a flush.
  EXPECT_TRUE(user.finished());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(delegate.terminationGate().permitsRecoveryQuit());
  EXPECT_FALSE(delegate.terminationGate().terminationPending());
  EXPECT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_GE(account->suspends, 2);
  EXPECT_EQ(account->resumes, 0);
  EXPECT_EQ(visibleProgressPanels(), 0);
}

}  // namespace
}  // namespace pallimer
