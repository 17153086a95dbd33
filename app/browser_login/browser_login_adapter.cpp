/*
 * Drives a login as a chain of coroutines around one shared claim, activeID_. acquire claims the
 * adapter, begins the authorization, waits in awaitCallback and exchanges the callback, while
 * watchTimeLimit runs beside the wait. Cancelling or timing out does not stop the chain directly:
 * it changes activeID_ or timedOutID_ and cancels the presenter, and the resumed coroutine reads
 * those fields to choose its error. That is why acquire checks ownership again after each
 * suspension.
 */
#include "app/browser_login/browser_login_adapter.h"

#include <QPointer>

#include "app/browser_login/browser_login_adapter_error.h"
#include "platform/async/event_loop.h"

namespace pallimer {
namespace {

using Kind = BrowserLoginAdapterError::Kind;

}  // namespace

BrowserLoginAdapter::BrowserLoginAdapter(BrowserLoginConfiguration configuration, BrowserLoginPresenting& presenter,
                                         platform::HttpClient& transport, platform::Clock& clock,
                                         std::chrono::milliseconds timeout)
    : client_(configuration, transport, clock),
      presenter_(&presenter),
      clock_(&clock),
      callbackURLScheme_(configuration.callbackURLScheme()),
      timeout_(timeout) {}

QCoro::Task<BrowserAppleCredentialResponse> BrowserLoginAdapter::acquireAppleCredential(
    QString nonce, platform::CancellationToken cancel) {
  // The id is made before the login owns anything, so a token cancelled for a refused call names
  // an id that cancel() ignores.
  const QUuid id = QUuid::createUuid();
  const platform::EventLoop loop = platform::EventLoop::current();
  QPointer<BrowserLoginAdapter> self(this);
  // The token may be cancelled on any thread: only hand the cancellation to the main thread.
  const platform::CancellationCallback onCancel = cancel.onCancel([loop, self, id] {
    loop.post([self, id] {
      if (self) self->cancel(id);
    });
  });
  // Awaiting here, instead of returning the inner task, keeps onCancel alive in this frame until
  // the login has ended.
  co_return co_await acquire(id, std::move(nonce), cancel);
}

void BrowserLoginAdapter::cancelActiveLogin() {
  if (activeID_) cancel(*activeID_);
}

QCoro::Task<BrowserAppleCredentialResponse> BrowserLoginAdapter::acquire(QUuid id, QString nonce,
                                                                         platform::CancellationToken cancel) {
  // Both refusals come before activeID_ is set, so they leave a running login's state alone.
  if (cancel.isCancelled()) throw BrowserLoginAdapterError(Kind::cancelled);
  if (activeID_) throw BrowserLoginAdapterError(Kind::loginInProgress);
  // Claimed before the first suspension; an overlapping call made during beginAuthorization
  // already finds it set.
  activeID_ = id;

  BrowserAuthorizationStart start;
  std::exception_ptr beginFailure;
  try {
    start = co_await client_.beginAuthorization(nonce);
  } catch (...) {
    beginFailure = std::current_exception();
  }
  if (beginFailure) {
    // Read before clearActive, which would wipe out the answer.
    const bool stillActive = owns(id);
    clearActive(id);
    if (!stillActive) throw BrowserLoginAdapterError(Kind::cancelled);
    throw BrowserLoginAdapterError::map(beginFailure);
  }
  // Cancelled or replaced while the authorization began: whoever did so has cleared the state.
  if (!owns(id) || cancel.isCancelled()) {
    // The transaction is not in activeTransaction_ yet, so cancel() could not have reached it; it
    // has to be cancelled here.
    start.transaction->cancel();
    throw BrowserLoginAdapterError(Kind::cancelled);
  }
  activeTransaction_ = start.transaction;

  std::exception_ptr failure;
  try {
    const QString callbackURL = co_await awaitCallback(start, id);
    if (!owns(id) || cancel.isCancelled()) throw BrowserLoginAdapterError(Kind::cancelled);
    BrowserAppleCredentialResponse response = co_await start.transaction->exchangeAppleCredential(callbackURL);
    if (!owns(id) || cancel.isCancelled()) throw BrowserLoginAdapterError(Kind::cancelled);
    clearActive(id);
    co_return response;
  } catch (...) {
    failure = std::current_exception();
  }
  const bool stillActive = owns(id);
  // clearActive also resets timedOutID_, so both answers are taken first. A lost claim outranks
  // the time limit, and the time limit outranks the caught failure, which after a timeout is often
  // just the presenter's own cancelled.
  const bool timedOut = timedOutID_ == id;
  clearActive(id);
  start.transaction->cancel();
  if (!stillActive) throw BrowserLoginAdapterError(Kind::cancelled);
  if (timedOut) throw BrowserLoginAdapterError(Kind::expired);
  throw BrowserLoginAdapterError::map(failure);
}

QCoro::Task<QString> BrowserLoginAdapter::awaitCallback(BrowserAuthorizationStart start, QUuid id) {
  platform::CancellationSource stopTimeLimit;
  // Not awaited: the time limit runs beside the presentation and ends when stopTimeLimit cancels
  // its sleep.
  watchTimeLimit(QPointer<BrowserLoginAdapter>(this), id, *clock_, timeout_, stopTimeLimit.token());
  QString callbackURL;
  std::exception_ptr failure;
  try {
    callbackURL = co_await presenter_->present(start.authorizationURL, callbackURLScheme_);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and on failure alike, which is why the exception is held back until the
  // timer is stopped.
  stopTimeLimit.cancel();
  if (failure) std::rethrow_exception(failure);
  // A presenter may return a callback even after it was cancelled; once the limit has passed, that
  // callback is refused.
  if (timedOutID_ == id) throw BrowserLoginAdapterError(Kind::expired);
  co_return callbackURL;
}

// Static and given a QPointer because the sleep can outlast the adapter; self must be tested
// before it is used.
QCoro::Task<> BrowserLoginAdapter::watchTimeLimit(QPointer<BrowserLoginAdapter> self, QUuid id, platform::Clock& clock,
                                                  std::chrono::milliseconds limit, platform::CancellationToken stop) {
  try {
    co_await platform::sleep(clock, limit, stop);
  } catch (const platform::CancelledError&) {
    co_return;
  }
  if (!self || !self->owns(id)) co_return;
  // Set before the presenter is cancelled, so the resumed wait finds the reason for its failure.
  self->timedOutID_ = id;
  self->presenter_->cancel();
}

// Gives up the claim before cancelling the presenter, so isIdle() is true on return and the
// resumed login sees that it no longer owns the adapter. A stale id changes nothing.
void BrowserLoginAdapter::cancel(QUuid id) {
  if (!owns(id)) return;
  const std::shared_ptr<BrowserAuthorizationTransaction> transaction = std::exchange(activeTransaction_, nullptr);
  activeID_.reset();
  timedOutID_.reset();
  presenter_->cancel();
  if (transaction) {
    // The lambda holds its own reference, so the transaction lives until the queued call runs,
    // though activeTransaction_ is already empty.
    QMetaObject::invokeMethod(
        this, [transaction] { transaction->cancel(); }, Qt::QueuedConnection);
  }
}

void BrowserLoginAdapter::clearActive(QUuid id) {
  if (!owns(id)) return;
  activeID_.reset();
  activeTransaction_.reset();
  timedOutID_.reset();
}

}  // namespace pallimer
