#include "ui/app/app_delegate.h"

#include <QApplication>

#include "app/browser_login/browser_callback_inbox.h"
#include "ui/recovery/native_library_recovery_presenter.h"

namespace pallimer {
namespace {

// Note links; every other URL that reaches the process is a browser login's callback.
bool isNoteLink(const QUrl& url) { return url.scheme().compare(u"pallimer", Qt::CaseInsensitive) == 0; }

}  // namespace

// The note store as the gate sees it, with the account's sync standing aside while the flush runs.
class AppDelegate::StoreQuitAdapter : public QuitStore {
 public:
  StoreQuitAdapter(NoteStore& store, AccountSyncController* sync) : store_(store), sync_(sync) {}
  bool hasLibraryRecoveryIssue() const override { return store_.recovery().libraryRecoveryIssue().has_value(); }
  bool isLibraryRecoveryBusy() const override { return store_.recovery().isLibraryRecoveryBusy(); }
  void flushForTermination(std::string message, bool retiringSelection,
                           std::function<void(bool)> completion) override {
    if (sync_) sync_->suspendPendingSync();
    store_.flushForTermination(std::move(message), retiringSelection,
                               [sync = sync_, completion = std::move(completion)](bool flushed) {
                                 if (!flushed && sync) sync->resumeAfterCancelledTermination();
                                 completion(flushed);
                               });
  }

 private:
  NoteStore& store_;
  QPointer<AccountSyncController> sync_;
};

// The recovery controller as the gate sees it.
class AppDelegate::RecoveryQuitAdapter : public QuitRecovery {
 public:
  explicit RecoveryQuitAdapter(LibraryRecoveryController& controller) : controller_(controller) {}
  // The gate asks only once the library has no issue, where this is the controller's work or the
  // store's busy flag.
  bool isRunningWork() const override { return controller_.needsRecoveryQuit(); }
  void requestQuit() override { controller_.requestQuit(); }

 private:
  LibraryRecoveryController& controller_;
};

AppDelegate::AppDelegate(QObject* parent) : QObject(parent), gate_(this) {
  connect(&gate_, &TerminationGate::flushAnswered, this, [this](bool flushed) {
    if (flushed) finishQuit();
  });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::openURLs(const QList<QUrl>& urls) {
  if (urls.isEmpty()) {
    presentNotesWindow();
    return;
  }
  std::optional<QUrl> noteLink;
  for (const QUrl& url : urls) {
    if (isNoteLink(url)) {
      noteLink = url;
    } else {
      BrowserCallbackInbox::shared().deliver(url.toString(QUrl::FullyEncoded));
    }
  }
  if (!noteLink) return;
  if (!store_) {
    pendingNoteURL_ = noteLink;
    return;
  }
  deliver(*noteLink);
}

void AppDelegate::deliver(const QUrl& url) {
  store_->links().openNoteLink(url);
  presentNotesWindow();
}

void AppDelegate::configureNoteLinks(NoteStore& store, std::function<void()> openNotesWindow) {
  store_ = &store;
  openNotesWindow_ = std::move(openNotesWindow);
  if (auto url = std::exchange(pendingNoteURL_, std::nullopt)) deliver(*url);
}

void AppDelegate::registerNotesWindow(QMainWindow& window) {
  if (notesWindow_ == &window) return;
  notesWindow_ = &window;  // a closed window is deleted, which clears the pointer
  if (needsNotesWindowPresentation_) presentNotesWindow();
}

void AppDelegate::presentNotesWindow() {
  needsNotesWindowPresentation_ = !notesWindow_;
  if (!notesWindow_) {
    if (openNotesWindow_) openNotesWindow_();
    return;
  }
  QMainWindow& window = *notesWindow_;
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
  // A modal window (a recovery dialog) stays in front of the window it blocks: without a window
  // manager to keep it there, the raised window would hide the only one that takes input.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

void AppDelegate::requestQuit() {
  // Leaving the event loop closes the windows, which asks again; a flush started then would never
  // finish.
  if (terminating_) return;
  std::optional<StoreQuitAdapter> store;
  if (store_) store.emplace(*store_, accountSettings_ ? accountSettings_->syncController() : nullptr);
  switch (gate_.shouldTerminate(store ? &*store : nullptr, recovery_.get())) {
    case TerminateReply::now:
      finishQuit();
      break;
    case TerminateReply::cancel:
    case TerminateReply::later:
      break;
  }
}

void AppDelegate::finishQuit() {
  terminating_ = true;
  emit terminate();
}

void AppDelegate::recoveryQuit(bool permitsQuitWithIssue) {
  gate_.setPermitsRecoveryQuit(permitsQuitWithIssue);
  QMetaObject::invokeMethod(this, &AppDelegate::requestQuit, Qt::QueuedConnection);
}

void AppDelegate::configureLibraryRecovery(NoteStore& store, std::shared_ptr<LibraryRecoveryAccount> account,
                                           std::function<void()> checkUpdates, std::function<void()> openSettings) {
  if (recoveryController_) return;
  // Ctrl+Q in front of a recovery dialog is the application's quit, which the gate hands back to
  // the controller.
  auto presenter = std::make_shared<NativeLibraryRecoveryPresenter>([this] { requestQuit(); });
  recoveryController_ = std::make_unique<LibraryRecoveryController>(
      store, std::move(account), std::move(presenter), true, std::move(checkUpdates), std::move(openSettings),
      [self = QPointer(this)](bool permits) {
        if (self) self->recoveryQuit(permits);
      });
  recovery_ = std::make_unique<RecoveryQuitAdapter>(*recoveryController_);
}

void AppDelegate::requestRecoveryPresentation() {
  if (recoveryController_) recoveryController_->requestPresentation();
}

}  // namespace pallimer

#include "moc_app_delegate.cpp"
