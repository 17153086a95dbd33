/*
 * Gives each failure kind its fixed message and folds other errors into those kinds. An
 * exception_ptr is rethrown to find its type: adapter errors pass through, browser login errors go
 * to the overload that switches on their kind, and the rest become browserUnavailable. Both
 * switches leave out a default, so a compiler can warn when a new kind has no case.
 */
#include "app/browser_login/browser_login_adapter_error.h"

namespace pallimer {
namespace {

using Kind = BrowserLoginAdapterError::Kind;

const char* messageOf(Kind kind) {
  switch (kind) {
    case Kind::loginInProgress:
      return "A browser login is already in progress.";
    case Kind::cancelled:
      return "Browser login was cancelled.";
    case Kind::expired:
      return "Browser login timed out. Please try again.";
    case Kind::invalidCallback:
      return "The browser returned an invalid login callback.";
    case Kind::tokenExchangeFailed:
      return "The browser token exchange failed.";
    case Kind::serviceUnavailable:
      return "The sign-in service is temporarily unavailable. Please try again.";
    case Kind::authorizationFailed:
      return "Browser authorization failed. Please try again.";
    case Kind::browserUnavailable:
      return "Browser login could not be started.";
    case Kind::presentationUnavailable:
      return "Browser login needs an active app window.";
  }
  // Reaching this is undefined behaviour, so a new kind must get its case above.
  Q_UNREACHABLE();
}

}  // namespace

// Several causes share one result where the user can do nothing different about them: for example
// callbackMismatch and stateMismatch both become invalidCallback.
BrowserLoginAdapterError BrowserLoginAdapterError::map(const BrowserLoginError& error) {
  using Login = BrowserLoginError::Kind;
  switch (error.kind()) {
    case Login::invalidConfiguration:
    case Login::randomnessFailure:
    case Login::invalidVerifier:
      return BrowserLoginAdapterError(Kind::browserUnavailable);
    case Login::invalidCallback:
    case Login::callbackMismatch:
    case Login::stateMismatch:
      return BrowserLoginAdapterError(Kind::invalidCallback);
    // A refusal on the authorization page reads as the user's own cancellation, not as a failure.
    case Login::authorizationDenied:
      return BrowserLoginAdapterError(Kind::cancelled);
    case Login::serviceUnavailable:
      return BrowserLoginAdapterError(Kind::serviceUnavailable);
    case Login::authorizationFailed:
      return BrowserLoginAdapterError(Kind::authorizationFailed);
    case Login::expired:
      return BrowserLoginAdapterError(Kind::expired);
    case Login::cancelled:
    // A second exchange on the same transaction is also reported as cancelled, not as a failed
    // token exchange.
    case Login::exchangeAlreadyStarted:
      return BrowserLoginAdapterError(Kind::cancelled);
    case Login::exchangeFailed:
    case Login::invalidTokenResponse:
      return BrowserLoginAdapterError(Kind::tokenExchangeFailed);
  }
  Q_UNREACHABLE();
}

// The pointer must hold an exception, since rethrowing a null one is undefined. The adapter's own
// type is caught first and returned as it is, so mapping an error twice gives the same kind.
BrowserLoginAdapterError BrowserLoginAdapterError::map(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BrowserLoginAdapterError& adapterError) {
    return adapterError;
  } catch (const BrowserLoginError& loginError) {
    return map(loginError);
  } catch (...) {
    return BrowserLoginAdapterError(Kind::browserUnavailable);
  }
}

QString BrowserLoginAdapterError::errorDescription() const { return QString::fromUtf8(messageOf(kind_)); }

// The text is a string literal, so the pointer stays valid after the error object is gone.
const char* BrowserLoginAdapterError::what() const noexcept { return messageOf(kind_); }

void PrintTo(const BrowserLoginAdapterError& error, std::ostream* out) { *out << error.what(); }

}  // namespace pallimer
