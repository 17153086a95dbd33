/*
 * Decides whether a configured URL may serve as a service origin. The text is parsed once and
 * refused at the first condition it misses; HTTPS is then accepted outright, while plain HTTP
 * still needs the caller's permission and a development host. validateOrigin turns a refusal into
 * the exception.
 */
#include "app/account_client/enrollment_endpoint_policy.h"

#include <charconv>
#include <string>
#include <vector>

#include <QString>

#include "app/account_client/enrollment_error.h"
#include "app/account_client/url_parts.h"

namespace pallimer::EnrollmentEndpointPolicy {
namespace {

std::string lowerCased(const std::string &text) { return QString::fromStdString(text).toLower().toStdString(); }

// Decimal 0 to 255 written the one canonical way: no sign, no leading zero.
bool isCanonicalOctet(std::string_view piece) {
    unsigned value = 0;
    // from_chars takes no plus sign, and the end test refuses trailing characters. "01" parses to
    // 1 but fails the comparison with "1", and "256" fails the upper bound.
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return error == std::errc() && end == piece.data() + piece.size() && value <= 255 &&
           std::to_string(value) == piece;
}

// The host is lower-cased already.
bool isLoopback(std::string_view host) {
    // Both spellings of the IPv6 loopback are listed, so it does not matter whether the host comes
    // with its brackets.
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= host.size()) {
        // With no dot left, the end of the host closes the last piece, and start then moves past
        // the size and ends the loop.
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (dot > start) pieces.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() != 4 || pieces.front() != "127") return false;
    for (std::string_view piece : pieces) {
        if (!isCanonicalOctet(piece)) return false;
    }
    return true;
}

bool isAcceptable(std::string_view url, bool allowsInsecureHTTPForDevelopment) {
    const std::optional<UrlParts> parts = UrlParts::parse(url);
    if (!parts) return false;
    const std::string scheme = lowerCased(parts->scheme);
    if (scheme != "https" && scheme != "http") return false;
    if (!parts->host) return false;
    const std::string host = lowerCased(*parts->host);
    if (host.empty()) return false;
    if (parts->user || parts->password || parts->query || parts->fragment) return false;
    if (!parts->path.empty() && parts->path != "/") return false;
    if (scheme == "https") return true;
    if (!allowsInsecureHTTPForDevelopment) return false;
    // The suffix begins with a dot, so "api.internal" matches while "internal" and "myinternal" do
    // not.
    return isLoopback(host) || host.ends_with(privateNetworkHostSuffix);
}

} // namespace

void validateOrigin(std::string_view url, bool allowsInsecureHTTPForDevelopment) {
    if (!isAcceptable(url, allowsInsecureHTTPForDevelopment)) throw EnrollmentError::invalidURL();
}

} // namespace pallimer::EnrollmentEndpointPolicy
