/*
 * Drives the network HTTP client against a loopback server and checks what a caller gets back: an
 * HttpResponse for any status, an HttpError with a kind for transport, limit and deadline
 * failures, or a CancelledError. Tests that need only the outcome block on awaitBlocking or
 * httpFailureOf, while tests that act in mid-request hold an InFlight and spin the event loop with
 * runUntil. An injected fault answers one request ahead of the registered handlers, so it is
 * queued before the send it is meant for. Total deadlines follow the fixture's fake clock, which
 * moves only when a test advances it.
 */
#include <exception>
#include <optional>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSslCertificate>

#include "platform/http/network_http_client.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/run_until.h"
#include "platform/testing/test_certificate_authority.h"

using namespace std::chrono_literals;
using platform::CancelledError;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::testing::awaitBlocking;
using platform::testing::LoopbackResponse;
using platform::testing::LoopbackServer;

namespace {

QUrl urlOf(const LoopbackServer &server, const std::string &path) { return QUrl(QString::fromStdString(server.url(path))); }

HttpRequest get(const QUrl &url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// Runs the event loop until done() holds; a hang fails the test instead of blocking the suite.
void runUntil(const std::function<bool()> &done) { ASSERT_TRUE(platform::testing::runUntil(done)) << "gave up waiting"; }

// A send started in the background, for tests that act while it is in flight.
struct InFlight {
    // Stays empty when the send fails; error is set instead, so once finished is true exactly one
    // of the two is filled.
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    bool finished = false;
    // Declared last because the coroutine starts while this member is being built and writes to
    // the ones above. Were it first, their initialisers would run afterwards and could wipe out a
    // result that came at once.
    QCoro::Task<void> task;

    InFlight(platform::HttpClient &client, HttpRequest request, platform::CancellationToken token = {})
        : task(run(client, std::move(request), std::move(token))) {}

    // Request and token are taken by value, so the coroutine frame owns them across the
    // suspension. The client is only referenced and has to outlive the task, as does this object,
    // whose members receive the result.
    QCoro::Task<void> run(platform::HttpClient &client, HttpRequest request, platform::CancellationToken token) {
        try {
            response = co_await client.send(std::move(request), std::move(token));
        } catch (...) {
            error = std::current_exception();
        }
        // Set after either outcome is stored, so a test that sees it true can read response and
        // error.
        finished = true;
    }
};

// Rethrows the stored exception to reach its type. A null pointer or an exception of another type
// ends in ADD_FAILURE; the kind returned after that only satisfies the signature, and the test
// fails even where connectionFailed was expected.
HttpError::Kind httpFailureOf(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HttpError &failure) {
        return failure.kind();
    } catch (...) {
    }
    ADD_FAILURE() << "no HttpError";
    return HttpError::Kind::connectionFailed;
}

// Sends, spins the event loop to the end and reduces the error to its kind. A send that succeeds
// leaves the error null, which the overload above records as a failure.
HttpError::Kind httpFailureOf(platform::HttpClient &client, HttpRequest request) {
    InFlight flight(client, std::move(request));
    runUntil([&] { return flight.finished; });
    return httpFailureOf(flight.error);
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() { platform::testing::coreApplication(); }

    // Declared before the client, which is built on it and so is destroyed first.
    platform::testing::FakeClock clock;
    platform::NetworkHttpClient client{clock};
    LoopbackServer server;
};

TEST_F(HttpClientTest, EveryStatusIsAnAnswerWithItsHeadersBodyAndUrl) {
    server.handle("GET", "/v1/account", [](const auto &) {
        LoopbackResponse response;
        response.contentType = "application/json";
        response.body = R"({"user_id":"u1"})";
        response.headers.emplace_back("X-Request-Id", "r-17");
        return response;
    });
    const HttpResponse ok = awaitBlocking(client.send(get(urlOf(server, "/v1/account"))));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"user_id":"u1"})");
    // The server sent X-Request-Id, so this lookup passes only if header names are compared
    // without regard to case.
    EXPECT_EQ(ok.header("x-request-id"), "r-17");
    EXPECT_TRUE(ok.comesFrom(urlOf(server, "/"), "/v1/account"));
    EXPECT_FALSE(ok.comesFrom(urlOf(server, "/"), "/v1/other"));
    // The path matches here; the differing port alone must rule the origin out.
    EXPECT_FALSE(ok.comesFrom(QUrl("http://127.0.0.1:1"), "/v1/account"));

    for (int status : {400, 401, 404, 409, 429, 500, 503}) {
        // Takes the place of the handler registered above for the next request only, so each round
        // needs its own.
        server.injectFault(LoopbackResponse::withStatus(status, "refused"));
        const HttpResponse answer = awaitBlocking(client.send(get(urlOf(server, "/v1/account"))));
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body, "refused") << status;
    }
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
    server.handle("PUT", "/v1/devices/current/platform", [](const auto &) { return LoopbackResponse::withStatus(204); });
    HttpRequest request = get(urlOf(server, "/v1/devices/current/platform"));
    request.method = "PUT";
    request.body = R"({"platform":"linux"})";
    request.setHeader("Content-Type", "application/json");
    request.setBearerToken(platform::SecretText("token-123"));
    EXPECT_EQ(awaitBlocking(client.send(request)).status, 204);

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].body, R"({"platform":"linux"})");
    // The bearer prefix is added by setBearerToken, and the server must see the token in clear,
    // although printing a request redacts it.
    EXPECT_EQ(log[0].header("Authorization"), "Bearer token-123");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, NeverFollowsARedirect) {
    for (int status : {301, 302, 303, 307, 308}) {
        // All five answers are queued before the first request; the second loop consumes them in
        // the same order, one for each status.
        server.injectFault([&] {
            auto response = LoopbackResponse::withStatus(status);
            response.headers.emplace_back("Location", server.url("/elsewhere"));
            return response;
        }());
    }
    // Gives a followed redirect somewhere to succeed: it would then show up as status 200 instead
    // of the redirect status.
    server.handle("GET", "/elsewhere", [](const auto &) { return LoopbackResponse::withStatus(200, "followed"); });
    for (int status : {301, 302, 303, 307, 308}) {
        const HttpResponse answer = awaitBlocking(client.send(get(urlOf(server, "/start"))));
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.header("Location"), QByteArray::fromStdString(server.url("/elsewhere")));
        EXPECT_EQ(answer.url, urlOf(server, "/start"));
    }
    // Looks at the server's side too, where a hidden extra request to the target would appear.
    for (const auto &request : server.requests()) EXPECT_EQ(request.path, "/start");
}

