// PKCE (RFC 7636) with the S256 method, which the browser login always uses.
#pragma once

#include <string_view>

#include <QString>

namespace pallimer::PKCE {

// Every byte is an RFC 3986 unreserved character: A-Z a-z 0-9 - . _ ~
bool isUnreserved(std::string_view text);

// base64url(SHA-256(verifier)) without padding. BrowserLoginError::invalidVerifier unless the
// verifier is 43 to 128 unreserved characters.
QString challenge(const QString &verifier);

} // namespace pallimer::PKCE
