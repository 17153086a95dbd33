#include "ui/recovery/native_library_recovery_presenter.h"

#include <QApplication>
#include <QPointer>

namespace pallimer {

// The dialog's own Quit action: its key is never a live shortcut (the action is on no widget), so
// only the filter takes it, and only in front of our dialog: another modal window in front of it (a
// message box of its own) keeps its keys.
NativeLibraryRecoveryPresenter::NativeLibraryRecoveryPresenter(std::function<void()> requestQuit, QObject* parent)
    : QObject(parent),
      quit_(QStringLiteral("Quit")),
      quitKey_(quit_, [this] { return active_ && QApplication::activeModalWidget() == active_.get(); }) {
  quit_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(&quit_, &QAction::triggered, this, [requestQuit = std::move(requestQuit)] {
    if (requestQuit) requestQuit();
  });
}

NativeLibraryRecoveryPresenter::~NativeLibraryRecoveryPresenter() = default;

// The dialog's own event loop runs inside the call; the caller's other tasks go on meanwhile.
QCoro::Task<LibraryRecoveryAction> NativeLibraryRecoveryPresenter::present(LibraryRecoveryDialog dialog) {
  active_ = std::make_unique<RecoveryAlert>(dialog);
  qApp->installEventFilter(this);
  qApp->installEventFilter(&quitKey_);
  active_->exec();
  qApp->removeEventFilter(&quitKey_);
  qApp->removeEventFilter(this);
  const LibraryRecoveryAction chosen = active_->chosen();
  active_.reset();
  co_return chosen;
}

bool NativeLibraryRecoveryPresenter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && active_) keepInFrontOf(watched);
  return false;
}

// Without a window manager to keep a modal dialog in front, a window mapped after it covers it. The
// raise is posted: a window's Show comes before the window is mapped. A modal window of its own
// (a message box) stays in front of ours.
void NativeLibraryRecoveryPresenter::keepInFrontOf(QObject* shown) {
  auto* window = qobject_cast<QWidget*>(shown);
  if (window == nullptr || !window->isWindow() || window == active_.get()) return;
  QMetaObject::invokeMethod(
      this,
      [alert = QPointer<RecoveryAlert>(active_.get())] {
        if (!alert || !alert->isVisible() || QApplication::activeModalWidget() != alert) return;
        alert->raise();
        alert->activateWindow();
      },
      Qt::QueuedConnection);
}

void NativeLibraryRecoveryPresenter::working(std::optional<QString> message) {
  progress_.reset();
  if (!message) return;
  progress_ = std::make_unique<RecoveryProgressPanel>(*message);
  progress_->present();
}

void NativeLibraryRecoveryPresenter::dismiss() {
  if (active_) active_->reject();
}

}  // namespace pallimer

#include "moc_native_library_recovery_presenter.cpp"
