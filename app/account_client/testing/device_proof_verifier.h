// The fake account service's own check of a device proof, written apart from the client's signer
// on OpenSSL alone so that the two cannot share a mistake: a compact JWS of three base64url
// parts; a header {"alg":"ES256","jwk":{P-256 EC key},"typ":…}; a raw 64-byte r||s ES256
// signature by that key over the first two parts; the device named by the key's RFC 7638
// thumbprint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallimer::testing {

struct VerifiedDeviceProof {
    std::string type;      // the header's "typ"
    std::string deviceID;  // thumbprint of the header's "jwk"
    std::string headerText;
    std::string claimsText;
};

// Nothing unless the proof is well formed and its signature verifies with its own key.
std::optional<VerifiedDeviceProof> verifyDeviceProof(std::string_view proof);

// base64url without padding, both ways (Qt-free, for the fake).
std::string encodeBase64Url(std::string_view bytes);
std::optional<std::string> decodeBase64Url(std::string_view text);

} // namespace pallimer::testing