TEST_F(HttpClientTest, NeverSendsOrKeepsACookie) {
    server.handle("GET", "/login", [](const auto &) {
        LoopbackResponse response;
        response.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
        return response;
    });
    server.handle("GET", "/account", [](const auto &) { return LoopbackResponse(); });
    awaitBlocking(client.send(get(urlOf(server, "/login"))));
    awaitBlocking(client.send(get(urlOf(server, "/account"))));
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    // The second request went out after the first answer had set a cookie, so a client with a
    // cookie jar would send it here.
    EXPECT_EQ(log[1].header("Cookie"), std::nullopt);
}

TEST_F(HttpClientTest, TheDeadlineCancelsAStalledResponse) {
    server.injectFault(LoopbackResponse::stalled(60s));
    HttpRequest request = get(urlOf(server, "/stall"));
    request.timeout = 5s;
    InFlight flight(client, request);
    // Time may move only once the request has reached the server, so that the deadline is tested
    // on a request under way.
    runUntil([&] { return !server.requests().empty(); });
    // One millisecond short of the 5 s timeout; the next step brings the total to exactly 5000 ms,
    // which must be enough. Processing events in between gives a timeout that fires too early the
    // chance to show.
    clock.advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(flight.finished) << "the deadline has not passed yet";
    clock.advance(1ms);
    runUntil([&] { return flight.finished; });
    EXPECT_EQ(httpFailureOf(flight.error), HttpError::Kind::timedOut);
    // A finished request must not leave its deadline timer behind on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(HttpClientTest, TheIdleTimeoutEndsAResponseThatSendsNothing) {
    HttpRequest request = get(urlOf(server, "/feed"));
    // The fake clock is never advanced in this test, so these 300 ms have to pass in real time,
    // independently of the total deadline.
    request.idleTimeout = 300ms;
    server.injectFault(LoopbackResponse::oversize(10));
    EXPECT_EQ(awaitBlocking(client.send(request)).body.size(), 10) << "a prompt answer is untouched";

    server.injectFault(LoopbackResponse::stalled(60s));
    EXPECT_EQ(httpFailureOf(client, request), HttpError::Kind::timedOut) << "the total deadline never passed";
}

