/*
 * Builds one set of actions for the process and places the same QAction objects in each notes
 * window's menu bar, so titles and enabled states change everywhere at once. Signals from the
 * store, the recovery model, the user defaults, the update controller and the focus all lead to
 * refresh(), which recomputes every state from the current models instead of tracking single
 * changes. Window-dependent commands look up the active window when they run, and several check
 * their conditions again because an enabled state can be out of date.
 */
#include "ui/app/menu_commands.h"

#include <QApplication>
#include <QClipboard>

#include "ui/app/edit_command.h"
#include "ui/app/notes_window.h"
#include "ui/app/toggle_editor.h"
#include "ui/note_views/note_link_clipboard.h"
#include "ui/toolkit/alert.h"

namespace pallimer {
MenuCommands::MenuCommands(NoteStore& store, PaneDefaults panes, AppDelegate& delegate, UpdateController& updates,
                           Actions actions, QObject* parent)
    : QObject(parent), store_(store), panes_(panes), delegate_(delegate), updates_(updates) {
  // A null slot leaves the action unconnected, because its handler is a caller's closure or
  // another object's slot, connected separately.
  newNote_ = makeAction(QStringLiteral("New Note"), QKeySequence(Qt::CTRL | Qt::Key_N), nullptr);
  connect(newNote_, &QAction::triggered, this, std::move(actions.newNote));
  archiveNote_ = makeAction(QStringLiteral("Archive Note"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
                            &MenuCommands::archiveSelection);
  settings_ = makeAction(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), nullptr);
  settings_->setMenuRole(QAction::PreferencesRole);
  connect(settings_, &QAction::triggered, this, std::move(actions.openSettings));
  closeWindow_ = makeAction(QStringLiteral("Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W),
                            &MenuCommands::closeFocusedWindow);
  quit_ = new QAction(QStringLiteral("Quit"), this);
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  quit_->setMenuRole(QAction::QuitRole);
  connect(quit_, &QAction::triggered, &delegate_, &AppDelegate::requestQuit);

  // The order matters: install() places its separators by index into editActions_, so inserting or
  // moving an item here shifts them.
  addEditAction(QStringLiteral("Undo"), QKeySequence::Undo, EditCommand::undo);
  addEditAction(QStringLiteral("Redo"), QKeySequence::Redo, EditCommand::redo);
  addEditAction(QStringLiteral("Cut"), QKeySequence::Cut, EditCommand::cut);
  addEditAction(QStringLiteral("Copy"), QKeySequence::Copy, EditCommand::copy);
  addEditAction(QStringLiteral("Paste"), QKeySequence::Paste, EditCommand::paste);
  addEditAction(QStringLiteral("Select All"), QKeySequence::SelectAll, EditCommand::selectAll);
  copyNoteLink_ = makeAction(QStringLiteral("Copy Note Link"), {}, &MenuCommands::copyLinkOfSelection);

  toggleNotes_ = makeAction(QStringLiteral("Hide Notes"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1),
                            &MenuCommands::flipNotesPane);
  toggleEditor_ = makeAction(QStringLiteral("Hide Editor"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2),
                             &MenuCommands::flipEditorPane);
  fullScreen_ = makeAction(QStringLiteral("Full Screen"), QKeySequence(Qt::Key_F11), &MenuCommands::flipFullScreen);

  checkForUpdates_ = makeAction(QStringLiteral("Check for Updates…"), {}, nullptr);
  connect(checkForUpdates_, &QAction::triggered, &updates_, &UpdateController::checkForUpdates);
  recoverNotes_ = makeAction(QStringLiteral("Recover Notes…"), {}, nullptr);
  connect(recoverNotes_, &QAction::triggered, &delegate_, &AppDelegate::requestRecoveryPresentation);
  whatsNew_ = makeAction(QStringLiteral("What's New in Pallimer"), {}, nullptr);
  connect(whatsNew_, &QAction::triggered, this, std::move(actions.whatsNew));
  about_ = makeAction(QStringLiteral("About Pallimer"), {}, &MenuCommands::showAbout);
  about_->setMenuRole(QAction::AboutRole);

  connect(&store_.list(), &NotesListModel::selectionChanged, this, &MenuCommands::refresh);
  connect(&store_.list(), &NotesListModel::notesChanged, this, &MenuCommands::refresh);
  connect(&store_, &NoteStore::isDatabaseReadyChanged, this, &MenuCommands::refresh);
  connect(&store_.recovery(), &LibraryRecoveryModel::libraryRecoveryIssueChanged, this, &MenuCommands::refresh);
  // The pane states come from the user defaults, so a pane collapsed elsewhere also updates the
  // Show and Hide titles.
  connect(&panes_.userDefaults(), &platform::UserDefaults::changed, this, &MenuCommands::refresh);
  connect(&updates_, &UpdateController::canCheckForUpdatesChanged, this, &MenuCommands::refresh);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // A menu bar opened from the keyboard takes the focus while its menus show.
    if (!qobject_cast<QMenuBar*>(now) && !qobject_cast<QMenu*>(now)) editFocus_ = now;
    refresh();
  });
  // Needs every action to exist, since refresh() dereferences them without checks; it gives the
  // menus correct states before the first signal arrives.
  refresh();
}

