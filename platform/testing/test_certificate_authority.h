#pragma once
// A certificate authority made afresh for one test run with OpenSSL, and the server identities
// it signs, so TLS is tested against a real chain without any file checked in. PEM throughout.
#include <string>

namespace platform::testing {

struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

class TestCertificateAuthority {
public:
    // A P-256 CA key and a self-signed CA certificate valid from an hour ago for a day.
    TestCertificateAuthority();

    const std::string &certificatePem() const { return ca_.certificatePem; }
    // The same certificate in DER, for trust files that hold a binary certificate.
    std::string certificateDer() const;
    // A server certificate for the subject alternative names (by default 127.0.0.1 and localhost),
    // signed by this authority.
    TlsIdentity issueServerIdentity(const std::string &subjectAltNames = "IP:127.0.0.1,DNS:localhost") const;

    // A server identity signed by its own key, which no authority vouches for.
    static TlsIdentity selfSignedIdentity(const std::string &subjectAltNames = "IP:127.0.0.1,DNS:localhost");

private:
    TlsIdentity ca_;
};

} // namespace platform::testing
