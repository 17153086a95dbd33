/*
 * Answers a presentation by sending the authorization request itself, or parks the coroutine in
 * held_ until cancel() resumes it to throw.
 */
#include "app/account_session/testing/redirect_following_presenter.h"

#include "app/browser_login/browser_login_adapter_error.h"
#include "platform/async/event_loop.h"

namespace pallimer::testing {

QCoro::Task<QString> RedirectFollowingPresenter::present(QUrl authorizationURL, QString) {
  ++presentations;
  // The exchange clears the flag, so one request for a hold affects one presentation.
  if (std::exchange(holdNext_, false)) {
    // onPresent runs once the hold is in place, so that it may cancel the presentation at once.
    struct Hold {
      RedirectFollowingPresenter* self;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) const {
        self->held_ = handle;
        if (self->onPresent) self->onPresent();
      }
      void await_resume() const noexcept {}
    };
    const Hold hold{this};
    co_await hold;
    throw BrowserLoginAdapterError(BrowserLoginAdapterError::Kind::cancelled);
  }
  if (onPresent) onPresent();
  platform::HttpRequest request;
  request.url = authorizationURL;
  const platform::HttpResponse response = co_await http_.send(request);
  co_return QString::fromUtf8(response.header("Location"));
}

void RedirectFollowingPresenter::cancel() {
  ++cancellations;
  if (!held_) return;
  // Resuming is posted because onPresent may call this from inside await_suspend, before the
  // suspension has finished. Clearing held_ keeps a second cancel from resuming the same handle
  // again.
  platform::EventLoop::current().post([handle = std::exchange(held_, nullptr)] { handle.resume(); });
}

}  // namespace pallimer::testing