QAction* MenuCommands::makeAction(const QString& title, const QKeySequence& shortcut, void (MenuCommands::*slot)()) {
  auto* action = new QAction(title, this);
  // An empty sequence means the action is reachable only through its menu.
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::ApplicationShortcut);
  }
  if (slot) connect(action, &QAction::triggered, this, slot);
  return action;
}

// Window shortcuts: a focused text field takes its standard keys before any menu does.
void MenuCommands::addEditAction(const QString& title, QKeySequence::StandardKey key, EditCommand command) {
  auto* action = new QAction(title, this);
  action->setShortcut(key);
  // refresh() reads the command back from here to decide whether the item is enabled.
  action->setData(static_cast<int>(command));
  connect(action, &QAction::triggered, this,
          [command] { performEditCommand(QApplication::focusWidget(), command); });
  editActions_.push_back(action);
}

// Runs once per notes window: the menus are new each time and go with the menu bar, while the
// actions belong to this object and outlive it.
void MenuCommands::install(QMenuBar& menuBar) {
  QMenu* file = menuBar.addMenu(QStringLiteral("&File"));
  file->addAction(newNote_);
  file->addAction(archiveNote_);
  file->addSeparator();
  file->addAction(closeWindow_);
  file->addSeparator();
  file->addAction(quit_);

  QMenu* edit = menuBar.addMenu(QStringLiteral("&Edit"));
  for (QAction* action : editActions_) edit->addAction(action);
  // Each separator goes before the named action: index 2 is Cut and index 5 is Select All, giving
  // Undo, Redo | Cut, Copy, Paste | Select All.
  edit->insertSeparator(editActions_[2]);
  edit->insertSeparator(editActions_[5]);
  edit->addSeparator();
  edit->addAction(copyNoteLink_);
  edit->addSeparator();
  edit->addAction(settings_);

  auto* format = new BlockFormatMenu(*this, &menuBar);
  menuBar.addMenu(format);

  QMenu* view = menuBar.addMenu(QStringLiteral("&View"));
  view->addAction(toggleNotes_);
  view->addAction(toggleEditor_);
  view->addSeparator();
  view->addAction(fullScreen_);

  QMenu* help = menuBar.addMenu(QStringLiteral("&Help"));
  help->addAction(whatsNew_);
  help->addSeparator();
  help->addAction(checkForUpdates_);
  help->addAction(recoverNotes_);
  help->addSeparator();
  help->addAction(about_);
  // Some states have no signal connected to refresh(), such as the archive's selection or what the
  // focused text field can do, so they are brought up to date as a menu opens.
  for (QMenu* menu : {file, edit, view, help}) connect(menu, &QMenu::aboutToShow, this, &MenuCommands::refresh);
}

