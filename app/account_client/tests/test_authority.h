// The certificate authority that the end-to-end tests' fake service is served under, made once per
// test program, and the trust list that accepts it.
#pragma once

#include <QList>
#include <QSslCertificate>

#include "platform/testing/test_certificate_authority.h"

namespace pallimer::testing {

inline const platform::testing::TestCertificateAuthority &authority() {
    static const platform::testing::TestCertificateAuthority ca;
    return ca;
}

inline QList<QSslCertificate> testCA() { return {QSslCertificate(QByteArray::fromStdString(authority().certificatePem()))}; }

} // namespace pallimer::testing
