// Fetches one URL with the application's HTTP client and says by its exit status how that went: 0
// an answer, 2 no trusted TLS connection, 1 anything else. The client is given no certificate of
// its own unless a PEM file is named after the URL, so it trusts what the system store holds.
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <cstdio>

#include "platform/http/network_http_client.h"
#include "platform/testing/await_blocking.h"

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 2) return 1;
    QList<QSslCertificate> extra;
    if (argc > 2) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly)) return 1;
        extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    }
    platform::SteadyClock clock;
    platform::NetworkHttpClient client(clock, extra);
    platform::HttpRequest request;
    request.url = QUrl(QString::fromLocal8Bit(argv[1]));
    try {
        platform::testing::awaitBlocking(client.send(std::move(request)));
        return 0;
    } catch (const platform::HttpError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.detail()));
        return error.kind() == platform::HttpError::Kind::tlsFailed ? 2 : 1;
    }
}
