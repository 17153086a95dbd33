/*
 * Builds X.509 certificates in a fixed order: newCertificate() fills in the basic fields,
 * addExtension() adds the extensions, and X509_sign() comes last because the signature covers
 * everything before it. The constructor does this for the authority itself and keeps only the PEM
 * text. Issuing a server identity or exporting DER parses that PEM again, so no OpenSSL object
 * outlives the call that made it. Failures that check() sees become a std::runtime_error naming
 * the step.
 */
#include "platform/testing/test_certificate_authority.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include "platform/crypto/openssl_ptr.h"

namespace platform::testing {
namespace {

using Key = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using Certificate = OpenSslPtr<X509, X509_free>;
using Bio = OpenSslPtr<BIO, BIO_free_all>;
using Extension = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key newKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

std::string pemOf(X509 *certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before bio goes out
    // of scope.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

std::string pemOf(EVP_PKEY *key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is written unencrypted, and keyFromPem() can read it
    // back without asking for a password.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char *data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

Certificate certificateFromPem(const std::string &pem) {
    // The BIO reads straight from pem without copying it, so pem has to outlive it.
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "read certificate");
    return certificate;
}

Key keyFromPem(const std::string &pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read key");
    return key;
}

void addExtension(X509 *subject, X509 *issuer, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells OpenSSL which certificates to derive values from: "hash" is computed from
    // the subject's public key, and "keyid" is taken from the issuer. For a self-signed
    // certificate both are the same object.
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // Position -1 appends. X509_add_ext stores a copy, so the local extension is still freed here.
    check(extension && X509_add_ext(subject, extension.get(), -1) == 1, "extension");
}

// A certificate for subjectKey named commonName, without extensions or signature yet.
Certificate newCertificate(EVP_PKEY *subjectKey, const char *commonName, long serial, X509_NAME *issuerName) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "new certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Both offsets are seconds from now: 3600 back, which tolerates a slightly slow clock, and
    // 86400 ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    check(X509_set_pubkey(certificate.get(), subjectKey) == 1, "public key");
    // This name belongs to the certificate and is edited in place, so it must not be freed.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    // A null issuerName makes the certificate name itself as issuer. The common name has to be in
    // place by now, since the issuer gets a copy of the subject name as it stands.
    check(X509_set_issuer_name(certificate.get(), issuerName ? issuerName : name) == 1, "issuer");
    return certificate;
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    Key key = newKey();
    Certificate certificate = newCertificate(key.get(), "Pallimer Test CA", 1, nullptr);
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // issueServerIdentity() refers to this identifier in its authority key identifier, which links
    // a server certificate to this key.
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign CA");
    ca_ = {pemOf(certificate.get()), pemOf(key.get())};
}

std::string TestCertificateAuthority::certificateDer() const {
    Certificate certificate = certificateFromPem(ca_.certificatePem);
    unsigned char *der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free once the
    // bytes are copied.
    const int length = i2d_X509(certificate.get(), &der);
    check(length > 0, "certificate DER");
    std::string bytes(reinterpret_cast<const char *>(der), size_t(length));
    OPENSSL_free(der);
    return bytes;
}

TlsIdentity TestCertificateAuthority::selfSignedIdentity(const std::string &subjectAltNames) {
    Key key = newKey();
    // The null issuer and the signature with its own key below make this a chain of one, and
    // CA:FALSE keeps it from passing as an authority.
    Certificate certificate = newCertificate(key.get(), "localhost", 1, nullptr);
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), certificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), certificate.get(), NID_subject_alt_name, subjectAltNames.c_str());
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign self-signed certificate");
    return {pemOf(certificate.get()), pemOf(key.get())};
}

TlsIdentity TestCertificateAuthority::issueServerIdentity(const std::string &subjectAltNames) const {
    // Shared by all authorities in the process and atomic, so concurrent calls get different
    // numbers. It is incremented before use: the first server certificate gets 2, as 1 is the
    // authority's own serial.
    static std::atomic<long> serial = 1;
    Certificate issuer = certificateFromPem(ca_.certificatePem);
    Key issuerKey = keyFromPem(ca_.privateKeyPem);
    Key key = newKey();
    // The issuer name must equal the CA's subject name, because verifiers find the issuing
    // certificate by it.
    Certificate certificate = newCertificate(key.get(), "localhost", ++serial, X509_get_subject_name(issuer.get()));
    addExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), issuer.get(), NID_subject_alt_name, subjectAltNames.c_str());
    addExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid");
    // Signed with the authority's key, not the new one; the new key only goes into the returned
    // identity.
    check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "sign server certificate");
    return {pemOf(certificate.get()), pemOf(key.get())};
}

} // namespace platform::testing
