/*
 * Gives each kind of credential error one fixed English message and serves it as a QString, as the
 * exception text and as test output. These share a single lookup, so their wording cannot drift
 * apart.
 */
#include "app/browser_login/apple_credential_provider.h"

namespace pallimer {
namespace {

// Returns string literals, so what() allocates nothing and its pointer stays valid after the error
// is gone.
const char* messageOf(AppleCredentialProviderError::Kind kind) {
  using Kind = AppleCredentialProviderError::Kind;
  switch (kind) {
    case Kind::cancelled:
      return "Sign in was cancelled.";
    case Kind::invalidCredential:
      return "The identity provider returned an incomplete credential.";
    case Kind::authorizationFailed:
      return "Sign in could not be completed.";
    case Kind::credentialStateUnavailable:
      return "The identity provider could not check credential state.";
    case Kind::unavailable:
      return "Sign in is unavailable on this device.";
    case Kind::invalidConfiguration:
      return "The sign-in provider is not configured.";
    case Kind::serviceUnavailable:
      return "The sign-in service is temporarily unavailable.";
  }
  // A new kind needs its own case above, since reaching this point is undefined behaviour.
  Q_UNREACHABLE();
}

}  // namespace

QString AppleCredentialProviderError::errorDescription() const { return QString::fromUtf8(messageOf(kind_)); }

const char* AppleCredentialProviderError::what() const noexcept { return messageOf(kind_); }

void PrintTo(const AppleCredentialProviderError& error, std::ostream* out) { *out << error.what(); }

}  // namespace pallimer
