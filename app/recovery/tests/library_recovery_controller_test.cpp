// The recovery controller over a real note store on fixture libraries, a scripted presenter and a
// recorded account side whose coordinator restores from a library file: which dialogs and progress
// messages each path shows, what the store is left with, and when sync is held and let go.
#include <QFileInfo>

#include "app/account_session/account_session_failure.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/library_backup/tests/library_fixture.h"
#include "app/recovery/account_sync_provisioning_failure.h"
#include "app/recovery/library_recovery_controller.h"
#include "app/recovery/library_recovery_texts.h"
#include "platform/testing/await_blocking.h"
#include "library_recovery_titles.h"
#include "recording_account.h"
#include "recovery_fixture.h"
#include "scripted_presenter.h"
#include "test_coordinator.h"

namespace pallimer {
namespace {

using Action = LibraryRecoveryAction;
using platform::testing::awaitBlocking;
using testing::settle;
namespace text = library_recovery_text;

// The synced-restore scenario expects credentials to be asked for under this same key, because
// kRoute below carries it into the account's library.
const AccountKey kAlice{"prod", "alice"};
const AccountRoute kRoute{kAlice, "route-1", 7};
using testing::kRemoteNotes;

// The titles from here on are spelled out in full, because the tests compare the whole ordered
// list of titles shown. A changed word in a title fails every scenario that shows it.
const QString kNeedsRecovery = QStringLiteral(u"Your notes need recovery");
using testing::kNotOpened;
const QString kRestoreLocal = QStringLiteral(u"Restore the local backup?");
const QString kRestoreSynced = QStringLiteral(u"Restore synced notes?");
const QString kRestored = QStringLiteral(u"Your saved notes are restored");
const QString kUpdateToOpen = QStringLiteral(u"Update Pallimer to open your notes");
const QString kUpdateToRestore = QStringLiteral(u"Update Pallimer to restore this copy");

// The starting condition of a world. Each value picks a branch of the ControllerWorld constructor,
// and each branch must leave the store with a published recovery issue.
enum class Library {
  damagedWithBackup,         // corrupt; its accepted backup holds "kept", "lost" came after it
  accountDamagedWithBackup,  // the same, in the account's database, which also has a synced copy
  accountDamaged,            // corrupt account database without a backup; the synced copy holds 20 notes
  accountDamagedTooNewCopy,  // the same, with a synced copy too new to restore
  openable,                  // a sound file whose open failed once (disk full)
  tooNew,                    // saved by a newer version
};

// One run: a library, a store that found it in trouble, and a controller over it.
class ControllerWorld : public testing::RecoveryFixture {
 public:
  // GoogleTest leaves TestBody pure virtual. The empty body makes the fixture a concrete class, so
  // a test can build worlds as local objects, one for each row of its table, instead of getting a
  // single one through TEST_F.
  void TestBody() override {}

  explicit ControllerWorld(Library library) {
    // The three account libraries have to move before the switch below, so that the damage and the
    // opening apply to the account's database and not to the one without an account.
    const bool onAccount = library == Library::accountDamagedWithBackup || library == Library::accountDamaged ||
                           library == Library::accountDamagedTooNewCopy;
    if (onAccount) moveToAccountWithRemote(library == Library::accountDamagedTooNewCopy);
    switch (library) {
      case Library::damagedWithBackup:
      case Library::accountDamagedWithBackup:
        backUpThenDamage();
        break;
      case Library::accountDamaged:
      case Library::accountDamagedTooNewCopy:
        // The file is damaged before any store opens it, so the corruption is found by openStore
        // itself and no failure has to be recorded by hand.
        testing::damageBySQL(live);
        store = openStore();
        break;
      case Library::openable:
        // The file stays sound here: the store opens normally, takes a note, and is only told of a
        // disk-full failure. A later retry can therefore succeed and find the note "sound" again.
        store = openStore();
        addNote(*store, "sound");
        store->recordLibraryFailure(testing::diskFull(), liveURL);
        break;
      case Library::tooNew:
        {
          // The inner scope destroys the first store before the version is changed, so the file is
          // not edited over a separate connection while a store still has it open. The second
          // openStore then reads version 9.
          auto first = openStore();
          addNote(*first, "newer");
        }
        settle();
        testing::LibraryConnection(live).exec("UPDATE app_metadata SET value = 9 WHERE key = 'schema_version'");
        store = openStore();
        break;
    }
    // Precondition of every test here: without an issue the controller would have nothing to
    // present, and the expectations about dialogs would fail for a misleading reason.
    EXPECT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    configureBackups(*store, false);
  }
  ~ControllerWorld() override {
    // The controller goes first because it works on the store and calls back into this object. The
    // settle at the end lets the released dialog task finish while the store, the account and the
    // presenter still exist.
    controller.reset();
    // A dialog left open still holds its task; answering it lets the task end.
    presenter->answer(Action::cancel);
    settle();
  }

