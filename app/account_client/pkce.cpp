/*
 * Checks a PKCE verifier and derives its challenge. The verifier is validated and hashed as the
 * same UTF-8 bytes, and the 32-byte digest becomes 43 base64url characters.
 */
#include "app/account_client/pkce.h"

#include <algorithm>

#include "app/account_client/browser_login_error.h"
#include "platform/crypto/base64url.h"
#include "platform/crypto/sha256.h"

namespace pallimer::PKCE {
namespace {

constexpr qsizetype kMinimumVerifierLength = 43;
constexpr qsizetype kMaximumVerifierLength = 128;

bool isUnreservedByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

// Empty text passes, so a caller that needs a length must test it separately, as challenge does.
bool isUnreserved(std::string_view text) { return std::all_of(text.begin(), text.end(), isUnreservedByte); }

QString challenge(const QString &verifier) {
    const QByteArray bytes = verifier.toUtf8();
    // The limits count bytes. A non-ASCII character encodes to bytes outside the unreserved set
    // and is refused whatever the length.
    if (bytes.size() < kMinimumVerifierLength || bytes.size() > kMaximumVerifierLength ||
        !isUnreserved(std::string_view(bytes.data(), std::size_t(bytes.size())))) {
        throw BrowserLoginError(BrowserLoginError::Kind::invalidVerifier);
    }
    return QString::fromLatin1(platform::base64Url(platform::sha256(bytes)));
}

} // namespace pallimer::PKCE
