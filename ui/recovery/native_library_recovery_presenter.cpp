#include "ui/recovery/native_library_recovery_presenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace pallimer {
namespace {

// Ctrl+Q with no other modifier: Ctrl+Shift+Q and Ctrl+Alt+Q are other keys.
bool isQuitKey(const QKeyEvent& key) {
  constexpr Qt::KeyboardModifiers kModifiers =
      Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return key.key() == Qt::Key_Q && (key.modifiers() & kModifiers) == Qt::ControlModifier;
}

}  // namespace

NativeLibraryRecoveryPresenter::NativeLibraryRecoveryPresenter(std::function<void()> requestQuit, QObject* parent)
    : QObject(parent), requestQuit_(std::move(requestQuit)) {}

NativeLibraryRecoveryPresenter::~NativeLibraryRecoveryPresenter() = default;

// The dialog's own event loop runs inside the call; the caller's other tasks go on meanwhile.
QCoro::Task<LibraryRecoveryAction> NativeLibraryRecoveryPresenter::present(LibraryRecoveryDialog dialog) {
  active_ = std::make_unique<RecoveryAlert>(dialog);
  qApp->installEventFilter(this);
  active_->exec();
  qApp->removeEventFilter(this);
  const LibraryRecoveryAction chosen = active_->chosen();
  active_.reset();
  co_return chosen;
}

bool NativeLibraryRecoveryPresenter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && active_) keepInFrontOf(watched);
  if (event->type() != QEvent::KeyPress || !active_) return false;
  // Another modal window in front of ours (a message box of its own) keeps its keys.
  if (QApplication::activeModalWidget() != active_.get()) return false;
  if (!isQuitKey(static_cast<const QKeyEvent&>(*event))) return false;
  if (requestQuit_) requestQuit_();
  return true;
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
