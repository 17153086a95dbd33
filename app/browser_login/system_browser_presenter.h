// Shows the authorization page in the user's own browser and waits for the callback that the
// callback inbox hands over. It picks an application window as the anchor (the key window, else
// the main one, else the first visible one that can become key), brings the application and that
// window to the front, opens the page, and resumes the caller with the callback URL or a
// BrowserLoginAdapterError. One presentation at a time; cancel() ends the one under way. A browser
// reports no cancellation of its own: a closed tab ends by the user's cancel or the adapter's time
// limit. Its steps go to the log category "BrowserLogin" with the presentation's attempt number,
// never a URL. Main thread only.
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>

#include <QPointer>
#include <QUuid>

#include "app/browser_login/browser_callback_inbox.h"
#include "app/browser_login/browser_login_presenting.h"
#include "app/browser_login/browser_presentation_platform.h"

namespace pallimer {

class SystemBrowserPresenter final : public QObject, public BrowserLoginPresenting {
 public:
  SystemBrowserPresenter(std::shared_ptr<BrowserPresentationPlatform> platform, BrowserCallbackInbox& inbox);
  ~SystemBrowserPresenter() override;

  QCoro::Task<QString> present(QUrl authorizationURL, QString callbackURLScheme) override;
  void cancel() override;

  // A completion of the presentation with this identity: a callback URL, or a platform error
  // (domain and code) when none came. Stale identities are logged and ignored.
  struct PlatformError {
    QString domain;
    std::int64_t code = 0;
  };
  void complete(QUuid presentationID, std::int64_t attempt, std::optional<QString> callbackURL,
                std::optional<PlatformError> error);

 private:
  // The suspended caller: resumed once, on a later turn of the event loop.
  struct Continuation;

  BrowserPresentationPlatform::Window currentPresentationAnchor() const;
  void endPresentation();

  std::shared_ptr<BrowserPresentationPlatform> platform_;
  BrowserCallbackInbox* inbox_;
  std::optional<int> session_;  // the inbox registration that marks a presentation under way
  std::shared_ptr<Continuation> continuation_;
  BrowserPresentationPlatform::Window anchor_ = nullptr;
  std::optional<QUuid> presentationID_;
  std::int64_t nextDiagnosticAttempt_ = 0;
  std::optional<std::int64_t> activeDiagnosticAttempt_;
};

}  // namespace pallimer
