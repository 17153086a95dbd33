/*
 * Cuts a URL text into its parts just as they are written, with no decoding or normalising. One
 * pass over the whole text checks characters and escapes first, so the later steps only have to
 * cut at delimiters. The scheme comes off the front, then the fragment and the query off the end,
 * and the rest holds the authority and the path. The helpers fill the result as they go, and parse
 * drops it when one of them fails.
 */
#include "app/account_client/url_parts.h"

#include <algorithm>

namespace pallimer {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unreserved, reserved and "%": everything else (space, controls, non-ASCII, "<>\"{}|\\^`")
// must be percent-encoded in a URL.
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool hasValidEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isURLCharacter(text[i])) return false;
        if (text[i] != '%') continue;
        // An escape needs two hex digits after the "%": for "%4" the size is 2, so i + 2 >= 2
        // refuses it before either digit is read.
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
    }
    return true;
}

bool isSchemeText(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Splits "host[:port]", keeping the brackets of an IPv6 literal.
bool parseHostAndPort(std::string_view text, UrlParts &parts) {
    std::size_t hostEnd = 0;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        hostEnd = close + 1;
        if (hostEnd < text.size() && text[hostEnd] != ':') return false;
    } else {
        // Without a colon, find gives npos and min turns that into the whole text. An unbracketed
        // "::1" gives an empty host and the port text ":1", which the digit check refuses.
        hostEnd = std::min(text.find(':'), text.size());
        if (text.substr(0, hostEnd).find_first_of("[]") != std::string_view::npos) return false;
    }
    parts.host = std::string(text.substr(0, hostEnd));
    if (hostEnd < text.size()) {
        const std::string_view port = text.substr(hostEnd + 1);
        // all_of holds for an empty range, so "host:" passes with a port that is present but
        // empty.
        if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
        parts.port = std::string(port);
    }
    return true;
}

bool parseAuthority(std::string_view authority, UrlParts &parts) {
    // The last "@" ends the user info, and the first colon inside it ends the user: "a:b:c@d@host"
    // gives user "a", password "b:c@d" and host "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        parts.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) parts.password = std::string(userInfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    return parseHostAndPort(authority, parts);
}

} // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view text) {
    if (!hasValidEscapes(text)) return std::nullopt;
    UrlParts parts;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !isSchemeText(text.substr(0, colon))) return std::nullopt;
    parts.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        if (!parseAuthority(rest.substr(0, slash), parts)) return std::nullopt;
        rest.remove_prefix(slash);
    }
    parts.path = std::string(rest);
    return parts;
}

} // namespace pallimer
