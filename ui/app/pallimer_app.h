// The application: built once at start, before any window, it makes the user defaults and over
// them the shared analytics front, sweeps stale Markdown share files, creates the note store
// without opening a library (the notes window's start-up does that), the delegate and the menus,
// lets a due library backup catch up when the application becomes active or the computer wakes,
// installs the browser login's desktop, and opens the notes window and, on request, the one
// settings window. It owns the models for the process's lifetime; windows come and go.
#pragma once

#include <QPointer>
#include <memory>

#include "app/analytics/analytics.h"
#include "app/note_store/note_store.h"
#include "platform/settings/application_folders.h"
#include "platform/settings/user_defaults.h"
#include "ui/app/app_delegate.h"
#include "ui/app/menu_commands.h"
#include "ui/app/notes_window.h"
#include "ui/app/power_source.h"
#include "ui/app/single_instance.h"
#include "ui/app/update_controller.h"
#include "ui/settings/settings_view.h"

namespace pallimer {

class PallimerApp : public QObject {
  Q_OBJECT
 public:
  // `arguments` are the process arguments, the program first.
  PallimerApp(QStringList arguments, platform::ApplicationFolders folders, QObject* parent = nullptr);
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
  // Takes the URLs of later starts at the socket path; false when it cannot listen there.
  bool listenForLaterStarts(const QString& socketPath);

  NoteStore& store() const { return *store_; }
  platform::UserDefaults& defaults() const { return *defaults_; }
  AppDelegate& delegate() const { return *delegate_; }
  ApplicationActivity& activity() { return activity_; }
  MenuCommands& menus() const { return *menus_; }
  NotesWindow* notesWindow() const { return notesWindow_; }
  SettingsView* settingsWindow() const { return settingsWindow_; }

 private:
  static void sweepStaleShareFiles();

  std::unique_ptr<platform::UserDefaults> defaults_;
  // The shared analytics front over the defaults, outliving everything that records through it.
  std::unique_ptr<Analytics> analytics_;
  ApplicationActivity activity_;
  SessionPowerSource power_;
  std::unique_ptr<NoteStore> store_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<UpdateController> updates_;
  std::unique_ptr<MenuCommands> menus_;
  SingleInstance instance_;
  QPointer<NotesWindow> notesWindow_;
  QPointer<SettingsView> settingsWindow_;
};

}  // namespace pallimer
