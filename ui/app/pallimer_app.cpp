#include "ui/app/pallimer_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cstdlib>

#include "app/account_settings/account_features.h"
#include "app/account_settings/account_settings_assembly.h"
#include "app/note_store/note_store_library_backups.h"
#include "platform/config/bundle_info.h"
#include "platform/http/network_http_client.h"
#include "document/note_export/markdown_temporary_export.h"
#include "ui/app/account_library_location.h"
#include "platform/async/work_before_exit.h"
#include "ui/app/await_release.h"
#include "ui/app/cancelled_work.h"
#include "ui/browser_login/qt_browser_presentation.h"
#include "ui/toolkit/window_placement.h"

namespace pallimer {
namespace {

Q_LOGGING_CATEGORY(appLog, "pallimer.app")

}  // namespace

PallimerApp::PallimerApp(QStringList arguments, platform::ApplicationFolders folders, MakeAnnouncements makeAnnouncements,
                         QObject* parent)
    : QObject(parent),
      raiser_(
          activity_, power_,
          [this](bool active) {
            accountHooks_.activityChanged(active);
            if (announcementLifecycle_) announcementLifecycle_->windowActivityChanged(active);
          },
          {}) {
  // Before the account settings, whose browser login keeps the desktop it finds installed.
  // Browser login callbacks reach this process only through the application's socket: the start
  // that carries one names no library.
  installQtBrowserPresentation([instance = QPointer<SingleInstance>(&instance_)] {
    return instance && instance->isListening();
  });
  defaults_ = std::make_unique<platform::UserDefaults>(userDefaultsPath(folders));
  // First, so that everything made after it records through it; its sink may start here.
  analytics_ = std::make_unique<Analytics>(AnalyticsBuildContext::current(), *defaults_);
  analytics_->makeShared();
  sweepStaleShareFiles();
  NoteStoreEnvironment environment;
  environment.arguments = arguments;
  environment.folders = folders;
  environment.backups = std::make_shared<NoteStoreLibraryBackups>();
  // The library a start opens unless the account registry names another (the --database file or the
  // default one) is validated while the window is built; its open takes the outcome only for that
  // file unchanged.
  environment.openDatabase = noteDatabaseWorkerOpener(
      NoteDatabaseWorker::validateAhead(NoteStore::defaultDatabaseURL(arguments, folders).toLocalFile().toStdString()));
  store_ = std::make_unique<NoteStore>(std::move(environment), std::nullopt, false);
  buildAccountSettings(arguments, folders);
  buildAnnouncements(std::move(makeAnnouncements));
  announcementHost_ =
      std::make_unique<NativeAnnouncementHost>(*announcements_, [this] { return activity_.isActive(); }, nullptr);
  // A backup due while the application was in the background or the computer slept runs now.
  connect(&activity_, &ApplicationActivity::becameActive, this, [this] { store_->catchUpLibraryBackups(); });
  connect(&power_, &PowerSource::asleepChanged, this, [this](bool asleep) {
    if (!asleep) store_->catchUpLibraryBackups();
  });
  delegate_ = std::make_unique<AppDelegate>();
  updates_ = std::make_unique<UpdateController>();
  menus_ = std::make_unique<MenuCommands>(*store_, PaneDefaults(*defaults_), *delegate_, *updates_,
                                          MenuCommands::Actions{[this] { beginNewNote(); }, [this] { openSettings(); },
                                                                [this] { requestReleaseNotes(); }});
  connect(qApp, &QGuiApplication::lastWindowClosed, delegate_.get(), &AppDelegate::requestQuit);
  quitKey_ = std::make_unique<QuitKeyFilter>(menus_->quit());
  qApp->installEventFilter(quitKey_.get());
  // The gate has decided: exit() leaves every event loop, a dialog's or a menu's as well. quit()
  // would first ask each window to close, and one that closes its own way (a sheet that ignores the
  // close and hides itself) would cancel the quit after the gate had let it through.
  connect(delegate_.get(), &AppDelegate::terminate, qApp, [] { QCoreApplication::exit(0); });
  for (SingleInstance* instance : {&instance_, &libraryInstance_}) {
    connect(instance, &SingleInstance::urlsReceived, delegate_.get(), &AppDelegate::openURLs);
  }
}

// The live model only with account features on; it syncs the folder of the library this process
// opens (the --database file's, else the default library's).
void PallimerApp::buildAccountSettings(const QStringList& arguments, const platform::ApplicationFolders& folders) {
  const bool featuresEnabled = AccountFeatures::isEnabled();
  accountSettings_ = AccountSettingsAssembly::forLaunch(featuresEnabled, [&] {
    const auto location = AccountLibraryLocation::of(NoteStore::defaultDatabaseURL(arguments, folders));
    const QString keychainLock = QFileInfo(userDefaultsPath(folders)).dir().filePath(QStringLiteral("keychain.lock"));
    accountEnvironment_ = std::make_unique<ProcessAccountEnvironment>(keychainLock);
    return AccountSettingsAssembly::make(store_.get(), location.syncRoot, location.databaseFilename,
                                         accountEnvironment_->environment());
  });
  if (featuresEnabled) accountHooks_ = AccountHooks(accountSettings_.get());
}

// Built once; an Info.json that does not load leaves the bundle's values empty.
void PallimerApp::buildAnnouncements(MakeAnnouncements makeAnnouncements) {
  if (makeAnnouncements) {
    announcements_ = makeAnnouncements(*defaults_);
    return;
  }
  QJsonObject bundleValues;
  try {
    bundleValues = platform::BundleInfo::load().values();
  } catch (const platform::BundleInfoError&) {
  }
  announcementClock_ = std::make_unique<platform::SteadyClock>();
  announcementHttp_ = std::make_unique<platform::NetworkHttpClient>(*announcementClock_);
  announcements_ = AnnouncementCoordinator::make(
      AnnouncementEnvironment{bundleValues, *defaults_, *announcementHttp_, *announcementClock_});
}

bool PallimerApp::listenForLaterStarts(const QString& socketPath) { return instance_.listen(socketPath); }

bool PallimerApp::listenForLibraryStarts(const QString& socketPath) { return libraryInstance_.listen(socketPath); }

// Windows go first: their views hold the store, the defaults and the account model, and the
// window's announcement host the coordinator. The coordinator goes next: the closures the window
// installed on it read the store and the account model. Its feed fetch, cancelled as it goes, ends
// through the event loop before the HTTP client it runs on goes with the application. The check of
// the published backup, a read of the whole backup, is given up rather than waited for.
PallimerApp::~PallimerApp() {
  delete notesWindow_.data();
  delete settingsWindow_.data();
  announcementHost_.reset();
  announcements_.reset();
  store_->abandonLibraryBackupLookups();
  awaitRelease(platform::WorkBeforeExit::pending(), kPendingWorkLimit);
  releaseAccountSide();
}

// Sync work under way at quit keeps the account database coordinator, which uses the note store,
// until that work ends, and the events delivered after the application is gone can still resume
// it. The store therefore goes only once the coordinator has; should the work outlast the limit,
// the store is left to the ending process rather than to a dangling reference.
void PallimerApp::releaseAccountSide() {
  const std::shared_ptr<LibraryRecoveryAccount> account = accountSettings_->libraryRecoveryAccount();
  const std::weak_ptr<const void> coordinator = account->syncCoordinator();
  accountHooks_ = AccountHooks();
  accountSettings_.reset();
  if (!awaitRelease(coordinator, kAccountReleaseLimit)) (void)store_.release();
}

QString PallimerApp::userDefaultsPath(const platform::ApplicationFolders& folders) {
  const QString base = folders.preferences.isEmpty() ? folders.temporary : folders.preferences;
  return QDir(base).filePath(QStringLiteral("GlimmerfoldNotes/defaults.ini"));
}

// Share files of an earlier run that crashed or was killed; a failure only costs disk space.
void PallimerApp::sweepStaleShareFiles() {
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  const auto folder = document::privateTemporaryFolder(std::getenv("XDG_RUNTIME_DIR"), temporary);
  if (!folder || document::MarkdownTemporaryExport::sweepStale(*folder, std::chrono::system_clock::now())) {
    qCWarning(appLog, "Could not remove stale Markdown share files.");
  }
}

void PallimerApp::openNotesWindow() {
  if (notesWindow_) return;
  NotesWindowActions actions{[this] { openNotesWindow(); }, [this] { updates_->checkForUpdates(); },
                             [this] { openSettings(); }, accountHooks_, accountSettings_->libraryRecoveryAccount()};
  notesWindow_ = new NotesWindow(*store_, *defaults_, Analytics::shared(), *delegate_, activity_, std::move(actions));
  menus_->install(*notesWindow_->menuBar());
  followAnnouncements(*notesWindow_);
  toolkit::placeOver(*notesWindow_, nullptr);
  notesWindow_->show();
  announcementHost_->attach(notesWindow_);
  raiser_.attach(notesWindow_);
}

// Before the window shows: its first Show configures the coordinator.
void PallimerApp::followAnnouncements(NotesWindow& window) {
  announcementLifecycle_ = new AnnouncementLifecycle(*announcements_, *store_, *accountSettings_, window);
  connect(&activity_, &ApplicationActivity::becameActive, announcementLifecycle_, &AnnouncementLifecycle::becameActive);
  connect(&activity_, &ApplicationActivity::resignedActive, announcementLifecycle_,
          &AnnouncementLifecycle::resignedActive);
}

void PallimerApp::requestReleaseNotes() {
  delegate_->presentNotesWindow();
  announcements_->manualRequested = false;
  announcements_->invalidateOpportunity();
  announcements_->manualRequested = true;
  announcements_->attemptManual();
}

}  // namespace pallimer

