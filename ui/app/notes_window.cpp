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
  connect(&store_.recovery(), &LibraryRecoveryModel::libraryRecoveryIssueChanged,
          this, &NotesWindow::followLibraryState);
  connect(&store_.recovery(), &LibraryRecoveryModel::isLibraryRecoveryBusyChanged,
          this, &NotesWindow::followLibraryState);
  followLibraryState();
  connect(&activity, &ApplicationActivity::resignedActive, this,
          [this] { store_.persistence().commit("Edits on leaving the app"); });
  connect(&activity, &ApplicationActivity::becameActive, this,
          [this] { actions_.account.applicationBecameActive(store_); });
}

void NotesWindow::followLibraryState() { content_->setEnabled(store_.canEditLibrary()); }

void NotesWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  appear();
  startUp(this);
}

// Before the start-up restore: the recovery controller hears of a library it cannot open.
void NotesWindow::appear() {
  delegate_.configureNoteLinks(store_, actions_.openNotesWindow);
  delegate_.registerNotesWindow(*this);
  delegate_.setAccountSettings(actions_.account.model());
  delegate_.configureLibraryRecovery(store_, actions_.recoveryAccount, actions_.checkForUpdates,
                                     actions_.openSettings);
}

// The start-up restore chooses the library and opens it. A notes window opened again finds it
// ready, or joins the restore still under way; nobody awaits the task. The account's steps follow
// only while the window is still there.
QCoro::Task<void> NotesWindow::startUp(QPointer<NotesWindow> self) {
  NoteStore& store = self->store_;
  const std::optional<QUrl> chosenByTheStore;
  co_await store.restoreCurrentLocalDatabase(chosenByTheStore, true, chosenByTheStore);
  if (!self) co_return;
  const AccountHooks account = self->actions_.account;
  co_await account.libraryRestored(store);
}

}  // namespace pallimer

#include "moc_notes_window.cpp"
