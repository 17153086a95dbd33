/*
 * Puts announcements on a window as a modal sheet and tells the coordinator how each one ended.
 * The coordinator drives it through three closures set by attach(): nativeSafe asks whether now is
 * a fitting moment, show puts up the sheet and close takes it away. At most one sheet is held in
 * sheet_, and clearing that pointer before reporting keeps an ending from being told twice. An
 * event filter on the application watches for input, text composition and a sheet hidden by other
 * means.
 */
#include "ui/announcements/native_announcement_host.h"

#include <utility>

#include <QApplication>
#include <QDesktopServices>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/announcements/announcement_sheet.h"
#include "ui/announcements/announcement_view.h"

namespace pallimer {
namespace {

using Acknowledgement = AnnouncementReleaseState::Acknowledgement;

bool endsOpportunity(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel;
}

bool hasWindowModalChild(const QWidget& window) {
  // The search is recursive and finds dialogs too, since a dialog parented to the window is its
  // child although it is a window itself. Hidden ones don't count.
  for (const QWidget* child : window.findChildren<QWidget*>()) {
    if (child->isWindow() && child->isVisible() && child->windowModality() == Qt::WindowModal) return true;
  }
  return false;
}

bool isTextField(const QWidget& widget) {
  return qobject_cast<const QLineEdit*>(&widget) != nullptr || qobject_cast<const QTextEdit*>(&widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(&widget) != nullptr;
}

}  // namespace

NativeAnnouncementHost::NativeAnnouncementHost(AnnouncementCoordinator& coordinator,
                                               std::function<bool()> applicationIsActive, QWidget* window,
                                               QObject* parent)
    : QObject(parent), coordinator_(&coordinator), applicationIsActive_(std::move(applicationIsActive)),
      window_(window) {
  // Installed on the application, the filter sees the events of its widgets without being added to
  // each.
  qApp->installEventFilter(this);
  attach();
}

NativeAnnouncementHost::~NativeAnnouncementHost() {
  // The application object may already be gone when the host is destroyed.
  if (qApp != nullptr) qApp->removeEventFilter(this);
  finish(Acknowledgement::dismissed);
}

void NativeAnnouncementHost::attach(QWidget* window) {
  window_ = window;
  attach();
}

// The closures hold a guarded pointer, so once the host is gone they answer "unknown" or false, or
// do nothing. They are set before attemptManual(), which may need them.
void NativeAnnouncementHost::attach() {
  if (coordinator_ == nullptr) return;
  QPointer<NativeAnnouncementHost> host(this);
  coordinator_->nativeSafe = [host]() -> std::optional<bool> {
    return host ? host->nativeSafe() : std::nullopt;
  };
  coordinator_->show = [host](const Announcement& item, bool automatic) {
    return host && host->show(item, automatic);
  };
  coordinator_->close = [host] {
    if (host) host->finish(Acknowledgement::dismissed);
  };
  if (window_ != nullptr) coordinator_->attemptManual();
}

std::optional<bool> NativeAnnouncementHost::nativeSafe() {
  if (window_ == nullptr) return std::nullopt;
  // No automatic sheet before the window has first been seen in front after launch.
  if (!windowSettled_) {
    // An empty result means not yet known, unlike false. Once the window has settled this test is
    // skipped for good, and isSafe() alone decides.
    if (!applicationIsActive_() || !window_->isVisible() || QApplication::activeWindow() == nullptr) {
      return std::nullopt;
    }
    windowSettled_ = true;
  }
  return isSafe(*window_);
}

// Either optional replaces the live value when given. A keyWindow that holds a null pointer is
// still a given value: it means that no window is active, and the answer is false.
bool NativeAnnouncementHost::isSafe(QWidget& window, std::optional<bool> active,
                                    std::optional<QWidget*> keyWindow) const {
  if (!active.value_or(applicationIsActive_())) return false;
  if (!window.isVisible() || window.isMinimized()) return false;
  const QWidget* key = keyWindow.value_or(QApplication::activeWindow());
  if (key == nullptr || key != window.window()) return false;
  if (hasWindowModalChild(window) || QApplication::activeModalWidget() != nullptr) return false;
  // Never interrupt typing: a text field with the focus, or an input method composing elsewhere.
  const QWidget* focus = window.focusWidget();
  if (focus == nullptr) return true;
  if (isTextField(*focus)) return false;
  // Composition blocks only while it belongs to the widget that has the focus; one left over in
  // another widget does not.
  return !(focus->testAttribute(Qt::WA_InputMethodEnabled) && composing_ == focus);
}

bool NativeAnnouncementHost::show(const Announcement& item, bool automatic) {
  if (window_ == nullptr || sheet_ != nullptr) return false;
  if (hasWindowModalChild(*window_) || QApplication::activeModalWidget() != nullptr) return false;
  if (!window_->isVisible() || window_->isMinimized()) return false;
  // An automatic sheet must pass every test of isSafe(). One asked for by hand brings the window
  // forward instead, and a focused text field does not stop it.
  if (automatic) {
    if (!isSafe(*window_)) return false;
  } else {
    window_->raise();
    window_->activateWindow();
  }

  QPointer<NativeAnnouncementHost> host(this);
  auto dismiss = [host] {
    if (host) host->finish(Acknowledgement::dismissed);
  };
  auto activateCTA = [host](const QUrl& url) {
    // The coordinator is told before the link opens. finish() only schedules the sheet's deletion,
    // so the button whose click runs this is still alive here; with the host gone the link opens
    // all the same.
    if (host) host->finish(Acknowledgement::callToAction);
    QDesktopServices::openUrl(url);
  };
  auto* sheet = new AnnouncementSheet(QString::fromStdString(item.title), dismiss, window_);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new AnnouncementView(item, dismiss, activateCTA));
  sheet->setFixedSize(AnnouncementView::kWidth, AnnouncementView::kHeight);
  // A sheet that goes by any path but finish() (hidden or destroyed) still reports its end once.
  connect(sheet, &QObject::destroyed, this, [this, sheet] { sheetEnded(sheet); });
  sheet_ = sheet;
  sheet->show();
  return true;
}

void NativeAnnouncementHost::finish(Acknowledgement how) {
  // With no sheet up there is nothing to report, so repeated calls are harmless.
  if (sheet_ == nullptr) return;
  // Cleared first: the sheet's own end, or a close asked for while reporting, reports nothing more.
  QPointer<QDialog> sheet = std::exchange(sheet_, nullptr);
  // The coordinator hears the way before the sheet goes, so it has acknowledged the item by then.
  if (coordinator_ != nullptr) coordinator_->didDismiss(how);
  if (sheet == nullptr) return;
  sheet->hide();
  // Later: finish() often runs inside a click on one of the sheet's own buttons.
  sheet->deleteLater();
}

// Acts only for the sheet still held in sheet_. The hide() in finish() also sends a Hide event
// through the filter, but sheet_ is null by then, so the result is false and nothing is reported.
bool NativeAnnouncementHost::sheetEnded(const QObject* sheet) {
  if (sheet_ == nullptr || sheet_ != sheet) return false;
  sheet_ = nullptr;
  if (coordinator_ != nullptr) coordinator_->didDismiss(Acknowledgement::dismissed);
  return true;
}

bool NativeAnnouncementHost::eventFilter(QObject* watched, QEvent* event) {
  if (endsOpportunity(event->type())) {
    if (coordinator_ != nullptr) coordinator_->invalidateOpportunity();
  } else if (event->type() == QEvent::InputMethod) {
    const bool composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    if (composing) {
      // Remembers the object being composed in. An empty preedit text ends the composition only if
      // it comes from that same object.
      composing_ = watched;
    } else if (composing_ == watched) {
      composing_ = nullptr;
    }
  } else if (event->type() == QEvent::Hide && !event->spontaneous() && sheetEnded(watched)) {
    // sheetEnded() was true, so the watched object is the sheet and the cast holds. Spontaneous
    // hides, which come from the window system, don't get here.
    static_cast<QDialog*>(watched)->deleteLater();
  }
  // False passes the event on to its receiver; the host only observes.
  return false;
}

}  // namespace pallimer

#include "moc_native_announcement_host.cpp"
