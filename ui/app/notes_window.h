// The notes window: a main window titled "Pallimer", 1280 by 720 at first and at least 400 high,
// with the native title bar, holding the content view. The content stays visible but takes no
// input while the library cannot be edited (not loaded yet, a recovery issue, a restore running).
// Coming on screen, it attaches the store, the window opener and the account model (while account
// features are on) to the delegate, registers itself as the notes window, has the delegate build
// the library recovery controller (once per process) and runs the store's start-up restore, which
// opens the library once, then the account's start-up steps. While it exists, leaving the
// application commits "Edits on leaving the app" (moving between the application's own windows is
// not leaving) and coming back re-validates the account. It is deleted when closed; the store, the
// delegate and the account model outlive it.
#pragma once

#include <QMainWindow>

#include "app/note_store/note_store.h"
#include "ui/app/account_hooks.h"
#include "ui/app/app_delegate.h"
#include "ui/app/application_activity.h"
#include "ui/app/content_view.h"

namespace pallimer {

// What the window asks of the application.
struct NotesWindowActions {
  std::function<void()> openNotesWindow;
  std::function<void()> checkForUpdates;
  std::function<void()> openSettings;
  AccountHooks account;
  // The account side of library recovery: the account model's, also while account features are off.
  std::shared_ptr<LibraryRecoveryAccount> recoveryAccount;
};

class NotesWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr QSize kDefaultSize{1280, 720};
  static constexpr int kMinimumHeight = 400;

  NotesWindow(NoteStore& store, platform::UserDefaults& defaults, Analytics& analytics, AppDelegate& delegate,
              ApplicationActivity& activity, NotesWindowActions actions, QWidget* parent = nullptr);

  ContentView& content() const { return *content_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void appear();
  static QCoro::Task<void> startUp(QPointer<NotesWindow> self);
  void followLibraryState();

  NoteStore& store_;
  AppDelegate& delegate_;
  NotesWindowActions actions_;
  ContentView* content_;
  bool appeared_ = false;
};

}  // namespace pallimer
