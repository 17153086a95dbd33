// The HTTP client trusts the system's certificate authorities as Debian lays them out: a hashed
// folder that OpenSSL reads on demand. Each probe runs in a private mount namespace whose
// /etc/ssl/certs is a folder of the test's making, so the client is given no certificate itself.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/testing/core_application.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/test_certificate_authority.h"

namespace {

using platform::testing::LoopbackResponse;
using platform::testing::LoopbackServer;
using platform::testing::TestCertificateAuthority;

constexpr int kAnswered = 0;
constexpr int kTlsFailed = 2;

void write(const QString &path, const std::string &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
}

// The certificate as a system store holds it: under its own name and under its subject hash.
void placeHashed(const QString &folder, const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    const QString hash = QStringLiteral("%1").arg(X509_subject_name_hash(certificate), 8, 16, QLatin1Char('0'));
    X509_free(certificate);
    write(QDir(folder).filePath(QStringLiteral("test-authority.pem")), pem);
    write(QDir(folder).filePath(hash + QStringLiteral(".0")), pem);
}

// Runs the probe with `certificates` as its /etc/ssl/certs; its exit status, -1 when it did not run.
int probe(const QString &certificates, const std::string &url, const QString &extraPem = {}) {
    QStringList arguments{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                          QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("mount --bind \"$1\" /etc/ssl/certs && shift && exec \"$@\""),
                          QStringLiteral("sh"), certificates, QStringLiteral(SYSTEM_TRUST_PROBE),
                          QString::fromStdString(url)};
    if (!extraPem.isEmpty()) arguments << extraPem;
    // The TLS backend's network thread can still hold OpenSSL's per-thread state when the probe
    // exits; its exit status must tell only how the fetch went.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer + (sanitizer.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("unshare"), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

bool canMountPrivately() {
    QProcess process;
    process.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                              QStringLiteral("--mount"), QStringLiteral("true")});
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(SystemTrustTest, TheSystemStoreDecidesWhetherAServerIsTrusted) {
    platform::testing::coreApplication();
    if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace for an unprivileged user here";
    const TestCertificateAuthority authority;
    const TestCertificateAuthority stranger;
    LoopbackServer server(authority.issueServerIdentity());
    server.handle("GET", "/v1/account", [](const auto &) { return LoopbackResponse::withStatus(200, "{}"); });
    QTemporaryDir scratch;
    const QString strangerPem = scratch.filePath(QStringLiteral("stranger.pem"));
    write(strangerPem, stranger.certificatePem());

    const struct {
        const char *what;
        const TestCertificateAuthority &inStore;
        QString extra;
        int exitCode;
    } cases[] = {
        {"the server's authority in the store", authority, {}, kAnswered},
        {"only another authority in the store", stranger, {}, kTlsFailed},
        {"the server's authority in the store, another one passed", authority, strangerPem, kAnswered},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString store = scratch.filePath(QStringLiteral("store-%1").arg(index++));
        ASSERT_TRUE(QDir().mkpath(store));
        placeHashed(store, c.inStore.certificatePem());
        EXPECT_EQ(probe(store, server.url("/v1/account"), c.extra), c.exitCode);
    }
}

} // namespace
