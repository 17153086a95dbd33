// The account service client against the fake account service over loopback TLS, each beside a
// bare HTTPS POST round trip to the same server (every request there opens its own connection):
//   enrollment_proof   building and signing one enrollment proof (goal: at most 0.1x a POST);
//   renew              a session renewal: challenge, renewal proof, renewal (goal: at most 2.3x);
//   bare_https_post    one POST without a body and its answer;
//   exchange_apple_credential   a browser login's code exchange: the callback check, the token
//                      POST and decoding its answer (goal: at most 1.2x bare_https_token_post);
//   bare_https_token_post       the same form POSTed to the same token endpoint.
#include <benchmark/benchmark.h>

#include <QSslCertificate>

#include <QUrlQuery>

#include "app/account_client/browser_login_client.h"
#include "app/account_client/enrollment_client.h"
#include "app/account_client/testing/fake_account_service.h"
#include "platform/http/network_http_client.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/test_certificate_authority.h"

namespace {

using namespace pallimer;

struct LoopbackService {
    platform::testing::TestCertificateAuthority authority;
    testing::FakeAccountService fake{authority.issueServerIdentity()};
    platform::SteadyClock clock;
    platform::NetworkHttpClient http{
        clock, {QSslCertificate(QByteArray::fromStdString(authority.certificatePem()))}};
    DeviceIdentity identity{platform::P256SigningKey::generate()};

    LoopbackService() { fake.bindDevice(identity.deviceID().toStdString(), "bench-user"); }

    EnrollmentClient client() {
        const QString origin = QString::fromStdString(fake.origin());
        return EnrollmentClient(origin, origin, http, std::nullopt, false);
    }

    static LoopbackService &shared() {
        platform::testing::coreApplication();
        static LoopbackService service;
        return service;
    }
};

void enrollment_proof(benchmark::State &state) {
    const DeviceIdentity identity(platform::P256SigningKey::generate());
    const EnrollmentChallenge challenge{"bench-nonce-0123456789abcdef", "https://127.0.0.1:8443/enroll", 1700000000,
                                        1700000300};
    const platform::SecretText token(QByteArray(900, 't'));
    for (auto _ : state) benchmark::DoNotOptimize(identity.enrollmentProof(token, challenge, std::nullopt));
}

void renew(benchmark::State &state) {
    LoopbackService &service = LoopbackService::shared();
    EnrollmentClient client = service.client();
    for (auto _ : state) benchmark::DoNotOptimize(platform::testing::awaitBlocking(client.renew(service.identity)));
}

void bare_https_post(benchmark::State &state) {
    LoopbackService &service = LoopbackService::shared();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QString::fromStdString(service.fake.origin() + "/session/challenge"));
    for (auto _ : state) benchmark::DoNotOptimize(platform::testing::awaitBlocking(service.http.send(request)));
}

BrowserLoginConfiguration appleLogin(const LoopbackService &service) {
    return BrowserLoginConfiguration(QString::fromStdString(service.fake.origin()), "com.glimmerfold.Pallimer",
                                     "com.glimmerfold.pallimer.login:/oauth/callback", std::nullopt,
                                     BrowserLoginConfiguration::Flow::appleWeb);
}

// A started login and the callback the provider redirected it to.
std::pair<BrowserAuthorizationStart, QString> authorizedLogin(LoopbackService &service, BrowserLoginClient &client) {
    BrowserAuthorizationStart start = platform::testing::awaitBlocking(client.beginAuthorization(QString(64, 'a')));
    platform::HttpRequest authorize;
    authorize.url = start.authorizationURL;
    const platform::HttpResponse redirect = platform::testing::awaitBlocking(service.http.send(authorize));
    return {std::move(start), QString::fromUtf8(redirect.header("Location"))};
}

void exchange_apple_credential(benchmark::State &state) {
    LoopbackService &service = LoopbackService::shared();
    BrowserLoginClient client(appleLogin(service), service.http, service.clock);
    for (auto _ : state) {
        state.PauseTiming();
        auto [start, callback] = authorizedLogin(service, client);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            platform::testing::awaitBlocking(start.transaction->exchangeAppleCredential(callback)));
    }
}

void bare_https_token_post(benchmark::State &state) {
    LoopbackService &service = LoopbackService::shared();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QString::fromStdString(service.fake.origin() + "/v1/apple/login/token"));
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Cache-Control", "no-store");
    QUrlQuery form;
    form.addQueryItem("grant_type", "authorization_code");
    form.addQueryItem("client_id", "com.glimmerfold.Pallimer");
    form.addQueryItem("redirect_uri", "com.glimmerfold.pallimer.login:/oauth/callback");
    form.addQueryItem("code", QString(43, 'c'));
    form.addQueryItem("code_verifier", QString(43, 'v'));
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    for (auto _ : state) benchmark::DoNotOptimize(platform::testing::awaitBlocking(service.http.send(request)));
}

BENCHMARK(enrollment_proof);
BENCHMARK(renew)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_https_post)->Unit(benchmark::kMicrosecond);
BENCHMARK(exchange_apple_credential)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_https_token_post)->Unit(benchmark::kMicrosecond);

} // namespace
