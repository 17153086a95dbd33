// A presenter without a window for account session tests: it requests the authorization URL
// itself and hands back the redirect's Location, as a browser that the user signs in with at once
// would. A test can hold the next presentations open until they are cancelled (the user still in
// the browser), and counts presentations and cancellations.
#pragma once

#include <coroutine>
#include <functional>

#include "app/browser_login/browser_login_presenting.h"
#include "platform/http/http_client.h"

namespace pallimer::testing {

class RedirectFollowingPresenter final : public BrowserLoginPresenting {
 public:
  explicit RedirectFollowingPresenter(platform::HttpClient& http) : http_(http) {}

  QCoro::Task<QString> present(QUrl authorizationURL, QString callbackURLScheme) override;
  void cancel() override;

  // The next presentation waits until it is cancelled and then fails with cancelled.
  void holdNextPresentation() { holdNext_ = true; }
  // Runs when a presentation begins (after a hold has taken effect).
  std::function<void()> onPresent;

  int presentations = 0;
  int cancellations = 0;

 private:
  platform::HttpClient& http_;
  bool holdNext_ = false;
  std::coroutine_handle<> held_;
};

}  // namespace pallimer::testing
