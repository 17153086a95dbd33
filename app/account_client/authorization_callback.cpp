/*
 * Takes the authorization code out of a login callback URL, or throws a BrowserLoginError that
 * says why it can't. The text before the query must equal the redirect URI; the query is then
 * split and decoded into fields, and the state is compared before an error or code is considered.
 * A later step relies on what the earlier ones established, so their order matters.
 */
#include "app/account_client/authorization_callback.h"

#include <set>

#include "app/account_client/browser_login_error.h"
#include "app/account_client/pkce.h"
#include "app/account_client/url_parts.h"
#include "document/utf8.h"

namespace pallimer::AuthorizationCallback {
namespace {

using Kind = BrowserLoginError::Kind;

constexpr std::size_t kCodeLength = 43;

[[noreturn]] void fail(Kind kind) { throw BrowserLoginError(kind); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The provider's error answers the login knows.
Kind errorCaseOf(const std::string &error) {
    if (error == "access_denied") return Kind::authorizationDenied;
    if (error == "server_error" || error == "temporarily_unavailable") return Kind::serviceUnavailable;
    if (error == "invalid_request") return Kind::authorizationFailed;
    return Kind::invalidCallback;
}

// The raw query, once the text before it is exactly the redirect URI. The query is split off
// first: its escapes are judged by the field rules, not as a URL's.
std::optional<std::string> queryOfCallbackTo(const std::string &callback, const std::string &redirect) {
    const std::size_t question = callback.find('?');
    // Without a question mark, find gives npos and substr returns the whole callback.
    const std::string base = callback.substr(0, question);
    const auto callbackParts = UrlParts::parse(base);
    const auto redirectParts = UrlParts::parse(redirect);
    // The final text comparison demands an exact match, so even a difference in letter case is
    // refused. The tests before it also require a URI without host, user, password or port, and a
    // '#' is refused even inside the query.
    if (callback.find('#') != std::string::npos || !callbackParts || !redirectParts ||
        callbackParts->scheme != redirectParts->scheme || callbackParts->host || callbackParts->user ||
        callbackParts->password || callbackParts->port || callbackParts->path != redirectParts->path ||
        base != redirect) {
        fail(Kind::callbackMismatch);
    }
    if (question == std::string::npos) return std::nullopt;
    return callback.substr(question + 1);
}

} // namespace

// A '+' stays a plus sign and does not become a space. For "%41" the digits 4 and 1 give 4 * 16 +
// 1 = 65, which is 'A'.
std::optional<std::string> strictPercentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Two characters must follow the percent sign: "%4" has size 2, so 0 + 2 >= 2 refuses it,
        // while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += char(high * 16 + low);
        i += 2;
    }
    // Validity is judged on the finished bytes, since a character such as "%C3%A9" is complete
    // only after both escapes.
    if (!document::utf8::isValid(decoded)) return std::nullopt;
    return decoded;
}

std::map<std::string, std::string> parseFields(const std::optional<std::string> &query) {
    if (!query || query->empty()) fail(Kind::invalidCallback);
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // The <= lets a trailing '&' yield one last empty piece, which is refused for lacking '='. In
    // "code=x&state=y" (size 14) start goes from 0 to 7 to 15 and the loop ends.
    while (start <= query->size()) {
        const std::size_t end = std::min(query->find('&', start), query->size());
        const std::string_view piece = std::string_view(*query).substr(start, end - start);
        start = end + 1;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) fail(Kind::invalidCallback);
        const auto name = strictPercentDecode(piece.substr(0, equals));
        const auto value = strictPercentDecode(piece.substr(equals + 1));
        if (!name || !value || name->empty() || value->empty()) fail(Kind::invalidCallback);
        // Duplicates are found after decoding, so "%63ode" collides with "code".
        if (!fields.emplace(*name, *value).second) fail(Kind::invalidCallback);
    }
    std::set<std::string> names;
    for (const auto &[name, value] : fields) names.insert(name);
    // The set must match exactly: an unknown extra field, or code and error together, is refused.
    // This is what lets validate call at() without a missing key.
    if (names != std::set<std::string>{"code", "state"} && names != std::set<std::string>{"error", "state"}) {
        fail(Kind::invalidCallback);
    }
    return fields;
}

QString validate(const QString &callbackURL, const QString &redirectURI, const QString &expectedState) {
    const std::string callback = callbackURL.toStdString();
    const std::map<std::string, std::string> fields =
        parseFields(queryOfCallbackTo(callback, redirectURI.toStdString()));
    // State comes first, so an error answer with a foreign state is reported as stateMismatch and
    // its error text is ignored.
    if (fields.at("state") != expectedState.toStdString()) fail(Kind::stateMismatch);
    if (const auto error = fields.find("error"); error != fields.end()) fail(errorCaseOf(error->second));
    const std::string &code = fields.at("code");
    // Reached just when there is no error field, so code is present.
    if (code.size() != kCodeLength || !PKCE::isUnreserved(code)) fail(Kind::invalidCallback);
    return QString::fromStdString(code);
}

} // namespace pallimer::AuthorizationCallback
