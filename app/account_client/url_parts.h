// A URL's parts as its text writes them (RFC 3986 generic syntax), for the rules that judge
// service URLs. QUrl is no help there: it lower-cases the scheme and host and re-encodes, and it
// cannot tell a bare "?" or "#" from none. QUrl only builds the requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pallimer {

struct UrlParts {
    std::string scheme;  // as written
    // Present whenever the text writes one, even empty ("https://@host", "https://host?").
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // present with an authority ("//"); IPv6 literals keep their brackets
    std::optional<std::string> port;
    std::string path;  // percent-encoded, as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Nothing for a text that is no URL: no scheme, a character that a URL cannot hold, a stray
    // "%", a port that is not digits, or an unclosed "[".
    static std::optional<UrlParts> parse(std::string_view text);
};

} // namespace pallimer
