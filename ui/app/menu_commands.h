// The application's menus, with Ctrl where the original design has Command: File ("New Note",
// "Archive Note", "Close Window", "Quit"), Edit (the standard edit items, "Copy Note Link",
// "Settings…"), "Format", View ("Hide Notes" / "Show Notes", "Hide Editor" / "Show Editor", "Full
// Screen") and Help ("What's New in Pallimer", "Check for Updates…", "Recover Notes…" while the
// library has a recovery issue, "About Pallimer"). The actions exist once per process and act on
// the window that has focus; every notes window shows them in its menu bar, and their shortcuts
// work from any window of the application.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <QPointer>

#include "ui/app/app_delegate.h"
#include "ui/app/edit_command.h"
#include "ui/app/pane_defaults.h"
#include "ui/app/update_controller.h"
#include "ui/block_editor/block_format_menu.h"

namespace pallimer {

class NotesWindow;

class MenuCommands : public QObject, public FormatMenuContext {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> newNote;
    std::function<void()> openSettings;
    std::function<void()> whatsNew;
  };

  MenuCommands(NoteStore& store, PaneDefaults panes, AppDelegate& delegate, UpdateController& updates,
               Actions actions, QObject* parent = nullptr);

  // Fills a notes window's menu bar.
  void install(QMenuBar& menuBar);
  // Gives a window without the menu bar the application's shortcuts: a shortcut works only while
  // a visible widget holds its action, and the notes window may be closed meanwhile.
  void attachShortcuts(QWidget& window) const;

  QAction& newNote() const { return *newNote_; }
  QAction& archiveNote() const { return *archiveNote_; }
  QAction& settings() const { return *settings_; }
  QAction& toggleEditor() const { return *toggleEditor_; }
  QAction& closeWindow() const { return *closeWindow_; }
  QAction& quit() const { return *quit_; }
  QAction& copyNoteLink() const { return *copyNoteLink_; }
  QAction& toggleNotes() const { return *toggleNotes_; }
  QAction& fullScreen() const { return *fullScreen_; }
  QAction& checkForUpdates() const { return *checkForUpdates_; }
  QAction& recoverNotes() const { return *recoverNotes_; }
  QAction& whatsNew() const { return *whatsNew_; }
  const std::vector<QAction*>& editActions() const { return editActions_; }

  // Titles and enabled states from the current models; runs on every change they follow.
  void refresh();

  BlockEditorSession* focusedEditorSession() const override;
  bool focusedWindowShowsArchive() const override;

 private:
  QAction* makeAction(const QString& title, const QKeySequence& shortcut, void (MenuCommands::*slot)());
  void addEditAction(const QString& title, QKeySequence::StandardKey key, EditCommand command);
  static NotesWindow* focusedNotesWindow();
  void closeFocusedWindow();
  void copyLinkOfSelection();
  void flipNotesPane();
  void flipEditorPane();
  void archiveSelection();
  void flipFullScreen();
  void showAbout();

  NoteStore& store_;
  PaneDefaults panes_;
  AppDelegate& delegate_;
  UpdateController& updates_;
  QAction* newNote_;
  QAction* archiveNote_;
  QAction* settings_;
  QAction* toggleEditor_;
  QAction* closeWindow_;
  QAction* quit_;
  std::vector<QAction*> editActions_;
  // The widget the Edit items act on: the focus, or the one the menu bar took it from.
  QPointer<QWidget> editFocus_;
  QAction* copyNoteLink_;
  QAction* toggleNotes_;
  QAction* fullScreen_;
  QAction* checkForUpdates_;
  QAction* recoverNotes_;
  QAction* whatsNew_;
  QAction* about_;
};

}  // namespace pallimer
