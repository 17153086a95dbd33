/*
 * Runs one browser login through an adapter and turns its response into an Apple credential, with
 * the user id taken from the identity token. A request flows from credential() to the adapter,
 * then through appleUserID(), and any exception on that path is translated by providerErrorOf()
 * before it reaches the caller. The browser presenter is either the caller's or one created and
 * owned here.
 */
#include "app/browser_login/web_apple_credential_provider.h"

#include "app/browser_login/apple_identity_token.h"
#include "app/browser_login/browser_login_adapter_error.h"
#include "app/browser_login/system_browser_presenter.h"
#include "document/json_reader.h"
#include "document/unicode_text.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using ProviderKind = AppleCredentialProviderError::Kind;

constexpr std::chrono::milliseconds kBrowserLoginTimeLimit = 300s;
// Counts UTF-8 bytes, not characters: 128 two-byte letters fit exactly, while 129 make 258 bytes
// and are refused.
constexpr qsizetype kMaximumUserIDBytes = 256;

AppleCredentialProviderError providerErrorOf(std::exception_ptr failure) {
  try {
    // Rethrowing lets the catch clauses sort the stored exception by type, so the pointer must not
    // be null.
    std::rethrow_exception(failure);
  } catch (const AppleCredentialProviderError& error) {
    // Errors already in the provider's terms, such as those thrown by appleUserID(), keep their
    // kind.
    return error;
  } catch (const BrowserLoginAdapterError& error) {
    using Adapter = BrowserLoginAdapterError::Kind;
    switch (error.kind()) {
      case Adapter::cancelled:
        return AppleCredentialProviderError(ProviderKind::cancelled);
      case Adapter::invalidCallback:
        return AppleCredentialProviderError(ProviderKind::invalidCredential);
      case Adapter::tokenExchangeFailed:
      case Adapter::serviceUnavailable:
        return AppleCredentialProviderError(ProviderKind::serviceUnavailable);
      // An adapter kind added later lands here unless it gets its own case.
      default:
        return AppleCredentialProviderError(ProviderKind::authorizationFailed);
    }
  } catch (...) {
    return AppleCredentialProviderError(ProviderKind::authorizationFailed);
  }
}

std::unique_ptr<BrowserLoginPresenting> systemBrowserUnless(BrowserLoginPresenting* presenter) {
  if (presenter) return nullptr;
  return std::make_unique<SystemBrowserPresenter>(BrowserPresentationPlatform::installed(),
                                                  BrowserCallbackInbox::shared());
}

}  // namespace

QString appleUserID(const platform::SecretText& identityToken) {
  const auto payload = appleIdentityTokenPayload(identityToken.reveal());
  if (!payload) throw AppleCredentialProviderError(ProviderKind::invalidCredential);
  const auto document = document::readJSON(std::string_view(payload->data(), std::size_t(payload->size())));
  // Only an object or an array reads as JSON here; a lone scalar is as unreadable as garbage.
  const bool isContainer =
      document && (document->root.as<document::JSONObject>() || document->root.as<document::JSONArray>());
  // A payload of 42 stops here with authorizationFailed, whereas [] passes, yields no "sub" and
  // ends as invalidCredential below.
  if (!isContainer) throw AppleCredentialProviderError(ProviderKind::authorizationFailed);
  const auto* object = document->root.as<document::JSONObject>();
  const document::JSONValue* sub = object ? object->find("sub") : nullptr;
  const auto* text = sub ? sub->as<std::string_view>() : nullptr;
  // The order matters: the null test must come before text is dereferenced.
  if (text == nullptr || text->empty() || qsizetype(text->size()) > kMaximumUserIDBytes ||
      !document::unicode::allScalars(*text, [](char32_t c) { return !document::unicode::isControlOrFormat(c); })) {
    throw AppleCredentialProviderError(ProviderKind::invalidCredential);
  }
  // Converts into storage the QString owns, since payload and document end with this function.
  return QString::fromUtf8(text->data(), qsizetype(text->size()));
}

// ownPresenter_ is declared before adapter_, so it exists when the adapter is given a reference to
// it and is destroyed after the adapter. It stays null when the caller supplies a presenter, which
// remains the caller's to own.
WebAppleCredentialProvider::WebAppleCredentialProvider(BrowserLoginConfiguration configuration,
                                                       BrowserLoginPresenting* presenter,
                                                       platform::HttpClient& transport, platform::Clock& clock)
    : ownPresenter_(systemBrowserUnless(presenter)),
      adapter_(std::make_unique<BrowserLoginAdapter>(std::move(configuration), presenter ? *presenter : *ownPresenter_,
                                                     transport, clock, kBrowserLoginTimeLimit)) {}

WebAppleCredentialProvider::~WebAppleCredentialProvider() = default;

QCoro::Task<AppleCredential> WebAppleCredentialProvider::credential(QString nonce, platform::CancellationToken cancel) {
  std::exception_ptr failure;
  try {
    BrowserAppleCredentialResponse response = co_await adapter_->acquireAppleCredential(nonce, cancel);
    // Must run before the token is moved into the result on the next statement.
    QString userID = appleUserID(response.identityToken);
    co_return AppleCredential{std::move(response.identityToken), std::move(response.authorizationCode),
                              std::move(userID)};
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached only after a catch, because success has already returned; failure is therefore set.
  throw providerErrorOf(failure);
}

void WebAppleCredentialProvider::cancelCredentialRequest() { adapter_->cancelActiveLogin(); }

}  // namespace pallimer