namespace pallimer {

void PallimerApp::beginNewNote() {
  NotesWindow* focused = qobject_cast<NotesWindow*>(QApplication::activeWindow());
  ArchiveModel* archive = focused ? &focused->content().archive() : &delegate_->notesArchive();
  if (!focused) archive->attach(*store_);
  archive->newNote();
  delegate_->presentNotesWindow();
  PaneDefaults(*defaults_).setEditorCollapsed(false);
}

// Its links come from the application's Info.json when it has one.
void PallimerApp::openSettings() {
  if (!settingsWindow_) {
    SettingsLinks links;
    try {
      links = SettingsLinks::fromBundle(platform::BundleInfo::load());
    } catch (const platform::BundleInfoError&) {
    }
    settingsWindow_ =
        new SettingsView(SettingsEnvironment{*defaults_, Analytics::shared(), links, accountHooks_.model(), {}});
    settingsWindow_->setAttribute(Qt::WA_DeleteOnClose);
    menus_->attachShortcuts(*settingsWindow_);
    delegate_->configureNoteLinks(*store_, [this] { openNotesWindow(); });
    // Over the window it was asked from; a settings window opened earlier stays where it was put.
    QWidget* from = QApplication::activeWindow();
    toolkit::placeOver(*settingsWindow_, from ? from : notesWindow_.data());
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

}  // namespace pallimer

#include "moc_pallimer_app.cpp"
