// The account end to end as the application wires it, on the offscreen platform: the assembly
// over the fake account service and the fake sync service with the account's remote on its
// origin (all TLS from a test CA), the real session, sync services, coordinator and sync
// controller, a note store on a library in private folders on the fake clock, the notes window's
// account steps, and the settings window's account pane clicked through with QTest. No browser
// starts: the https handler plays the user's browser and hands the redirect back to the process.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include "app/account_client/testing/fake_account_service.h"
#include "app/account_database/account_database_coordinator.h"
#include "app/account_settings/account_settings_assembly.h"
#include "app/account_settings/testing/account_service_bundle.h"
#include "app/account_sync/testing/account_sync_remotes.h"
#include "app/account_sync/testing/fake_sync_provisioning_service.h"
#include "app/analytics/recording_analytics_sink.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/tests/feed_fixtures.h"
#include "app/note_store/tests/note_store_fixture.h"
#include "app/recovery/library_recovery_controller.h"
#include "app/recovery/library_recovery_texts.h"
#include "app/note_store/note_store_library_backups.h"
#include "app/recovery/tests/recovery_fixture.h"
#include "app/recovery/tests/scripted_presenter.h"
#include "app/vaskmere/vaskmere_database.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/fake_feed_host.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/run_until.h"
#include "platform/testing/test_certificate_authority.h"
#include "ui/app/account_library_location.h"
#include "ui/app/cancelled_work.h"
#include "ui/announcements/announcement_lifecycle.h"
#include "ui/announcements/native_announcement_host.h"
#include "ui/app/notes_window.h"
#include "ui/app/tests/announcement_probe.h"
#include "ui/app/tests/app_folders.h"
#include "ui/app/tests/signing_in_browser.h"
#include "ui/app/tests/sync_route.h"
#include "ui/browser_login/qt_browser_presentation.h"
#include "ui/settings/account_settings_view.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_view.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::runUntil;
using testing::kFirstSyncRoute;
using Kind = AnalyticsEvent::Kind;

// Lets the loop and the threads behind it run for a while.
void runLoopFor(std::chrono::milliseconds span = 200ms) {
  runUntil([] { return false; }, span);
}

// The texts that labels and rows inside root show now.
QStringList texts(const QWidget& root) {
  QStringList shown;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisible()) shown << label->text();
  }
  for (const SettingsRow* row : root.findChildren<SettingsRow*>()) {
    if (row->isVisible()) shown << row->title() << row->value().value_or(QString());
  }
  return shown;
}

// Whether root shows text (or, with prefix, a text starting with it).
bool shows(const QWidget& root, const QString& text, bool prefix = false) {
  const QStringList shown = texts(root);
  return std::any_of(shown.begin(), shown.end(), [&](const QString& one) {
    return prefix ? one.startsWith(text) : one == text;
  });
}

class AccountEndToEndTest : public ::testing::Test {
 protected:
  AccountEndToEndTest() {
    analytics.front.makeShared();
    caFile = folders.config() + QStringLiteral("/test-ca.pem");
    std::ofstream(caFile.toStdString()) << authority.certificatePem();
    // The engine trusts the sync service through the file, the provisioning client through Qt's
    // default configuration, the account clients through the environment's own client.
    setenv("VASKMERE_CA_FILE", caFile.toLocal8Bit().constData(), 1);
    previousTLS = QSslConfiguration::defaultConfiguration();
    QSslConfiguration tls = previousTLS;
    tls.addCaCertificates(testCA());
    QSslConfiguration::setDefaultConfiguration(tls);
    installQtBrowserPresentation([] { return true; });
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    remotes.serve(kFirstSyncRoute, accounts.appleAccountUser());
  }
  ~AccountEndToEndTest() override {
    quit();
    // The last sessions' renewal timers, cancelled as the sessions went, end on a later turn.
    runLoopFor(500ms);
    finishCancelledWork();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QSslConfiguration::setDefaultConfiguration(previousTLS);
    unsetenv("VASKMERE_CA_FILE");
  }

