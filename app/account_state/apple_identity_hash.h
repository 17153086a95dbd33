// The Apple identity that remembered sign-ins are keyed by: SHA-256, in lower-case hexadecimal, of
// "bosun-glyphset-v2" NUL namespace NUL environment id NUL iss NUL sub, taken from the identity
// token's payload (app/browser_login/apple_identity_token.h). Only tokens of at most 65,536 bytes
// whose payload is a JSON object with "iss" equal to the Apple sign-in issuer and a non-empty "sub"
// without control or format characters have one. Neither signature nor expiry is checked: the hash
// only finds an identity to offer for reuse, which the service then checks.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "platform/http/secret_text.h"

namespace pallimer {

inline constexpr const char* kAppleSignInIssuer = "https://appleid.apple.com";

std::optional<QString> appleIdentityHash(const platform::SecretText& identityToken, const QString& appNamespace,
                                         const std::string& backendEnvironmentID);

}  // namespace pallimer
