// The application delegate of the one process: receives note links and browser login callbacks
// from other starts of the application, knows the one notes window so that a link or a menu
// command can bring it forward, owns the library recovery controller, and asks the termination
// gate before every quit, standing the account's sync aside while a quit flushes the edits. It
// holds the store, the account model and the window weakly: the application owns the models, the
// window closes on its own.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "app/account_settings/account_settings_model.h"
#include "app/note_store/note_store.h"
#include "app/recovery/library_recovery_controller.h"
#include "ui/app/termination_gate.h"
#include "ui/notes_window/archive_model.h"

namespace pallimer {

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // URLs from the command line or a later start: `pallimer:` URLs are note links, of which only the
  // last is delivered; every other URL goes to the browser login's callback inbox, never to the
  // notes. With no URL at all, the notes window is asked for.
  void openURLs(const QList<QUrl>& urls);
  // Attaches the store and the way to open a notes window, and delivers a link that came before.
  void configureNoteLinks(NoteStore& store, std::function<void()> openNotesWindow);
  void registerNotesWindow(QMainWindow& window);
  // Shows, raises and activates the notes window, opening one when there is none. A window system
  // may refuse the activation (Wayland does without a token); that is accepted.
  void presentNotesWindow();

  // Every quit goes here: the menu, the last window closing, SIGTERM and SIGINT. Once the gate has
  // let a quit through, later requests (the windows closing on the way out) change nothing.
  void requestQuit();
  // The recovery controller's quit: records whether a quit may leave an open issue behind and
  // quits again one turn later, also while a modal dialog runs its own event loop.
  void recoveryQuit(bool permitsQuitWithIssue);

  // The account model while account features are on, else null. A quit stops its pending sync
  // before the flush; a flush that fails, and so keeps the application running, lets it resume.
  void setAccountSettings(AccountSettingsModel* model) { accountSettings_ = model; }
  AccountSettingsModel* accountSettings() const { return accountSettings_; }

  // Builds the library recovery controller over store, with the recovery dialogs on screen, the
  // first time a notes window shows; later calls change nothing. account answers as signed out
  // without account services.
  void configureLibraryRecovery(NoteStore& store, std::shared_ptr<LibraryRecoveryAccount> account,
                                std::function<void()> checkUpdates, std::function<void()> openSettings);
  LibraryRecoveryController* libraryRecoveryController() const { return recoveryController_.get(); }
  // "Recover Notes…": does nothing before the controller exists.
  void requestRecoveryPresentation();

  // The notes window's archive model; the menus fall back to it without a focused notes window.
  ArchiveModel& notesArchive() { return notesArchive_; }
  NoteStore* store() const { return store_; }
  QMainWindow* notesWindow() const { return notesWindow_; }
  TerminationGate& terminationGate() { return gate_; }

 signals:
  // The gate let the quit through; the application leaves its event loop.
  void terminate();

 private:
  class StoreQuitAdapter;
  class RecoveryQuitAdapter;

  void deliver(const QUrl& url);
  void finishQuit();

  TerminationGate gate_;
  ArchiveModel notesArchive_;
  std::unique_ptr<LibraryRecoveryController> recoveryController_;
  std::unique_ptr<RecoveryQuitAdapter> recovery_;
  QPointer<NoteStore> store_;
  QPointer<AccountSettingsModel> accountSettings_;
  QPointer<QMainWindow> notesWindow_;
  bool needsNotesWindowPresentation_ = false;
  bool terminating_ = false;
  std::optional<QUrl> pendingNoteURL_;
  std::function<void()> openNotesWindow_;
};

}  // namespace pallimer
