// The application: built once at start, before any window, it installs the browser login's
// desktop, makes the user defaults and over them the shared analytics front, sweeps stale Markdown
// share files, creates the note store without opening a library (the notes window's start-up does
// that), the delegate and the menus, builds the account settings model (live only when the bundle
// turns account features on, over the library's folder) and the announcement coordinator, lets a
// due library backup catch up when the application becomes active or the computer wakes, and
// opens the notes window and, on request, the one settings window (with the account pane while
// account features are on). The notes window's activity starts and stops the account's remote-head
// checks and, with the application's, opens and ends announcement opportunities. It owns the models
// for the process's lifetime; windows come and go.
#pragma once

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

#include "app/account_settings/account_environment.h"
#include "app/account_settings/account_settings_model.h"
#include "app/announcements/announcement_coordinator.h"
#include "app/analytics/analytics.h"
#include "app/note_store/note_store.h"
#include "platform/async/clock.h"
#include "platform/http/http_client.h"
#include "platform/settings/application_folders.h"
#include "platform/settings/user_defaults.h"
#include "ui/app/app_delegate.h"
#include "ui/app/menu_commands.h"
#include "ui/app/notes_window.h"
#include "ui/app/power_source.h"
#include "ui/app/single_instance.h"
#include "ui/app/update_controller.h"
#include "ui/app/window_raiser.h"
#include "ui/announcements/announcement_lifecycle.h"
#include "ui/announcements/native_announcement_host.h"
#include "ui/settings/settings_view.h"
#include "ui/toolkit/quit_key_filter.h"

namespace pallimer {

class PallimerApp : public QObject {
  Q_OBJECT
 public:
  // Builds the announcement coordinator over the application's user defaults.
  using MakeAnnouncements = std::function<std::unique_ptr<AnnouncementCoordinator>(platform::UserDefaults&)>;

  // `arguments` are the process arguments, the program first. Without makeAnnouncements the
  // coordinator is made from the bundle's values, the defaults, an HTTP client of its own and the
  // steady and system clocks.
  PallimerApp(QStringList arguments, platform::ApplicationFolders folders, MakeAnnouncements makeAnnouncements = {},
              QObject* parent = nullptr);
  ~PallimerApp() override;

  // The user defaults file under the preferences folder.
  static QString userDefaultsPath(const platform::ApplicationFolders& folders);

  // Opens a notes window unless one exists; the window registers itself with the delegate.
  void openNotesWindow();
  // "New Note": in the focused notes window, else through the delegate's archive model, then shows
  // the notes window and its editor pane.
  void beginNewNote();
  // Shows the one settings window, creating it the first time.
  void openSettings();
  // "What's New in Pallimer": brings the notes window forward and asks for the running version's
  // release notes, dropping any automatic opportunity.
  void requestReleaseNotes();
  // Takes the URLs of later starts at the application's socket path; false when it cannot listen
  // there.
  bool listenForLaterStarts(const QString& socketPath);
  // Takes the URLs of later starts that name this process's library, at the library's own socket
  // path, while another process has the application's; false when it cannot listen there. A browser
  // login's callback never comes this way, so none can start.
  bool listenForLibraryStarts(const QString& socketPath);

  NoteStore& store() const { return *store_; }
  AccountSettingsModel& accountSettings() const { return *accountSettings_; }
  platform::UserDefaults& defaults() const { return *defaults_; }
  AppDelegate& delegate() const { return *delegate_; }
  ApplicationActivity& activity() { return activity_; }
  MenuCommands& menus() const { return *menus_; }
  AnnouncementCoordinator& announcements() const { return *announcements_; }
  NotesWindow* notesWindow() const { return notesWindow_; }
  SettingsView* settingsWindow() const { return settingsWindow_; }

 private:
  static void sweepStaleShareFiles();
  void buildAccountSettings(const QStringList& arguments, const platform::ApplicationFolders& folders);
  void buildAnnouncements(MakeAnnouncements makeAnnouncements);
  void followAnnouncements(NotesWindow& window);
  void releaseAccountSide();

  static constexpr std::chrono::seconds kAccountReleaseLimit{5};

  std::unique_ptr<platform::UserDefaults> defaults_;
  // The shared analytics front over the defaults, outliving everything that records through it.
  std::unique_ptr<Analytics> analytics_;
  ApplicationActivity activity_;
  SessionPowerSource power_;
  std::unique_ptr<NoteStore> store_;
  // What the live account model was built from; it outlives the model.
  std::unique_ptr<ProcessAccountEnvironment> accountEnvironment_;
  std::unique_ptr<AccountSettingsModel> accountSettings_;
  AccountHooks accountHooks_;
  // What the default coordinator fetches its feed with; they outlive it.
  std::unique_ptr<platform::Clock> announcementClock_;
  std::unique_ptr<platform::HttpClient> announcementHttp_;
  std::unique_ptr<AnnouncementCoordinator> announcements_;
  // Puts the coordinator's sheets on the current notes window.
  std::unique_ptr<NativeAnnouncementHost> announcementHost_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<UpdateController> updates_;
  std::unique_ptr<MenuCommands> menus_;
  std::unique_ptr<QuitKeyFilter> quitKey_;
  SingleInstance instance_;
  SingleInstance libraryInstance_;
  WindowRaiser raiser_;
  QPointer<NotesWindow> notesWindow_;
  QPointer<AnnouncementLifecycle> announcementLifecycle_;
  QPointer<SettingsView> settingsWindow_;
};

}  // namespace pallimer
