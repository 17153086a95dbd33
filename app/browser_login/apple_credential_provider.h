// What sign-in needs to get an Apple credential for a nonce of its choosing, and the value it
// gets: the identity token and the one-time authorization code exactly as the service returned
// them (both secret), and the Apple user id taken from the token's "sub".
#pragma once

#include <exception>
#include <ostream>

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/async/cancellation.h"
#include "platform/http/secret_text.h"

namespace pallimer {

struct AppleCredential {
  platform::SecretText identityToken;
  platform::SecretText authorizationCode;
  QString userID;  // 1 to 256 bytes of UTF-8, no control or format character
  friend bool operator==(const AppleCredential&, const AppleCredential&) = default;
};

class AppleCredentialProviderError : public std::exception {
 public:
  enum class Kind {
    cancelled,
    invalidCredential,
    authorizationFailed,
    credentialStateUnavailable,
    unavailable,
    invalidConfiguration,
    serviceUnavailable,
  };

  explicit AppleCredentialProviderError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  QString errorDescription() const;
  const char* what() const noexcept override;
  friend bool operator==(const AppleCredentialProviderError&, const AppleCredentialProviderError&) = default;

 private:
  Kind kind_;
};

// For test failures.
void PrintTo(const AppleCredentialProviderError& error, std::ostream* out);

class AppleCredentialProvider {
 public:
  virtual ~AppleCredentialProvider() = default;

  // Fails only with AppleCredentialProviderError. Main thread.
  virtual QCoro::Task<AppleCredential> credential(QString nonce, platform::CancellationToken cancel = {}) = 0;
  // Cancels the pending request, if any; it fails with cancelled. Main thread.
  virtual void cancelCredentialRequest() = 0;
};

}  // namespace pallimer
