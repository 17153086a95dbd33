// The application's driver of the browser login: at most one login at a time, each under a fresh
// id. It begins a PKCE authorization, has the presenter show the page, waits for the callback at
// most `timeout` (300 s in production) on the injected clock, and hands the callback to the
// transaction for the one code exchange. Every failure is a BrowserLoginAdapterError. A login
// that was cancelled (cancelActiveLogin(), or the caller's token), replaced or timed out never
// touches the state of a newer one: every step checks that its id still owns the adapter. Lives
// on the main thread; the caller's token may be cancelled from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QUuid>

#include "app/account_client/browser_login_client.h"
#include "app/browser_login/browser_login_presenting.h"
#include "platform/async/cancellation.h"

namespace pallimer {

class BrowserLoginAdapter final : public QObject {
 public:
  BrowserLoginAdapter(BrowserLoginConfiguration configuration, BrowserLoginPresenting& presenter,
                      platform::HttpClient& transport, platform::Clock& clock, std::chrono::milliseconds timeout);

  // The Apple web flow's identity token and authorization code for this nonce.
  QCoro::Task<BrowserAppleCredentialResponse> acquireAppleCredential(QString nonce,
                                                                     platform::CancellationToken cancel = {});
  // Cancels the login that owns the adapter, if any; its call fails with cancelled.
  void cancelActiveLogin();
  bool isIdle() const { return !activeID_.has_value(); }

 private:
  QCoro::Task<BrowserAppleCredentialResponse> acquire(QUuid id, QString nonce, platform::CancellationToken cancel);
  QCoro::Task<QString> awaitCallback(BrowserAuthorizationStart start, QUuid id);
  // Marks the login timed out and cancels the presentation once the limit passes, unless stopped.
  static QCoro::Task<> watchTimeLimit(QPointer<BrowserLoginAdapter> self, QUuid id, platform::Clock& clock,
                                      std::chrono::milliseconds limit, platform::CancellationToken stop);
  void cancel(QUuid id);
  void clearActive(QUuid id);
  bool owns(QUuid id) const { return activeID_ == id; }

  BrowserLoginClient client_;
  BrowserLoginPresenting* presenter_;
  platform::Clock* clock_;
  QString callbackURLScheme_;
  std::chrono::milliseconds timeout_;
  std::optional<QUuid> activeID_;
  std::shared_ptr<BrowserAuthorizationTransaction> activeTransaction_;
  std::optional<QUuid> timedOutID_;
};

}  // namespace pallimer
