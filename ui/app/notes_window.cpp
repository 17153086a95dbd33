#include "ui/app/notes_window.h"

namespace pallimer {

NotesWindow::NotesWindow(NoteStore& store, platform::UserDefaults& defaults, Analytics& analytics,
                         AppDelegate& delegate, ApplicationActivity& activity, NotesWindowActions actions,
                         QWidget* parent)
    : QMainWindow(parent), store_(store), delegate_(delegate), actions_(std::move(actions)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Pallimer"));
  content_ = new ContentView(store_, defaults, analytics, &delegate_.notesArchive(), this);
  content_->setMinimumHeight(kMinimumHeight);
  setCentralWidget(content_);
  resize(kDefaultSize);
  connect(&store_, &NoteStore::isDatabaseReadyChanged, this, &NotesWindow::followLibraryState);
  connect(&store_, &NoteStore::libraryRecoveryIssueChanged, this, &NotesWindow::followLibraryState);
  connect(&store_, &NoteStore::isLibraryRecoveryBusyChanged, this, &NotesWindow::followLibraryState);
  followLibraryState();
  connect(&activity, &ApplicationActivity::resignedActive, this,
          [this] { store_.commit("Edits on leaving the app"); });
}

void NotesWindow::followLibraryState() { content_->setEnabled(store_.canEditLibrary()); }

void NotesWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  appear();
  startUp();
}

// Before the start-up restore: the recovery controller hears of a library it cannot open.
void NotesWindow::appear() {
  delegate_.configureNoteLinks(store_, actions_.openNotesWindow);
  delegate_.registerNotesWindow(*this);
  // Account services are not part of this build: the controller works without an account.
  delegate_.configureLibraryRecovery(store_, nullptr, actions_.checkForUpdates, actions_.openSettings);
}

// The start-up restore chooses the library and opens it. A notes window opened again finds it
// ready, or joins the restore still under way; nobody awaits the task, which runs to its end.
void NotesWindow::startUp() { store_.restoreCurrentLocalDatabase(std::nullopt, true, std::nullopt); }

}  // namespace pallimer