  QList<QSslCertificate> testCA() const {
    return {QSslCertificate(QByteArray::fromStdString(authority.certificatePem()))};
  }
  AccountEnvironment environment() {
    return AccountEnvironment{
        testing::accountServiceBundle(QString::fromStdString(accounts.origin()), QString::fromStdString(sync.origin())),
        QProcessEnvironment(), http, keychain, clock, [] { return LibraryDate(std::chrono::system_clock::now()); }};
  }
  AccountLibraryLocation location() const {
    return AccountLibraryLocation::of(NoteStore::defaultDatabaseURL({QStringLiteral("pallimer")}, folders.folders()));
  }

  // A note store on the private folders' library, not opened yet.
  void makeStore() {
    NoteStoreEnvironment settings;
    settings.clock = &clock;
    settings.analytics = &analytics.front;
    settings.arguments = {QStringLiteral("pallimer")};
    settings.folders = folders.folders();
    settings.backups = std::make_shared<NoteStoreLibraryBackups>();
    store = std::make_unique<NoteStore>(std::move(settings), std::nullopt, false);
  }
  void makeModel() {
    model = AccountSettingsAssembly::make(store.get(), location().syncRoot, location().databaseFilename, environment());
  }

  // One start of the application's account side: the store, the live model, the notes window
  // (which opens the library and restores the account) and the settings window with the pane.
  void launch() {
    makeStore();
    makeModel();
    delegate = std::make_unique<AppDelegate>();
    NotesWindowActions actions{[] {}, [] {}, [] {}, AccountHooks(model.get()), model->libraryRecoveryAccount()};
    window = new NotesWindow(*store, defaults, analytics.front, *delegate, activity, std::move(actions));
    window->show();
    settings = new SettingsView(SettingsEnvironment{defaults, analytics.front, {}, model.get(), {}});
    settings->show();
    QApplication::setActiveWindow(settings);
    ASSERT_TRUE(runUntil([&] { return store->isDatabaseReady() && model->initialCheck() != InitialCheck::checking; }));
  }
  // Takes the account side down before the store: sync work still under way keeps the coordinator,
  // which uses the store, until it ends.
  void quit() {
    delete settings.data();
    delete window.data();
    runLoopFor();
    delegate.reset();
    std::weak_ptr<LibraryRecoveryCoordinator> coordinator;
    if (model) coordinator = model->libraryRecoveryAccount()->syncCoordinator();
    model.reset();
    EXPECT_TRUE(runUntil([&] { return coordinator.expired(); }));
    runLoopFor();
    store.reset();
    runLoopFor();
  }

  AccountSettingsView& pane() const {
    auto* view = settings->findChild<AccountSettingsView*>();
    EXPECT_NE(view, nullptr);
    return *view;
  }
  void click(const char* objectName) {
    auto* button = settings->findChild<QAbstractButton*>(QString::fromLatin1(objectName));
    ASSERT_NE(button, nullptr) << objectName;
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << objectName;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void answer(QMessageBox& alert, const QString& button) {
    ASSERT_TRUE(runUntil([&] { return alert.isVisible(); }));
    const auto buttons = alert.buttons();
    const auto found = std::find_if(buttons.begin(), buttons.end(), [&](auto* b) { return b->text() == button; });
    ASSERT_NE(found, buttons.end()) << button.toStdString();
    QTest::mouseClick(*found, Qt::LeftButton);
  }

  // Moves the fake clock on in steps, letting the loop and the workers run after each.
  void advance(std::chrono::milliseconds span, std::chrono::milliseconds step = 100ms) {
    for (auto moved = 0ms; moved < span; moved += step) {
      clock.advance(std::min(step, span - moved));
      runLoopFor(20ms);
    }
  }

  QString libraryPath() const { return store->databaseURL().value().toLocalFile(); }
  std::string libraryHead() const { return AccountDatabaseCoordinator::head(store->databaseURL().value()); }
  // Read between the remote's answers: a sync request meeting this read's lock would fail.
  std::string remoteHead() {
    const QUrl remote = QUrl::fromLocalFile(QString::fromStdString(remotes.databasePath(kFirstSyncRoute)));
    return remotes.remote(kFirstSyncRoute).whileIdle([&] { return AccountDatabaseCoordinator::head(remote); });
  }
  std::size_t remoteRequests() const {
    const auto requests = sync.requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& request) {
      return request.path.starts_with(testing::AccountSyncRemotes::prefix(kFirstSyncRoute) + "/");
    });
  }
  std::vector<Kind> accountEvents() const {
    std::vector<Kind> kinds;
    for (const AnalyticsEvent& event : analytics.sink->events) {
      const Kind kind = event.kind();
      if (kind == Kind::signInStarted || kind == Kind::signInCompleted || kind == Kind::signInCancelled ||
          kind == Kind::signedOut || kind == Kind::accountDeleted) {
        kinds.push_back(kind);
      }
    }
    return kinds;
  }
  bool hasAccountRemote() const {
    Vaskmere library(libraryPath().toStdString());
    return !library.query("SELECT name FROM vask_remotes WHERE name = 'pallimer-account-sync'").empty();
  }

  // Signs in through the pane and waits until the first publication has synced.
  void signInThroughThePane() {
    ASSERT_TRUE(shows(pane(), QStringLiteral("Not signed in")));
    click("account-sign-in");
    ASSERT_TRUE(runUntil([&] { return shows(pane(), QStringLiteral("Synced")); }, 60s));
  }

  testing::AppFolders folders;
  platform::testing::TestCertificateAuthority authority;
  QString caFile;
  QSslConfiguration previousTLS;
  testing::FakeAccountService accounts{authority.issueServerIdentity()};
  testing::FakeSyncProvisioningService sync{authority.issueServerIdentity(), accounts};
  testing::AccountSyncRemotes remotes{sync.server(), true, accounts, folders.data().toStdString()};
  platform::SteadyClock realClock;
  platform::NetworkHttpClient http{realClock, testCA()};
  SigningInBrowser browser{http};
  platform::MemoryKeychain keychain;
  platform::testing::FakeClock clock;
  RecordingAnalytics analytics;
  platform::UserDefaults defaults{folders.config() + QStringLiteral("/defaults.ini")};
  ApplicationActivity activity;
  std::unique_ptr<NoteStore> store;
  std::unique_ptr<AccountSettingsModel> model;
  std::unique_ptr<AppDelegate> delegate;
  QPointer<NotesWindow> window;
  QPointer<SettingsView> settings;
};

