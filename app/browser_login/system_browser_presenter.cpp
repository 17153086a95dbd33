/*
 * Presents one authorization page at a time and suspends the caller until an outcome arrives.
 * present() picks a window, registers with the inbox, opens the browser and waits on a
 * Continuation; complete() or cancel() takes that Continuation out of continuation_, ends the
 * presentation and posts the resumption. Taking it out is what limits each caller to a single
 * resumption. The inbox registration in session_ marks the presenter as busy, and presentationID_
 * tells a current completion from a stale one.
 */
#include "app/browser_login/system_browser_presenter.h"

#include <QLoggingCategory>

#include "app/browser_login/browser_login_adapter_error.h"
#include "platform/async/event_loop.h"

Q_LOGGING_CATEGORY(browserLoginLog, "BrowserLogin")

namespace pallimer {
namespace {

using Kind = BrowserLoginAdapterError::Kind;

// The platform's code for a login the user cancelled; no browser reports it here.
constexpr const char* kCanceledLoginDomain = "BrowserLoginSessionErrorDomain";
constexpr std::int64_t kCanceledLoginCode = 1;

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Carries the outcome from complete() or cancel() to the suspended present(). It is shared because
// continuation_ lets go of it before the caller has resumed.
struct SystemBrowserPresenter::Continuation {
  std::coroutine_handle<> waiter;
  std::optional<QString> callbackURL;
  std::optional<BrowserLoginAdapterError> error;

  // Stores the outcome first, then posts the resumption instead of running it here. The caller's
  // code therefore does not run inside the inbox's delivery or inside cancel(), where it could
  // start another presentation halfway through.
  void resume(std::optional<QString> url, std::optional<BrowserLoginAdapterError> failure) {
    callbackURL = std::move(url);
    error = failure;
    const std::coroutine_handle<> handle = waiter;
    platform::EventLoop::current().post([handle] { handle.resume(); });
  }

