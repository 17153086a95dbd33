// The system's Apple credential provider: one browser login in the Apple web flow, the user id
// read from the identity token's payload "sub". Every failure is an AppleCredentialProviderError:
//
//   adapter cancelled                                   -> cancelled
//   adapter invalidCallback                             -> invalidCredential
//   adapter tokenExchangeFailed, serviceUnavailable     -> serviceUnavailable
//   any other adapter error, any other failure          -> authorizationFailed
//   token not three segments, payload not base64, not an object or array holding a string
//   "sub" of 1 to 256 UTF-8 bytes without control or format characters  -> invalidCredential
//   payload not JSON (a lone scalar included)           -> authorizationFailed
//
// At most one request at a time; an overlapping one fails with authorizationFailed and the first
// goes on. Main thread only.
#pragma once

#include <memory>

#include "app/browser_login/apple_credential_provider.h"
#include "app/browser_login/browser_login_adapter.h"

namespace pallimer {

class WebAppleCredentialProvider final : public AppleCredentialProvider {
 public:
  // Without a presenter, the system browser over the installed presentation platform.
  WebAppleCredentialProvider(BrowserLoginConfiguration configuration, BrowserLoginPresenting* presenter,
                             platform::HttpClient& transport, platform::Clock& clock);
  ~WebAppleCredentialProvider() override;

  QCoro::Task<AppleCredential> credential(QString nonce, platform::CancellationToken cancel = {}) override;
  void cancelCredentialRequest() override;

  const BrowserLoginAdapter& adapter() const { return *adapter_; }

 private:
  std::unique_ptr<BrowserLoginPresenting> ownPresenter_;
  std::unique_ptr<BrowserLoginAdapter> adapter_;
};

// The user id of an identity token: its payload's "sub", or the error above.
QString appleUserID(const platform::SecretText& identityToken);

}  // namespace pallimer