TEST_F(AccountEndToEndTest, SignInSyncRestartAndSignOutThroughThePane) {
  launch();
  EXPECT_EQ(delegate->accountSettings(), model.get());

  // Signing in publishes this device's library as the account's remote.
  signInThroughThePane();
  EXPECT_TRUE(shows(pane(), QStringLiteral("Connected")));
  ASSERT_TRUE(runUntil([&] { return shows(pane(), QStringLiteral("1 device")); })) << texts(pane()).join(" | ").toStdString();
  EXPECT_EQ(remoteHead(), libraryHead());
  const std::size_t pushesBefore = remoteRequests();

  // A new note is committed at once and typing into it by the store's autocommit; each commit is
  // pushed 2.0 s after it was made.
  std::optional<platform::Clock::TimePoint> committedAt;
  store->onSyncCommit = [&, forward = store->onSyncCommit] {
    committedAt = clock.now();
    forward();
  };
  const auto pushedTwoSecondsAfterTheCommit = [&] {
    ASSERT_TRUE(runUntil([&] { return committedAt.has_value(); }));
    const std::string committed = libraryHead();
    const std::size_t requestsAtCommit = remoteRequests();
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(*committedAt + 1999ms - clock.now()));
    runLoopFor(500ms);
    EXPECT_EQ(remoteRequests(), requestsAtCommit) << "pushed before the debounce ran out";
    advance(1ms, 1ms);
    ASSERT_TRUE(runUntil([&] { return remoteHead() == committed; }));
    // The activation that pushed ends before anything else happens.
    ASSERT_TRUE(runUntil([&] { return !model->syncController()->isActivating(); }));
    runLoopFor();
    committedAt.reset();
  };
  const document::Note typed = testing::textNote("Typed on this computer");
  store->newNote(typed, true);
  pushedTwoSecondsAfterTheCommit();
  ASSERT_TRUE(store->updateDocument(typed.id, document::SemanticDocument::legacy("Typed on this computer, and more", typed.id),
                                    store->editingContext()));
  advance(store->persistence().autocommitDelay() - 100ms);
  EXPECT_FALSE(committedAt.has_value()) << "committed before the autocommit was due: " << store->commits().front().message;
  for (int step = 0; step < 10 && !committedAt; ++step) advance(100ms);
  pushedTwoSecondsAfterTheCommit();
  EXPECT_GT(remoteRequests(), pushesBefore);
  ASSERT_TRUE(runUntil([&] { return shows(pane(), QStringLiteral("Synced")); }));
  EXPECT_TRUE(shows(pane(), QStringLiteral("Last synced "), true));

  // A restart on the same keychain restores the account with the session's own four requests: the
  // model's profile load adds none.
  quit();
  const std::size_t requestsBefore = accounts.requests().size();
  launch();
  ASSERT_TRUE(runUntil([&] { return shows(pane(), QStringLiteral("Connected")); }));
  runLoopFor(500ms);
  std::vector<std::string> restoreRequests;
  const auto requests = accounts.requests();
  for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
    restoreRequests.push_back(requests[i].method + " " + requests[i].path);
  }
  EXPECT_EQ(restoreRequests, (std::vector<std::string>{"POST /session/challenge", "POST /session/renew",
                                                        "PUT /v1/devices/current/platform", "GET /v1/account"}));

  // Sign Out through its alert leaves the library here, without the account's remote.
  ASSERT_TRUE(runUntil([&] { return store->isDatabaseReady() && hasAccountRemote(); }));
  click("account-sign-out");
  answer(pane().signOutAlert(), QStringLiteral("Sign Out"));
  ASSERT_TRUE(runUntil([&] { return shows(pane(), QStringLiteral("Not signed in")); }));
  ASSERT_TRUE(runUntil([&] { return store->isDatabaseReady() && !hasAccountRemote(); }));
  EXPECT_EQ(accountEvents(), (std::vector{Kind::signInStarted, Kind::signInCompleted, Kind::signedOut}));
}

