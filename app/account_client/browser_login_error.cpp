/*
 * Turns an error's kind into its fixed English message. messageOf is the single source of the
 * texts, and both what() and errorDescription() read from it, so the two cannot differ. The
 * messages are string literals, so the pointer from what() stays valid after the error object is
 * gone, and no allocation can fail inside the noexcept function.
 */
#include "app/account_client/browser_login_error.h"

namespace pallimer {
namespace {

const char *messageOf(BrowserLoginError::Kind kind) {
    using Kind = BrowserLoginError::Kind;
    // There is no default case, so compilers can warn when a new kind lacks a message. Such a kind
    // would reach Q_UNREACHABLE, which is undefined behaviour in release builds.
    switch (kind) {
    case Kind::invalidConfiguration: return "The browser login configuration is invalid.";
    case Kind::randomnessFailure: return "Could not start a secure browser login.";
    case Kind::invalidVerifier: return "The PKCE verifier is invalid.";
    case Kind::invalidCallback: return "The browser returned an invalid callback.";
    case Kind::callbackMismatch: return "The browser returned to an unexpected callback.";
    case Kind::stateMismatch: return "The browser login state did not match.";
    case Kind::authorizationDenied: return "Browser login was cancelled or denied.";
    case Kind::serviceUnavailable: return "The sign-in service is temporarily unavailable. Please try again.";
    case Kind::authorizationFailed: return "Browser authorization failed. Please try again.";
    case Kind::expired: return "The browser login has expired.";
    case Kind::cancelled: return "The browser login was cancelled.";
    case Kind::exchangeAlreadyStarted: return "This browser login is no longer active.";
    case Kind::exchangeFailed: return "The browser token exchange failed.";
    case Kind::invalidTokenResponse: return "The browser token response is invalid.";
    }
    Q_UNREACHABLE();
}

} // namespace

QString BrowserLoginError::errorDescription() const { return QString::fromUtf8(messageOf(kind_)); }

const char *BrowserLoginError::what() const noexcept { return messageOf(kind_); }

void PrintTo(const BrowserLoginError &error, std::ostream *out) { *out << error.what(); }

} // namespace pallimer
