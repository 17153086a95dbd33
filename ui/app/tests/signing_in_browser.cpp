/*
 * Turns a login URL into a callback: open() starts a coroutine that requests it and passes the
 * response's Location header to the hand-back.
 */
#include "ui/app/tests/signing_in_browser.h"

#include "app/browser_login/browser_callback_inbox.h"

namespace pallimer {

SigningInBrowser::SigningInBrowser(platform::HttpClient& http, HandBack handBack)
    : http_(http), handBack_(handBack ? std::move(handBack) : [](const QString& callbackURL) {
        BrowserCallbackInbox::shared().deliver(callbackURL);
      }) {}

// Dropping the returned task does not cancel it, so open() can return before the hand-back runs.
void SigningInBrowser::open(const QUrl& url) { visit(url); }

QCoro::Task<> SigningInBrowser::visit(QUrl url) {
  platform::HttpRequest request;
  request.url = url;
  const platform::HttpResponse response = co_await http_.send(std::move(request));
  handBack_(QString::fromUtf8(response.header("Location")));
}

}  // namespace pallimer

#include "moc_signing_in_browser.cpp"