TEST_F(AccountEndToEndTest, WithoutAccountFeaturesTheWindowLeavesTheAccountAlone) {
  makeStore();
  auto inert = AccountSettingsAssembly::forLaunch(false, [&] {
    ADD_FAILURE() << "made live";
    return std::unique_ptr<AccountSettingsModel>();
  });
  delegate = std::make_unique<AppDelegate>();
  window = new NotesWindow(*store, defaults, analytics.front, *delegate, activity,
                           NotesWindowActions{[] {}, [] {}, [] {}, AccountHooks(), inert->libraryRecoveryAccount()});
  window->show();
  ASSERT_TRUE(runUntil([&] { return store->isDatabaseReady(); }));
  runLoopFor();
  EXPECT_EQ(delegate->accountSettings(), nullptr);
  EXPECT_FALSE(store->onSyncCommit);
  EXPECT_NE(delegate->libraryRecoveryController(), nullptr);
  EXPECT_TRUE(accounts.requests().empty());
  delete window.data();
  delegate.reset();
}

// A later run of a signed-in user whose 1.3.0 release notes are already seen, with the coordinator
// and the window's host and lifecycle as the application places them: the hosted feed's
// announcement for signed-in users shows, and signing out while it shows takes it away with no
// response recorded and the announcement still unseen.
TEST_F(AccountEndToEndTest, ASignedInAnnouncementShowsAndLeavesUnansweredWithTheSignOut) {
  launch();
  signInThroughThePane();
  quit();
  launch();
  ASSERT_TRUE(runUntil([&] { return shows(pane(), QStringLiteral("Connected")); }));

  using testing::RecordJSON;
  platform::testing::FakeFeedHost feedHost;
  feedHost.serve(testing::feedJSON(
      {RecordJSON("members-news").with("audience", R"({"kind":"signed_in"})").withText("title", "For members")}));
  const QString releaseNotes = folders.config() + QStringLiteral("/release-notes.json");
  const std::string release = testing::feedJSON({RecordJSON::releaseNotes("release-notes-1.3.0", "1.3.0")});
  std::ofstream(releaseNotes.toStdString()) << release;
  const QString appIdentifier = QStringLiteral("com.glimmerfold.Pallimer");
  AnnouncementReleaseState(defaults, appIdentifier, QStringLiteral("regular"))
      .acknowledge(AnnouncementFeed::decode(release).records.front(), AnnouncementReleaseState::Acknowledgement::dismissed);

  platform::NetworkHttpClient feedHTTP{realClock, {QSslCertificate(QByteArray::fromStdString(feedHost.authority().certificatePem()))}};
  platform::testing::FakeClock polling;
  AnnouncementEnvironment environment{
      QJsonObject{{QStringLiteral("CFBundleIdentifier"), appIdentifier},
                  {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.3.0")},
                  {QStringLiteral("PallimerAnnouncementsURL"), QString::fromStdString(feedHost.feedURL())}},
      defaults, feedHTTP, polling};
  environment.releaseNotesPath = releaseNotes;
  environment.analytics = &analytics.front;
  const std::unique_ptr<AnnouncementCoordinator> coordinator = AnnouncementCoordinator::make(environment);
  NativeAnnouncementHost host(*coordinator, [&] { return activity.isActive(); }, window);
  auto* lifecycle = new AnnouncementLifecycle(*coordinator, *store, *model, *window);
  QApplication::setActiveWindow(window);
  window->content().sidebar().timeline().setFocus();
  lifecycle->configure();

  for (int pass = 0; pass < AnnouncementCoordinator::kMaximumPasses && !testing::visibleSheet(window); ++pass) {
    polling.advance(AnnouncementCoordinator::kPollInterval);
    runLoopFor(20ms);
  }
  AnnouncementSheet* sheet = testing::visibleSheet(window);
  ASSERT_NE(sheet, nullptr) << "no sheet within the polling window";
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("For members"));
  EXPECT_EQ(feedHost.feedRequests(), 1u);
  using Events = std::vector<std::map<std::string, std::string>>;
  const Events shown{{{"event", "Announcement.shown"}, {"kind", "announcement"}, {"trigger", "automatic"},
                      {"id", "members-news"}}};
  EXPECT_EQ(testing::announcementEvents(*analytics.sink), shown);

  click("account-sign-out");
  answer(pane().signOutAlert(), QStringLiteral("Sign Out"));
  ASSERT_TRUE(runUntil([&] { return testing::visibleSheet(window) == nullptr; }));
  EXPECT_EQ(testing::announcementEvents(*analytics.sink), shown) << "no response for a sheet the account took away";
  EXPECT_FALSE(coordinator->state().seen().contains("members-news"));
  EXPECT_FALSE(coordinator->presented().has_value());
  // The window, and with it the lifecycle, goes before the coordinator, as in the application.
  delete window.data();
}