  // Call this after the account and the script are arranged, since the flow may begin as soon as
  // the controller exists. The three callbacks only record: two counters, and one entry in quits
  // for each call with the permit it was given.
  void start(bool automaticPresentation = true) {
    controller = std::make_unique<LibraryRecoveryController>(
        *store, account, presenter, automaticPresentation, [this] { ++updateChecks; },
        [this] { ++settingsOpened; }, [this](bool permit) { quits.push_back(permit); });
  }
  // Lets the flow run until its script is used up and a dialog waits for the user (endsOpen) or
  // no dialog, work or progress is left.
  void runUntilQuiet(bool endsOpen) {
    // An unfinished script means that more dialogs are still to come, so a moment without a dialog
    // does not count as the end until the script is used up.
    waitFor([this, endsOpen] {
      if (!presenter->scriptDone()) return false;
      // An open dialog is enough here, and the busy flag is left out on purpose: the failed local
      // restore scenario holds that flag itself while the last dialog waits, so testing it would
      // never let the wait end.
      if (endsOpen) return presenter->showing();
      return !presenter->showing() && !presenter->panel && !store->recovery().isLibraryRecoveryBusy();
    });
    settle();
  }

  // Titles in the order shown, repeats included. A flow that prepares again after a cancelled
  // confirmation gives the main title twice, for example recovery, restore, recovery.
  std::vector<QString> titles() const {
    std::vector<QString> shown;
    for (const auto& dialog : presenter->dialogs) shown.push_back(dialog.title);
    return shown;
  }

  std::shared_ptr<testing::ScriptedPresenter> presenter = std::make_shared<testing::ScriptedPresenter>();
  std::shared_ptr<testing::RecordingAccount> account = std::make_shared<testing::RecordingAccount>();
  // Set only for the account libraries, where tests read its copies and discards. Scenarios over
  // other libraries that need sync give account->coordinator a coordinator of their own and leave
  // this one null.
  std::shared_ptr<testing::FileCoordinator> coordinator;
  std::unique_ptr<NoteStore> store;
  // Declared after the store so that it is destroyed before it, as it holds a reference to the
  // store. Keep this order even though the destructor already resets it.
  std::unique_ptr<LibraryRecoveryController> controller;
  // One entry for each quit callback, so the size shows how often the flow ended and the value
  // shows whether a recovery quit was permitted.
  std::vector<bool> quits;
  int updateChecks = 0;
  int settingsOpened = 0;
  // Path of the synced copy that the coordinator restores from. It stays empty when the library is
  // not an account's.
  QString remote;

