// The browser's return to the redirect URI, judged on its raw text (QUrl would re-encode it):
//
//   <redirect URI>?state=<expected>&code=<43 unreserved characters>     -> the code
//   <redirect URI>?state=<expected>&error=<provider error>              -> the error's case
//
// in any order of the fields. Scheme, path and the whole text before "?" must be the redirect
// URI's exactly, with no authority and no fragment (else callbackMismatch). The query splits at
// every "&" and each piece at its first "="; names and values are strictly percent-decoded ("+"
// stays "+") and must be valid UTF-8 and non-empty, no name may repeat, and the names must be
// exactly {code, state} or {error, state} (else invalidCallback). The state is checked before the
// error or the code (else stateMismatch).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace pallimer::AuthorizationCallback {

// The authorization code, or BrowserLoginError as above.
QString validate(const QString &callbackURL, const QString &redirectURI, const QString &expectedState);

// The fields of a raw query; BrowserLoginError::invalidCallback when the query is absent or
// empty or breaks a rule above.
std::map<std::string, std::string> parseFields(const std::optional<std::string> &query);

// "%XY" sequences replaced by their bytes; nothing for a stray "%" or bytes that are not UTF-8.
std::optional<std::string> strictPercentDecode(std::string_view text);

} // namespace pallimer::AuthorizationCallback