// QWidget::addActions does not take ownership, so the actions survive the window.
void MenuCommands::attachShortcuts(QWidget& window) const {
  window.addActions({newNote_, archiveNote_, closeWindow_, quit_, settings_, toggleNotes_, toggleEditor_});
}

void MenuCommands::refresh() {
  const bool sidebarCollapsed = panes_.sidebarCollapsed();
  toggleNotes_->setText(sidebarCollapsed ? QStringLiteral("Show Notes") : QStringLiteral("Hide Notes"));
  // The menu never hides both panes.
  toggleNotes_->setEnabled(!panes_.editorCollapsed());
  toggleEditor_->setText(panes_.editorCollapsed() ? QStringLiteral("Show Editor") : QStringLiteral("Hide Editor"));
  toggleEditor_->setEnabled(!sidebarCollapsed);
  NotesWindow* window = focusedNotesWindow();
  // The link is made from the main store's selection, so it must stay off while the window shows
  // the archive, whose selection is a different one.
  copyNoteLink_->setEnabled(window && !focusedWindowShowsArchive() && store_.list().selectedNote());
  archiveNote_->setEnabled(window && window->content().archive().canArchive());
  // A key whose item is disabled still reaches the focused widget, which handles its standard keys
  // itself: a state that lags behind typing costs nothing.
  for (QAction* action : editActions_) {
    action->setEnabled(canPerformEditCommand(editFocus_, static_cast<EditCommand>(action->data().toInt())));
  }
  checkForUpdates_->setEnabled(updates_.canCheckForUpdates());
  recoverNotes_->setVisible(store_.recovery().libraryRecoveryIssue().has_value());
}

// Null when no window is active or when the active one is another kind, such as the settings
// window; callers must check.
NotesWindow* MenuCommands::focusedNotesWindow() { return qobject_cast<NotesWindow*>(QApplication::activeWindow()); }

bool MenuCommands::focusedWindowShowsArchive() const {
  NotesWindow* window = focusedNotesWindow();
  return window && window->content().archive().isArchive();
}

BlockEditorSession* MenuCommands::focusedEditorSession() const {
  NotesWindow* window = focusedNotesWindow();
  return window ? window->content().detail().editorSession() : nullptr;
}

void MenuCommands::closeFocusedWindow() {
  if (QWidget* window = QApplication::activeWindow()) window->close();
}

// Refreshes first so that the enabled state is current; that state then guards the dereference of
// the selection below.
void MenuCommands::copyLinkOfSelection() {
  refresh();
  if (!copyNoteLink_->isEnabled()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    // Qualified because the member accessor of the same name would hide the free function.
    pallimer::copyNoteLink(document::NoteLink{*store_.list().selection()}, *clipboard);
  }
}

// Repeats the rule behind the enabled state, so a late trigger cannot hide both panes: with the
// editor already collapsed, the notes pane stays as it is.
void MenuCommands::flipNotesPane() {
  if (panes_.editorCollapsed()) return;
  panes_.setSidebarCollapsed(!panes_.sidebarCollapsed());
}

void MenuCommands::flipEditorPane() {
  if (panes_.sidebarCollapsed()) return;
  panes_.setEditorCollapsed(pallimer::toggleEditor(panes_.editorCollapsed(), store_));
}

// Works on the store the window's archive model currently holds, which may be absent, rather than
// on store_.
void MenuCommands::archiveSelection() {
  NotesWindow* window = focusedNotesWindow();
  if (!window) return;
  ArchiveModel& archive = window->content().archive();
  if (!archive.store() || !archive.store()->list().selection()) return;
  archive.archive(*archive.store()->list().selection(), AnalyticsArchiveVia::menuBar);
}

void MenuCommands::flipFullScreen() {
  QWidget* window = QApplication::activeWindow();
  if (!window) return;
  // Flips only the full screen bit, so a maximized window keeps its state: 2 (maximized) ^ 4 (full
  // screen) gives 6, and a second press gives 2 again.
  window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void MenuCommands::showAbout() { toolkit::showAboutBox(QApplication::activeWindow()); }

}  // namespace pallimer

#include "moc_menu_commands.cpp"