TEST_F(HttpClientTest, CancellationEndsARequestInFlightWithTheCancellationError) {
    server.injectFault(LoopbackResponse::stalled(60s));
    platform::CancellationSource source;
    InFlight flight(client, get(urlOf(server, "/stall")), source.token());
    // Without this wait the cancellation could come before the request was sent, which is a
    // different case.
    runUntil([&] { return !server.requests().empty(); });
    source.cancel();
    runUntil([&] { return flight.finished; });
    EXPECT_THROW(std::rethrow_exception(flight.error), CancelledError);
}

TEST_F(HttpClientTest, BodiesOverTheLimitFailWhetherAnnouncedOrStreamed) {
    server.injectFault(LoopbackResponse::oversize(1000));
    HttpRequest request = get(urlOf(server, "/feed"));
    // The limit is inclusive: 1000 bytes pass and 1001 fail. It stays on the request for the cases
    // below.
    request.maxResponseBytes = 1000;
    EXPECT_EQ(awaitBlocking(client.send(request)).body.size(), 1000) << "a body of exactly the limit is fine";

    server.injectFault(LoopbackResponse::oversize(1001));
    EXPECT_EQ(httpFailureOf(client, request), HttpError::Kind::responseTooLarge);

    // Compressed on the wire, so only the decoded stream shows the size.
    LoopbackResponse compressible = LoopbackResponse::oversize(200000);
    compressible.contentType = "text/plain";
    server.injectFault(compressible);
    EXPECT_EQ(httpFailureOf(client, request), HttpError::Kind::responseTooLarge);
    // Shows that the client offered gzip, without which the server would have no ground to
    // compress. A missing header becomes an empty string, in which nothing is found, so the check
    // fails rather than throws.
    EXPECT_NE(server.requests().back().header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST_F(HttpClientTest, TransportFailuresAreErrorsNotAnswers) {
    server.injectFault(LoopbackResponse::dropped(10));
    EXPECT_EQ(httpFailureOf(client, get(urlOf(server, "/cut"))), HttpError::Kind::connectionFailed);

    QUrl closed;
    {
        // Lives just long enough to yield a port that was in use; after the block nothing listens
        // there, and the connection is refused.
        LoopbackServer gone;
        closed = urlOf(gone, "/");
    }
    EXPECT_EQ(httpFailureOf(client, get(closed)), HttpError::Kind::connectionFailed);
}

TEST_F(HttpClientTest, TlsWorksOnlyWithATrustedAuthority) {
    platform::testing::TestCertificateAuthority authority;
    LoopbackServer secure(authority.issueServerIdentity());
    secure.handle("GET", "/refs", [](const auto &) { return LoopbackResponse::withStatus(200, "refs"); });

    const QSslCertificate trusted(QByteArray::fromStdString(authority.certificatePem()), QSsl::Pem);
    // Differs from the fixture's client only in the authority it is given, so the two outcomes
    // below come down to trust alone.
    platform::NetworkHttpClient trusting(clock, {trusted});
    EXPECT_EQ(awaitBlocking(trusting.send(get(urlOf(secure, "/refs")))).body, "refs");
    EXPECT_EQ(httpFailureOf(client, get(urlOf(secure, "/refs"))), HttpError::Kind::tlsFailed);
}

TEST(HttpRequestTest, TokenBearingValuesPrintRedacted) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl("https://api.example.test/v1/token");
    request.setBearerToken(platform::SecretText("s3cr3t-token"));
    request.setSecretHeader("X-Reservation", platform::SecretText("r3s3rvation"));
    request.setHeader("Accept", "application/json");
    // Carries the same marker as the token, so the single search for it below covers both the
    // header and the body.
    request.body = "code=s3cr3t-code";
    QString printed;
    // The temporary writes into the string and is destroyed at the end of this statement, so the
    // text is complete before it is searched.
    QDebug(&printed) << request;
    EXPECT_FALSE(printed.contains("s3cr3t")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("r3s3rvation"));
    EXPECT_TRUE(printed.contains("Authorization: (redacted)")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("Accept: application/json"));

    std::ostringstream stream;
    stream << platform::SecretText("s3cr3t");
    EXPECT_EQ(stream.str(), "(redacted)");
}

} // namespace