  // The raw pointer stays valid because present() keeps its own shared pointer to the Continuation
  // in its coroutine frame.
  struct Awaiter {
    Continuation* state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { state->waiter = handle; }
    QString await_resume() const {
      // One of the two is set for each outcome, so without an error the URL can be dereferenced.
      if (state->error) throw *state->error;
      return *state->callbackURL;
    }
  };
};

SystemBrowserPresenter::SystemBrowserPresenter(std::shared_ptr<BrowserPresentationPlatform> platform,
                                               BrowserCallbackInbox& inbox)
    : platform_(std::move(platform)), inbox_(&inbox) {}

// The inbox is held by plain pointer and has to outlive the presenter.
SystemBrowserPresenter::~SystemBrowserPresenter() {
  if (session_) inbox_->withdraw(*session_);
}

BrowserPresentationPlatform::Window SystemBrowserPresenter::currentPresentationAnchor() const {
  if (BrowserPresentationPlatform::Window key = platform_->keyWindow()) return key;
  if (BrowserPresentationPlatform::Window main = platform_->mainWindow()) return main;
  // Only this fallback checks visibility and the ability to become key; the platform's key and
  // main windows are taken as given.
  for (BrowserPresentationPlatform::Window window : platform_->windows()) {
    if (platform_->isVisible(window) && platform_->canBecomeKey(window)) return window;
  }
  return nullptr;
}

QCoro::Task<QString> SystemBrowserPresenter::present(QUrl authorizationURL, QString callbackURLScheme) {
  // Checked before any state changes, so a refused call leaves the running presentation as it was.
  if (session_) {
    qCWarning(browserLoginLog).noquote() << "browser-auth presentation rejected because another session is active";
    throw BrowserLoginAdapterError(Kind::loginInProgress);
  }
  BrowserPresentationPlatform::Window window = currentPresentationAnchor();
  if (window == nullptr) {
    qCWarning(browserLoginLog).noquote() << "browser-auth presentation rejected because no app window is available";
    throw BrowserLoginAdapterError(Kind::presentationUnavailable);
  }
  // Calls refused above take no number, so attempts count only presentations that found a window.
  const std::int64_t attempt = ++nextDiagnosticAttempt_;
  activeDiagnosticAttempt_ = attempt;
  const QUuid id = QUuid::createUuid();
  presentationID_ = id;
  anchor_ = window;
  qCInfo(browserLoginLog).noquote().nospace()
      << "browser-auth attempt=" << attempt << " selected anchor visible=" << flag(platform_->isVisible(window))
      << " key=" << flag(platform_->isKey(window)) << " onScreen=" << flag(platform_->hasScreen(window))
      << " appActive=" << flag(platform_->isActive());
  // The application is activated before the window is raised, and the state is logged before and
  // after to show what the desktop actually granted.
  platform_->activate();
  platform_->makeKeyAndOrderFront(window);
  qCInfo(browserLoginLog).noquote().nospace()
      << "browser-auth attempt=" << attempt << " activated appActive=" << flag(platform_->isActive())
      << " anchorKey=" << flag(platform_->isKey(window));

  const auto continuation = std::make_shared<Continuation>();
  continuation_ = continuation;
  QPointer<SystemBrowserPresenter> self(this);
  // Registered before the browser opens, so a callback that comes back quickly finds a receiver.
  // The receiver carries this presentation's id, which complete() compares, and a QPointer in case
  // the presenter has been destroyed.
  session_ = inbox_->await(callbackURLScheme, [self, id, attempt](const QString& callbackURL) {
    if (self) self->complete(id, attempt, callbackURL, std::nullopt);
  });
  // Only logged: a callback route that is not listening does not stop the page from being opened.
  const bool canStart = platform_->canStart(callbackURLScheme);
  const bool started = platform_->start(authorizationURL);
  qCInfo(browserLoginLog).noquote().nospace()
      << "browser-auth attempt=" << attempt << " request configured canStart=" << flag(canStart)
      << " started=" << flag(started);
  // Undoes the registration and the other state, otherwise the next call would be refused with
  // loginInProgress.
  if (!started) {
    endPresentation();
    anchor_ = nullptr;
    continuation_.reset();
    throw BrowserLoginAdapterError(Kind::browserUnavailable);
  }
  const Continuation::Awaiter resumption{continuation.get()};
  co_return co_await resumption;
}

// Ends the current presentation with its outcome. The line is logged before the check, so stale
// completions appear in the log with current=false.
void SystemBrowserPresenter::complete(QUuid presentationID, std::int64_t attempt, std::optional<QString> callbackURL,
                                      std::optional<PlatformError> error) {
  // After endPresentation the optional is empty and equals no id, so a late completion counts as
  // stale.
  const bool current = presentationID_ == presentationID;
  qCInfo(browserLoginLog).noquote().nospace()
      << "browser-auth attempt=" << attempt << " completion callbackPresent=" << flag(callbackURL.has_value())
      << " errorDomain=" << (error ? error->domain : QString("none")) << " errorCode=" << (error ? error->code : 0)
      << " current=" << flag(current);
  if (!current || !continuation_) return;
  // Taken out before anything else happens; a second completion finds null and returns above.
  const std::shared_ptr<Continuation> continuation = std::exchange(continuation_, nullptr);
  // Withdraws the very registration whose receiver may be running now, which is why the inbox
  // calls a copy.
  endPresentation();
  anchor_ = nullptr;
  if (callbackURL) {
    continuation->resume(std::move(callbackURL), std::nullopt);
  } else if (error && error->domain == kCanceledLoginDomain && error->code == kCanceledLoginCode) {
    continuation->resume(std::nullopt, BrowserLoginAdapterError(Kind::cancelled));
  } else {
    continuation->resume(std::nullopt, BrowserLoginAdapterError(Kind::browserUnavailable));
  }
}

// Does nothing but log when no presentation is under way; the attempt is then written as 0.
void SystemBrowserPresenter::cancel() {
  const bool sessionPresent = session_.has_value();
  qCInfo(browserLoginLog).noquote().nospace() << "browser-auth attempt=" << activeDiagnosticAttempt_.value_or(0)
                                              << " local cancellation sessionPresent=" << flag(sessionPresent);
  // Comes after the log line because it clears the attempt number that the line prints.
  endPresentation();
  const std::shared_ptr<Continuation> continuation = std::exchange(continuation_, nullptr);
  // The browser's page cannot be closed from here: cancelling only stops waiting for it.
  if (continuation) continuation->resume(std::nullopt, BrowserLoginAdapterError(Kind::cancelled));
}

// Frees the presenter for the next call. continuation_ is left alone, because each caller still
// has to decide whether to resume it or drop it.
void SystemBrowserPresenter::endPresentation() {
  if (session_) inbox_->withdraw(*session_);
  session_.reset();
  presentationID_.reset();
  activeDiagnosticAttempt_.reset();
}

}  // namespace pallimer