// Library recovery's restore from the account's synced copy, with the live model as its account
// side: a damaged account library is downloaded again from the remote, confirmed and restored.
TEST_F(AccountEndToEndTest, ADamagedAccountLibraryIsRestoredFromTheSyncedCopy) {
  launch();
  signInThroughThePane();
  const NoteList synced = store->list().notes();
  const QString damaged = libraryPath();
  quit();
  testing::damageBySQL(damaged);

  makeStore();
  const std::optional<QUrl> chosenByTheStore;
  platform::testing::awaitBlocking(store->restoreCurrentLocalDatabase(chosenByTheStore, true, chosenByTheStore));
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  makeModel();
  auto presenter = std::make_shared<testing::ScriptedPresenter>();
  presenter->script = {{LibraryRecoveryAction::remote}, {LibraryRecoveryAction::restore},
                       {LibraryRecoveryAction::continueEditing}};
  std::vector<bool> quits;
  LibraryRecoveryController controller(*store, model->libraryRecoveryAccount(), presenter, true, [] {}, [] {},
                                       [&](bool permits) { quits.push_back(permits); });
  ASSERT_TRUE(runUntil(
      [&] {
        return presenter->scriptDone() && !presenter->showing() && !presenter->panel && !store->recovery().isLibraryRecoveryBusy();
      },
      60s));
  std::vector<QString> titles;
  for (const LibraryRecoveryDialog& dialog : presenter->dialogs) titles.push_back(dialog.title);
  EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral(u"Your notes need recovery"),
                                          QStringLiteral(u"Restore synced notes?"),
                                          QStringLiteral(u"Your saved notes are restored")}));
  EXPECT_EQ(presenter->progress, (std::vector{library_recovery_text::preparing(), library_recovery_text::downloading(),
                                              library_recovery_text::restoring()}));
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_EQ(store->list().notes(), synced);
  EXPECT_TRUE(quits.empty());
  EXPECT_EQ(model->sessionSnapshot().status, AccountSessionStatus::signedIn);
}

}  // namespace
}  // namespace pallimer