 private:
  // Writes the synced copy as a separate library file holding kRemoteNotes notes. For the too-new
  // case its schema version is then raised to 9, the same value that makes the tooNew library ask
  // for an update. The coordinator is kept here as well as given to the account, so that tests can
  // inspect it afterwards.
  void moveToAccountWithRemote(bool tooNewCopy) {
    moveToAccount(kRoute);
    remote = libraryFolder + "/remote.vaskmere";
    testing::writeVersion2Library(remote, kRemoteNotes);
    if (tooNewCopy) {
      testing::LibraryConnection(remote).exec("UPDATE app_metadata SET value = 9 WHERE key = 'schema_version'");
    }
    coordinator = std::make_shared<testing::FileCoordinator>(registry, remote);
    account->coordinator = coordinator;
  }
  // The store is opened only after the damage, so it meets the corrupt file with an accepted
  // backup beside it. It serves both the plain and the account library, because the move to the
  // account has already happened by then.
  void backUpThenDamage() {
    damageAfterBackup();
    store = openStore();
  }
};

// One row of the table: a starting library, what to arrange before the controller starts, and the
// complete outcome. The dialogs and progress lists must match exactly, so an extra dialog fails as
// surely as a missing one. A null arrange or check is skipped.
struct Scenario {
  const char* name;
  Library library;
  bool endsOpen;  // a dialog waits for the user at the end
  std::function<void(ControllerWorld&)> arrange;  // account and script
  std::vector<QString> dialogs;                   // titles, in order
  std::vector<QString> progress;
  // Calls recorded by the account. More suspends than resumes means that sync is still held at the
  // end, which is expected whenever the library has not been recovered. Libraries without a
  // coordinator expect 0 and 0.
  int suspends;
  int resumes;
  std::function<void(ControllerWorld&)> check;
};

TEST(LibraryRecoveryController, Scenarios) {
  using W = ControllerWorld;
  // Appends answers for the coming dialogs in order. A step may carry a hook, which runs while its
  // dialog is up and before the answer takes effect. That is how scenarios change the store or the
  // controller in the middle of a dialog.
  const auto script = [](W& w, std::vector<testing::ScriptedPresenter::Step> steps) {
    for (auto& step : steps) w.presenter->script.push_back(std::move(step));
  };
  const QString preparing = text::preparing();
  const Scenario scenarios[] = {
      {"a sound file offers Try Again and Quit and prepares no restore", Library::openable, true, nullptr, {kNotOpened},
       {preparing}, 0, 0,
       [](W& w) {
         // The library is sound, so replacing it would only lose edits: no restore is offered, and
         // none has been prepared in the store either.
         EXPECT_EQ(w.presenter->dialogs.back().actions, (std::vector{Action::retry, Action::quit}));
         EXPECT_FALSE(w.store->preparedLibraryRestoreID().has_value());
       }},
      {"a too-new library offers an update and no restore", Library::tooNew, true, nullptr, {kUpdateToOpen}, {preparing}, 0,
       0,
       [](W& w) {
         EXPECT_EQ(w.presenter->dialogs.back().actions, (std::vector{Action::retry, Action::update, Action::quit}));
         EXPECT_FALSE(w.store->preparedLibraryRestoreID().has_value());
       }},
      {"a local backup is offered and the synced copy is not", Library::accountDamagedWithBackup, true, nullptr,
       {kNeedsRecovery}, {preparing}, 1, 0,
       [](W& w) {
         // This account also has a synced copy, yet only the local backup is offered. The prepared
         // restore ID shows that the backup proposal is ready before the user has chosen anything.
         EXPECT_EQ(w.presenter->dialogs.back().actions, (std::vector{Action::retry, Action::local, Action::quit}));
         EXPECT_TRUE(w.store->preparedLibraryRestoreID().has_value());
       }},
      {"without a backup the synced copy is offered and the missing backup adds nothing", Library::accountDamaged, true,
       nullptr, {kNeedsRecovery}, {preparing}, 1, 0,
       [](W& w) {
         const LibraryRecoveryDialog& dialog = w.presenter->dialogs.back();
         EXPECT_EQ(dialog.actions, (std::vector{Action::retry, Action::remote, Action::quit}));
         // A failure message is attached as a last paragraph after a blank line. No blank line
         // therefore means that the lack of a backup was not reported as an error.
         EXPECT_FALSE(dialog.explanation.contains(QStringLiteral("\n\n")));
       }},
      {"without account services the synced copy is not offered", Library::accountDamaged, true,
       [](W& w) { w.account->coordinator = nullptr; }, {kNeedsRecovery}, {preparing}, 0, 0,
       [](W& w) { EXPECT_EQ(w.presenter->dialogs.back().actions, (std::vector{Action::retry, Action::quit})); }},
      {"a confirmed local restore reopens the backup; sync resumes after Continue", Library::damagedWithBackup, false,
       [&](W& w) {
         // Gives a library without an account something to suspend, so the hold on sync becomes
         // visible. The cancelled confirmation scenario uses the same library without a
         // coordinator and expects no suspends at all.
         w.account->coordinator = std::make_shared<testing::FileCoordinator>(w.registry, w.live);
         script(w, {{Action::local},
                    {Action::restore},
                    {Action::continueEditing, [&w] { EXPECT_EQ(w.account->resumes, 0); }}});
       },
       {kNeedsRecovery, kRestoreLocal, kRestored}, {preparing, text::restoring()}, 1, 1,
       [](W& w) {
         // The backup was taken with "kept" in it and "lost" was added later, so exactly "kept;"
         // proves that the store now reads the backup.
         EXPECT_EQ(w.noteTexts(*w.store), "kept;");
         EXPECT_FALSE(w.store->recovery().libraryRecoveryIssue().has_value());
         // The restore withdraws the issue, and that withdrawal must not close the success dialog.
         // Only the user's Continue ends it.
         EXPECT_EQ(w.presenter->dismissals, 0);
       }},
      {"the issue published and withdrawn while the success dialog is up leaves it", Library::damagedWithBackup, false,
       [&](W& w) {
         w.account->coordinator = std::make_shared<testing::FileCoordinator>(w.registry, w.live);
         script(w, {{Action::local},
                    {Action::restore},
                    {Action::continueEditing, [&w] {
                       // Publishes a new issue and then withdraws it by a successful retry, all
                       // under the open success dialog. Each settle lets the controller notice one
                       // change before the next, as otherwise the two could cancel out unseen.
                       w.store->recordLibraryFailure(testing::diskFull(), w.liveURL);
                       settle();
                       awaitBlocking(w.store->retryLibraryOpen(nullptr));
                       settle();
                     }}});
       },
       {kNeedsRecovery, kRestoreLocal, kRestored}, {preparing, text::restoring()}, 1, 1,
       [](W& w) {
         EXPECT_EQ(w.presenter->dismissals, 0);
         EXPECT_FALSE(w.store->recovery().libraryRecoveryIssue().has_value());
       }},
      {"a cancelled local confirmation forgets the proposal and prepares again", Library::damagedWithBackup, true,
       [&](W& w) { script(w, {{Action::local}, {Action::cancel}}); }, {kNeedsRecovery, kRestoreLocal, kNeedsRecovery},
       {preparing, preparing}, 0, 0,
       [](W& w) { EXPECT_TRUE(w.store->recovery().libraryRecoveryIssue().has_value()); }},
      {"a retry that opens the library shows nothing more and lets sync run", Library::openable, false,
       [&](W& w) {
         w.account->coordinator = std::make_shared<testing::FileCoordinator>(w.registry, w.live);
         script(w, {{Action::retry}});
       },
       {kNotOpened}, {preparing, text::opening()}, 1, 1,
       [](W& w) {
         // The retry reopened the same file, so the note written before the recorded failure is
         // still there and no restore took place.
         EXPECT_FALSE(w.store->recovery().libraryRecoveryIssue().has_value());
         EXPECT_EQ(w.noteTexts(*w.store), "sound;");
       }},
      {"a failed retry prepares again and shows its message", Library::damagedWithBackup, true,
       [&](W& w) { script(w, {{Action::retry}}); }, {kNeedsRecovery, kNeedsRecovery},
       {preparing, text::opening(), preparing}, 0, 0,
       [](W& w) {
         // The blank line marks the added message about the failed retry. The backup offer is
         // still present because the second preparation proposed it again.
         EXPECT_TRUE(w.presenter->dialogs.back().explanation.contains(QStringLiteral("\n\n")));
         EXPECT_EQ(w.presenter->dialogs.back().actions, (std::vector{Action::retry, Action::local, Action::quit}));
       }},
      {"a synced copy is downloaded, confirmed and restored", Library::accountDamaged, false,
       [&](W& w) { script(w, {{Action::remote}, {Action::restore}, {Action::continueEditing}}); },
       {kNeedsRecovery, kRestoreSynced, kRestored}, {preparing, text::downloading(), text::restoring()}, 3, 1,
       [](W& w) {
         EXPECT_EQ(w.store->list().notes().size(), std::size_t(kRemoteNotes));
         // Both requests for credentials must name the library's own account, and the coordinator
         // must hold no downloaded copy once the restore is done.
         EXPECT_EQ(w.account->restores, 2);
         EXPECT_EQ(w.account->credentialsFor, (std::vector{kAlice, kAlice}));
         EXPECT_TRUE(w.coordinator->copies.empty());
       }},
      {"a cancelled synced confirmation discards the download and prepares again", Library::accountDamaged, true,
       [&](W& w) { script(w, {{Action::remote}, {Action::cancel}}); },
       {kNeedsRecovery, kRestoreSynced, kNeedsRecovery},
       {preparing, text::downloading(), text::cancelling(), preparing}, 3, 0,
       [](W& w) {
         // An empty list alone could also mean that nothing was ever downloaded, so the discard
         // count of 1 proves that a copy existed and was removed. The issue stays because the
         // library was not replaced.
         EXPECT_TRUE(w.coordinator->copies.empty());
         EXPECT_EQ(w.coordinator->discards, 1);
         EXPECT_TRUE(w.store->recovery().libraryRecoveryIssue().has_value());
       }},
      {"a signed-out download offers the settings with the sign-in message", Library::accountDamaged, true,
       [&](W& w) {
         // The session status and the credentials error agree here. The next scenario leaves the
         // status alone and fails with a 403, and it still offers the settings, so the error alone
         // is enough for the offer.
         w.account->status = AccountSessionStatus::signedOut;
         w.account->credentialsFailure = std::make_exception_ptr(AccountSessionFailure(AccountSessionFailure::Kind::signedOut));
         script(w, {{Action::remote}});
       },
       {kNeedsRecovery, kNeedsRecovery}, {preparing, text::downloading(), preparing}, 3, 0,
       [](W& w) {
         const LibraryRecoveryDialog& dialog = w.presenter->dialogs.back();
         EXPECT_EQ(dialog.actions, (std::vector{Action::retry, Action::remote, Action::settings, Action::quit}));
         EXPECT_TRUE(dialog.explanation.endsWith(QStringLiteral(
             u"\n\nSign in to this library\u2019s account in Settings, then choose Recover Notes from the Pallimer menu.")));
       }},
      {"a refused provisioning request of a signed-in session offers the settings", Library::accountDamaged, true,
       [&](W& w) {
         w.account->credentialsFailure = std::make_exception_ptr(HttpAccountSyncProvisioningFailure::http(403));
         script(w, {{Action::remote}});
       },
       {kNeedsRecovery, kNeedsRecovery}, {preparing, text::downloading(), preparing}, 3, 0,
       [](W& w) {
         EXPECT_EQ(w.presenter->dialogs.back().actions,
                   (std::vector{Action::retry, Action::remote, Action::settings, Action::quit}));
       }},
      {"another download failure offers no sign-in", Library::accountDamaged, true,
       [&](W& w) {
         // A 429 says nothing about the account, so the dialog keeps the synced copy on offer and
         // adds only the message to wait, without the settings button.
         w.account->credentialsFailure = std::make_exception_ptr(HttpAccountSyncProvisioningFailure::http(429));
         script(w, {{Action::remote}});
       },
       {kNeedsRecovery, kNeedsRecovery}, {preparing, text::downloading(), preparing}, 3, 0,
       [](W& w) {
         const LibraryRecoveryDialog& dialog = w.presenter->dialogs.back();
         EXPECT_EQ(dialog.actions, (std::vector{Action::retry, Action::remote, Action::quit}));
         EXPECT_TRUE(dialog.explanation.endsWith(QStringLiteral("\n\nSync is temporarily busy. Wait a moment, then try again.")));
       }},
      {"a too-new synced copy shows the synced update dialog without preparing again",
       Library::accountDamagedTooNewCopy, true, [&](W& w) { script(w, {{Action::remote}}); },
       {kNeedsRecovery, kUpdateToRestore}, {preparing, text::downloading()}, 2, 0,
       [](W& w) {
         // The start of the text tells the synced wording from the local one, which begins with
         // "The local recovery copy". There are 2 suspends and not 3 because nothing is prepared
         // again after the download.
         EXPECT_TRUE(w.presenter->dialogs.back().explanation.startsWith(QStringLiteral("The synced copy")));
       }},
      {"Check for Updates pauses the flow", Library::tooNew, false, [&](W& w) { script(w, {{Action::update}}); },
       {kUpdateToOpen}, {preparing}, 0, 0,
       [](W& w) {
         // The issue is still unresolved, yet no dialog is open at the end: the flow waits for the
         // user to come back from the update check.
         EXPECT_EQ(w.updateChecks, 1);
         EXPECT_EQ(w.settingsOpened, 0);
       }},
      {"requests while working or presenting are ignored", Library::accountDamagedWithBackup, false,
       [&](W& w) {
         // Two ignored requests: one while the preparation suspends sync, one while the dialog is
         // up. If either were queued, a second main dialog would follow the cancel and the list of
         // titles would be longer.
         w.account->duringSuspend = [&w] { w.controller->requestPresentation(); };
         script(w, {{Action::cancel, [&w] { w.controller->requestPresentation(); }}});
       },
       {kNeedsRecovery}, {preparing}, 1, 0, nullptr},
      {"a request between a step and its follow-up is ignored", Library::damagedWithBackup, true,
       [&](W& w) { w.presenter->whileHiding = [&w] { w.controller->requestPresentation(); }; }, {kNeedsRecovery},
       {preparing}, 0, 0, nullptr},
      {"a failed local restore offers no sign-in, signed out or not", Library::damagedWithBackup, true,
       [&](W& w) {
         // With a coordinator and a signed-out session, everything that could suggest signing in
         // is present. The failure is still a local one, so the settings must not appear.
         w.account->coordinator = std::make_shared<testing::FileCoordinator>(w.registry, w.live);
         w.account->status = AccountSessionStatus::signedOut;
         // Another recovery holds the store: the restore and the next preparation are refused.
         script(w, {{Action::local}, {Action::restore, [&w] { w.store->recovery().setLibraryRecoveryBusy(true); }}});
       },
       {kNeedsRecovery, kRestoreLocal, kNeedsRecovery}, {preparing, text::restoring(), preparing}, 2, 0,
       [](W& w) {
         const LibraryRecoveryDialog& dialog = w.presenter->dialogs.back();
         // The local offer is gone as well, because the busy flag made the second preparation fail
         // too and there is no proposal to show.
         EXPECT_EQ(dialog.actions, (std::vector{Action::retry, Action::quit}));
         EXPECT_TRUE(dialog.explanation.endsWith(QStringLiteral("\n\nAnother recovery operation is still finishing.")));
         // The hook took this flag in place of another recovery, so the test must give it back
         // before the world is torn down.
         w.store->recovery().setLibraryRecoveryBusy(false);
       }},
      {"the issue withdrawn while the main dialog is up closes it and nothing follows", Library::openable, false,
       [&](W& w) {
         // The store is reopened behind the controller's back while its dialog waits. The scripted
         // retry then arrives too late to be carried out, which is why no opening message is
         // expected after the preparing one.
         script(w, {{Action::retry, [&w] { awaitBlocking(w.store->retryLibraryOpen(nullptr)); }}});
       },
       {kNotOpened}, {preparing}, 0, 0,
       [](W& w) {
         // Here the controller closes the dialog itself, in contrast to the success dialog,
         // because the problem it describes no longer exists.
         EXPECT_EQ(w.presenter->dismissals, 1);
         EXPECT_FALSE(w.store->recovery().libraryRecoveryIssue().has_value());
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Each row gets a fresh world, and the arrangement comes before start so that the first
    // preparation already sees the scripted account.
    ControllerWorld w(scenario.library);
    if (scenario.arrange) scenario.arrange(w);
    w.start();
    w.runUntilQuiet(scenario.endsOpen);
    EXPECT_EQ(w.presenter->showing(), scenario.endsOpen);
    EXPECT_EQ(w.titles(), scenario.dialogs);
    EXPECT_EQ(w.presenter->progress, scenario.progress);
    EXPECT_EQ(w.account->suspends, scenario.suspends);
    EXPECT_EQ(w.account->resumes, scenario.resumes);
    EXPECT_TRUE(w.quits.empty());
    if (scenario.check) scenario.check(w);
  }
}

TEST(LibraryRecoveryController, AfterAnExternalChoiceOnlyRecoverNotesReopensTheDialog) {
  // The two choices that send the user elsewhere need different libraries: Check for Updates is on
  // the first dialog of a too-new library, while the settings appear only after a download has
  // failed for lack of a sign-in.
  for (const auto& [choice, library] : {std::pair{Action::update, Library::tooNew},
                                        std::pair{Action::settings, Library::accountDamaged}}) {
    SCOPED_TRACE(buttonTitle(choice).toStdString());
    ControllerWorld w(library);
    if (choice == Action::settings) {
      // Offer the settings: a signed-out download first.
      w.account->status = AccountSessionStatus::signedOut;
      // A different error type from the scenarios above, which also has to lead to the settings
      // button. The remote step triggers the download that throws it.
      w.account->credentialsFailure = std::make_exception_ptr(LibraryRestoreFailure(LibraryRestoreFailure::Kind::authenticationRequired));
      w.presenter->script.push_back({Action::remote});
    }
    w.presenter->script.push_back({choice});
    w.start();
    w.runUntilQuiet(false);
    // Baselines for the rest of the test, taken because the two choices arrive here after
    // different numbers of dialogs: one for the update and two for the settings.
    const std::size_t shown = w.presenter->dialogs.size();
    const std::size_t progress = w.presenter->progress.size();
    // The sum shows that exactly one of the two callbacks ran, and that it ran once.
    EXPECT_EQ(w.updateChecks + w.settingsOpened, 1);

    // A newly published issue would normally be a reason to present again. While the flow is
    // paused it must cause neither a preparation nor a dialog.
    w.store->recordLibraryFailure(testing::diskFull(), w.liveURL);
    settle();
    EXPECT_EQ(w.presenter->progress.size(), progress);
    EXPECT_EQ(w.presenter->dialogs.size(), shown);
    EXPECT_FALSE(w.presenter->showing());

    // The explicit request lifts the pause, and it opens one dialog, not one for each issue
    // recorded meanwhile.
    w.controller->requestPresentation();
    w.runUntilQuiet(true);
    EXPECT_EQ(w.presenter->dialogs.size(), shown + 1);
  }
}

TEST(LibraryRecoveryController, QuitEndsTheFlowOnceWhateverIsUnderWay) {
  using W = ControllerWorld;
  struct Case {
    const char* name;
    Library library;
    std::function<void(W&)> arrange;
    std::vector<QString> dialogs;
    std::vector<QString> progress;
    int suspends;
    int resumes;
    bool permit;  // the issue remained
  };
  // Both requests come back to back from inside a hook, so the second arrives while the first is
  // still being handled. It must not produce a second quit callback.
  const auto quitTwice = [](W& w) {
    w.controller->requestQuit();
    w.controller->requestQuit();
  };
  const Case cases[] = {
      {"during the preparation", Library::accountDamagedWithBackup,
       [&](W& w) {
         w.account->duringSuspend = [&w, quitTwice] {
           // Quitting suspends sync once more, which would run this hook again. The guard limits
           // the requests to the first suspension, and the expected total of 2 counts the
           // preparation and the quit.
           if (w.account->suspends == 1) quitTwice(w);
         };
       },
       {}, {text::preparing()}, 2, 0, true},
      {"during a dialog, whose choice is not carried out", Library::openable,
       [&](W& w) { w.presenter->script.push_back({Action::retry, [&w, quitTwice] { quitTwice(w); }}); }, {kNotOpened},
       {text::preparing()}, 0, 0, true},
      {"during the success dialog, which lets sync stay held", Library::damagedWithBackup,
       [&](W& w) {
         // The same restore in the scenarios ends with 1 suspend and 1 resume. Quitting in place
         // of Continue gives 2 and 0: the quit suspends once more and nothing resumes. The permit
         // is false because the restore has already withdrawn the issue.
         w.account->coordinator = std::make_shared<testing::FileCoordinator>(w.registry, w.live);
         w.presenter->script.push_back({Action::local});
         w.presenter->script.push_back({Action::restore});
         w.presenter->script.push_back({Action::continueEditing, [&w, quitTwice] { quitTwice(w); }});
       },
       {kNeedsRecovery, kRestoreLocal, kRestored}, {text::preparing(), text::restoring()}, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    W w(c.library);
    c.arrange(w);
    w.start();
    // The quit callback marks the end of the flow here, so this waits for it and not for a quiet
    // state. The settle that follows gives a wrong second callback time to appear before the count
    // is checked.
    w.waitFor([&w] { return !w.quits.empty(); });
    settle();
    EXPECT_EQ(w.quits, std::vector<bool>{c.permit});
    EXPECT_EQ(w.controller->permitsRecoveryQuit(), c.permit);
    EXPECT_EQ(w.titles(), c.dialogs);
    EXPECT_EQ(w.presenter->progress, c.progress);
    EXPECT_FALSE(w.presenter->showing());
    EXPECT_FALSE(w.presenter->panel.has_value());
    EXPECT_EQ(w.account->suspends, c.suspends);
    EXPECT_EQ(w.account->resumes, c.resumes);
    // Holds in all three cases, even the one in which the library was restored: backups stay held
    // once quitting has begun.
    EXPECT_TRUE(w.store->backupHold().isHeld());
    // Nothing starts once quitting has begun.
    w.controller->requestPresentation();
    settle();
    EXPECT_EQ(w.titles(), c.dialogs);
  }
}

TEST(LibraryRecoveryController, AnInstalledCopyThatDidNotReopenSaysSoWhateverTheError) {
  ControllerWorld w(Library::damagedWithBackup);
  w.presenter->script.push_back({Action::local});
  // The failure is injected while the confirmation is up, so the next open it hits is the one
  // after the backup has been put in place. Injected earlier, it could strike another open.
  w.presenter->script.push_back({Action::restore, [&w] { w.injection->failNext("open", testing::diskFull()); }});
  w.start();
  w.runUntilQuiet(true);
  // Proof that the copy was really installed. Without that record the rest of the test would be
  // about an ordinary failed restore, so it stops here.
  ASSERT_TRUE(w.store->recovery().lastLibraryRecovery().has_value());
  const QString installed = QStringLiteral("\n\n") + text::installedNotReopened();
  EXPECT_TRUE(w.presenter->dialogs.back().explanation.endsWith(installed)) << w.presenter->dialogs.back().explanation.toStdString();

  // The retry fails for another reason; the paragraph still says what Try Again will do.
  w.injection->failNext("open", testing::diskFull());
  // The script is used up, so the waiting dialog is answered directly. This retry fails on a full
  // disk, yet the paragraph must not turn into the disk-space message.
  w.presenter->answer(Action::retry);
  w.runUntilQuiet(true);
  // Ending with the preparing message shows that the failed retry went through a new preparation
  // before the dialog returned.
  EXPECT_EQ(w.presenter->progress.back(), text::preparing());
  EXPECT_TRUE(w.presenter->dialogs.back().explanation.endsWith(installed)) << w.presenter->dialogs.back().explanation.toStdString();
}

}  // namespace
}  // namespace pallimer
