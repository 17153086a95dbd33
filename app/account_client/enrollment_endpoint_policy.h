// The one rule for a URL that serves as the origin of an account service: HTTPS, or plain HTTP to
// a development host (loopback, or a host of the private development network) when the caller
// allows insecure development HTTP; no user, password, query or fragment, and no path but "/".
// The port is never looked at.
#pragma once

#include <string_view>

namespace pallimer::EnrollmentEndpointPolicy {

// Host names under this suffix belong to the private overlay network used in development.
inline constexpr std::string_view privateNetworkHostSuffix = ".internal";

// Returns when the text is an acceptable origin; EnrollmentError::invalidURL otherwise.
void validateOrigin(std::string_view url, bool allowsInsecureHTTPForDevelopment);

} // namespace pallimer::EnrollmentEndpointPolicy
