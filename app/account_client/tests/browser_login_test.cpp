// The browser login: configuration rules, PKCE, the authorization URL, callback validation and
// the token exchange's phases on a fake clock.
#include <gtest/gtest.h>
#include <QUrlQuery>

#include "app/account_client/authorization_callback.h"
#include "app/account_client/browser_login_client.h"
#include "app/account_client/browser_login_error.h"
#include "app/account_client/pkce.h"
#include "platform/async/clock.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/recording_http_client.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using Kind = BrowserLoginError::Kind;
using Flow = BrowserLoginConfiguration::Flow;

constexpr const char *kIdP = "https://idp.example.com";
constexpr const char *kClientID = "com.glimmerfold.Pallimer";
// The scheme is the client ID in lower case with .login appended. The configuration test shows
// that the same redirect written with the capital P of the client ID is refused.
constexpr const char *kRedirect = "com.glimmerfold.pallimer.login:/oauth/callback";
// A nonce has to be 64 lower-case hexadecimal digits. The URL test refuses 63 and 65 characters, a
// capital A and a g.
const QString kNonce(64, 'a');
const QString kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-._";  // 43 unreserved characters

// Turns a thrown BrowserLoginError into its kind, so that tables can compare outcomes; nullopt
// means that run() completed. Other exceptions pass through and fail the test instead of being
// taken for one of the kinds.
template <typename Run>
std::optional<Kind> failureOf(Run run) {
    try {
        run();
    } catch (const BrowserLoginError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(BrowserLoginConfigurationTest, AcceptsOnlyPlainOriginsAndTheClientsOwnRedirect) {
    struct Case {
        const char *idp;
        const char *clientID;
        const char *redirect;
        std::optional<QString> tokenOrigin;
        bool accepted;
    };
    // Origins are judged on their text as written: one trailing slash and a port pass, while a
    // bare ? or #, a path, a user name or an upper-case scheme do not. In the row with the empty
    // client ID the redirect follows the naming rule, so the refusal comes from the empty ID. The
    // redirect rows vary one part at a time, including an authority that has a port but no host.
    const Case cases[] = {
        {kIdP, kClientID, kRedirect, std::nullopt, true},
        {"https://idp.example.com:8443/", kClientID, kRedirect, std::nullopt, true},
        {"http://idp.example.com", kClientID, kRedirect, std::nullopt, true},
        {"https://idp.example.com/v1", kClientID, kRedirect, std::nullopt, false},
        {"HTTPS://idp.example.com", kClientID, kRedirect, std::nullopt, false},
        {"https://user@idp.example.com", kClientID, kRedirect, std::nullopt, false},
        {"https://idp.example.com?", kClientID, kRedirect, std::nullopt, false},
        {"https://idp.example.com#x", kClientID, kRedirect, std::nullopt, false},
        {"ftp://idp.example.com", kClientID, kRedirect, std::nullopt, false},
        {"https:///", kClientID, kRedirect, std::nullopt, false},
        {kIdP, "", ".login:/oauth/callback", std::nullopt, false},
        {kIdP, kClientID, "com.glimmerfold.Pallimer.login:/oauth/callback", std::nullopt, false},
        {kIdP, kClientID, "com.glimmerfold.pallimer.login:/oauth/callback/", std::nullopt, false},
        {kIdP, kClientID, "com.glimmerfold.pallimer.login:/oauth/callback?x=1", std::nullopt, false},
        {kIdP, kClientID, "com.glimmerfold.pallimer.login:/oauth/callback#", std::nullopt, false},
        {kIdP, kClientID, "com.glimmerfold.pallimer.login://host/oauth/callback", std::nullopt, false},
        {kIdP, kClientID, "com.glimmerfold.pallimer.login://:9/oauth/callback", std::nullopt, false},
        {kIdP, kClientID, "other.login:/oauth/callback", std::nullopt, false},
        {kIdP, kClientID, kRedirect, QString("https://token.example.com"), true},
        {kIdP, kClientID, kRedirect, QString("https://token.example.com?q"), false},
        {kIdP, kClientID, kRedirect, QString("https://token.example.com/path"), false},
    };
    for (const Case &c : cases) {
        const auto failure = failureOf([&] { BrowserLoginConfiguration(c.idp, c.clientID, c.redirect, c.tokenOrigin, Flow::appleWeb); });
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(Kind::invalidConfiguration))
            << c.idp << " " << c.clientID << " " << c.redirect;
    }
    // Without a token origin of its own, the configuration sends the token exchange to the
    // identity provider's origin.
    const BrowserLoginConfiguration configuration(kIdP, kClientID, kRedirect, std::nullopt, Flow::generic);
    EXPECT_EQ(configuration.tokenOrigin(), kIdP);
    EXPECT_EQ(configuration.callbackURLScheme(), "com.glimmerfold.pallimer.login");
}

TEST(PKCETest, ChallengeIsS256OfAnUnreservedVerifier) {
    // RFC 7636, appendix B.
    EXPECT_EQ(PKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character, base64url without padding
    // needs 43 characters, whatever the verifier's length. 128 is the longest verifier allowed.
    EXPECT_EQ(PKCE::challenge(QString(128, '~')).size(), 43);
    // The first two verifiers miss the range of 43 to 128 by one at either end. The other three
    // are 43 characters long, so only their last character can be the reason for the refusal.
    const QString refused[] = {QString(42, 'a'), QString(129, 'a'), QString(42, 'a') + "+",
                               QString(42, 'a') + QString::fromUtf8("\xC3\xA9"), QString(42, 'a') + " "};
    for (const QString &verifier : refused) {
        EXPECT_EQ(failureOf([&] { PKCE::challenge(verifier); }), Kind::invalidVerifier) << verifier.toStdString();
    }
    EXPECT_TRUE(PKCE::isUnreserved("AZaz09-._~"));
    EXPECT_FALSE(PKCE::isUnreserved("a+b"));
}

class BrowserLoginTest : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::coreApplication(); }

    // Each call builds a new client, but all of them share the fixture's clock and transport. A
    // test can therefore advance the time or script an answer for a client or transaction it
    // already holds.
    BrowserLoginClient client(Flow flow) {
        return BrowserLoginClient(BrowserLoginConfiguration(kIdP, kClientID, kRedirect, std::nullopt, flow), transport,
                                  clock);
    }

    platform::testing::FakeClock clock;
    platform::testing::RecordingHttpClient transport;
};

// Keeps the items in URL order and decodes them fully, so tests can address them by position:
// index 3 is the state and index 4 the code challenge.
QList<std::pair<QString, QString>> itemsOf(const QUrl &url) { return QUrlQuery(url).queryItems(QUrl::FullyDecoded); }

TEST_F(BrowserLoginTest, AuthorizationURLsCarryTheirItemsInOrder) {
    // The temporary client lives until the end of the full expression, which includes the blocking
    // wait. The generic flow receives a nonce here too but leaves it out of the URL, hence six
    // items and not seven.
    const BrowserAuthorizationStart generic = awaitBlocking(client(Flow::generic).beginAuthorization(kNonce));
    EXPECT_EQ(generic.authorizationURL.toString(QUrl::RemoveQuery), "https://idp.example.com/authorize");
    const auto items = itemsOf(generic.authorizationURL);
    ASSERT_EQ(items.size(), 6);
    const char *names[] = {"response_type", "client_id", "redirect_uri", "state", "code_challenge",
                           "code_challenge_method"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(items[i].first, names[i]);
    EXPECT_EQ(items[0].second, "code");
    EXPECT_EQ(items[1].second, kClientID);
    EXPECT_EQ(items[2].second, kRedirect);
    EXPECT_EQ(items[5].second, "S256");
    // State and challenge both have the shape of 32 bytes in base64url: 43 characters, without the
    // dot and tilde that the wider unreserved set would allow.
    for (int i : {3, 4}) {
        EXPECT_EQ(items[i].second.size(), 43);
        EXPECT_TRUE(PKCE::isUnreserved(items[i].second.toStdString()) && !items[i].second.contains('.') &&
                    !items[i].second.contains('~'));
    }

    const BrowserAuthorizationStart apple = awaitBlocking(client(Flow::appleWeb).beginAuthorization(kNonce));
    EXPECT_EQ(apple.authorizationURL.path(), "/v1/apple/login/start");
    const auto appleItems = itemsOf(apple.authorizationURL);
    ASSERT_EQ(appleItems.size(), 7);
    EXPECT_EQ(appleItems[6], std::make_pair(QString("nonce"), kNonce));
    EXPECT_NE(appleItems[3].second, items[3].second) << "each start draws its own state";

    const std::optional<QString> badNonces[] = {std::nullopt, QString(64, 'A'), QString(63, 'a'), QString(65, 'a'),
                                                QString(63, 'a') + "g"};
    for (const auto &nonce : badNonces) {
        // The same configuration was accepted a few lines above, so this failure comes from the
        // nonce. The kind is the one a bad configuration gives.
        EXPECT_EQ(failureOf([&] { awaitBlocking(client(Flow::appleWeb).beginAuthorization(nonce)); }),
                  Kind::invalidConfiguration);
    }
}

TEST(AuthorizationCallbackTest, ValidatesTheRawCallback) {
    const QString state = "expected-state";
    const QString base = kRedirect;
    struct Case {
        QString callback;
        std::optional<Kind> failure;
    };
    // The rows show the order of the checks. The address before the query comes first, so a wrong
    // scheme, host, path or fragment is a callbackMismatch even with a malformed query behind it.
    // Then the query has to be well formed: exactly one state and either one code or one known
    // error, with no other or empty items. After that the state is compared, so an error with a
    // foreign state is a stateMismatch and not a denial. Only then does the error decide the kind.
    const Case cases[] = {
        {base + "?code=" + kCode + "&state=" + state, std::nullopt},
        {base + "?state=" + state + "&code=" + kCode, std::nullopt},
        {base + "?state=%65xpected-state&code=" + kCode, std::nullopt},
        {base + "?state=%65Xpected-state&code=" + kCode, Kind::stateMismatch},
        {base + "?code=" + kCode + "&state=" + state + "&iss=x", Kind::invalidCallback},
        {base + "?code=" + kCode + "&state=" + state + "&", Kind::invalidCallback},
        {base + "?&code=" + kCode + "&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode + "&code=" + kCode + "&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode + "&%73tate=x&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode, Kind::invalidCallback},
        {base + "?code&state=" + state, Kind::invalidCallback},
        {base + "?code=&state=" + state, Kind::invalidCallback},
        {base + "?=x&state=" + state, Kind::invalidCallback},
        {base + "?", Kind::invalidCallback},
        {base, Kind::invalidCallback},
        {base + "?code=" + kCode.left(42) + "&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode + "a&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode.left(42) + "+&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode.left(42) + "%2B&state=" + state, Kind::invalidCallback},
        {base + "?code=" + kCode.left(42) + "%41&state=" + state, std::nullopt},
        {base + "?code=" + kCode.left(42) + "%6a&state=" + state, std::nullopt},
        {base + "?code=" + kCode + "&state=" + state + "%4", Kind::invalidCallback},
        {base + "?code=" + kCode + "&state=" + state + "%", Kind::invalidCallback},
        {base + "?code=" + kCode + "&state=" + state + "%zz", Kind::invalidCallback},
        {base + "?code=" + kCode + "&state=" + state + "%FF", Kind::invalidCallback},
        {base + "?error=access_denied&state=" + state, Kind::authorizationDenied},
        {base + "?error=server_error&state=" + state, Kind::serviceUnavailable},
        {base + "?error=temporarily_unavailable&state=" + state, Kind::serviceUnavailable},
        {base + "?error=invalid_request&state=" + state, Kind::authorizationFailed},
        {base + "?error=login_required&state=" + state, Kind::invalidCallback},
        {base + "?error=access_denied&state=other", Kind::stateMismatch},
        {base + "?error=server_error&state=" + state + "x", Kind::stateMismatch},
        {base + "?code=" + kCode + "&state=" + state + "+", Kind::stateMismatch},
        {base + "?code=" + kCode + "&error=access_denied&state=" + state, Kind::invalidCallback},
        {"other.login:/oauth/callback?code=" + kCode + "&state=" + state, Kind::callbackMismatch},
        {"COM.glimmerfold.pallimer.login:/oauth/callback?code=" + kCode + "&state=" + state, Kind::callbackMismatch},
        {"com.glimmerfold.pallimer.login://host/oauth/callback?code=" + kCode + "&state=" + state, Kind::callbackMismatch},
        {"com.glimmerfold.pallimer.login://:80/oauth/callback?code=x", Kind::callbackMismatch},
        {"com.glimmerfold.pallimer.login:/oauth/other?code=" + kCode + "&state=" + state, Kind::callbackMismatch},
        {"com.glimmerfold.pallimer.login:/oauth/callback/?code=" + kCode + "&state=" + state, Kind::callbackMismatch},
        {base + "?code=" + kCode + "&state=" + state + "#f", Kind::callbackMismatch},
        {base + "#?code=%zz", Kind::callbackMismatch},
        {"https://evil.example.com/oauth/callback?code=" + kCode + "&state=" + state, Kind::callbackMismatch},
    };
    // Names and values are judged after percent-decoding. %65xpected-state becomes expected-state
    // and matches, and %73tate is a second state. 42 characters followed by %41 make a code of 43,
    // while %2B decodes to a plus sign, which a code may not contain. %FF decodes to a byte that
    // is not valid UTF-8.
    for (const Case &c : cases) {
        std::optional<QString> code;
        const auto failure = failureOf([&] { code = AuthorizationCallback::validate(c.callback, kRedirect, state); });
        EXPECT_EQ(failure, c.failure) << c.callback.toStdString();
        if (!c.failure) EXPECT_EQ(code->size(), 43) << c.callback.toStdString();
    }
    // Here %41 is A and %6a is j, in either case of hex digit. The plus sign stays a plus sign and
    // does not become a space as it would in form data.
    EXPECT_EQ(AuthorizationCallback::strictPercentDecode("a%41%6a+b"), "aAj+b");
    EXPECT_EQ(AuthorizationCallback::strictPercentDecode("%C3%A9"), "\xC3\xA9");
}

// Answers after a delay on the fake clock, so a test can act while the request is in flight.
class DelayedHttpClient final : public platform::HttpClient {
public:
    DelayedHttpClient(platform::Clock &clock, platform::HttpClient &inner) : clock_(clock), inner_(inner) {}
    // Read when a send begins, so a test has to set it before starting the request. Changing it
    // later does not affect a request already waiting.
    std::chrono::milliseconds delay{0};

    // The wait does not look at the token, so cancelling does not shorten it; the test has to
    // advance the clock. The inner client sees, and records, the request only after the delay.
    QCoro::Task<platform::HttpResponse> send(platform::HttpRequest request, platform::CancellationToken token) override {
        co_await platform::sleep(clock_, delay);
        co_return co_await inner_.send(std::move(request), token);
    }

private:
    platform::Clock &clock_;
    platform::HttpClient &inner_;
};

// Builds a token answer whose two values have chosen lengths, so that the size limits can be hit
// exactly. The rest of the JSON adds 45 bytes, which makes the default answer 58 bytes long.
QByteArray appleBody(qsizetype identityBytes = 9, qsizetype codeBytes = 4) {
    return "{\"identity_token\":\"" + QByteArray(identityBytes, 'i') + "\",\"authorization_code\":\"" +
           QByteArray(codeBytes, 'c') + "\"}";
}

class TransactionTest : public BrowserLoginTest {
protected:
    // A started Apple login and a callback for it.
    void start(Flow flow = Flow::appleWeb) {
        // The client is a local and is gone when start() returns, while the transaction is kept
        // and exchanged later. Calling start() again replaces the transaction, state, challenge
        // and callback together, so that they stay a matching set.
        BrowserLoginClient subject = client(flow);
        BrowserAuthorizationStart started = awaitBlocking(subject.beginAuthorization(kNonce));
        transaction = started.transaction;
        const auto items = itemsOf(started.authorizationURL);
        state = items[3].second;
        challenge = items[4].second;
        callback = QString(kRedirect) + "?code=" + kCode + "&state=" + state;
    }

    // What an exchange running in the background has come to. Either response or failure is set
    // before finished turns true, so a test waits for finished and then reads the others.
    struct Flight {
        std::optional<BrowserAppleCredentialResponse> response;
        std::optional<Kind> failure;
        bool finished = false;
    };
    // The transaction and the callback are taken by value so that the coroutine owns them while it
    // is suspended. The flight is a reference and has to outlive the task, which is why tests
    // declare it first.
    static QCoro::Task<> run(std::shared_ptr<BrowserAuthorizationTransaction> transaction, QString callback,
                             Flight &flight) {
        try {
            flight.response = co_await transaction->exchangeAppleCredential(callback);
        } catch (const BrowserLoginError &error) {
            // Only login errors are recorded. Another exception leaves finished false, and the
            // waiting test fails on its runUntil.
            flight.failure = error.kind();
        }
        flight.finished = true;
    }
    // Runs an exchange to its end with the fixture's current callback, so a test can replace
    // callback first. The answer has to be scripted beforehand.
    std::optional<Kind> exchangeFailure() {
        return failureOf([&] { awaitBlocking(transaction->exchangeAppleCredential(callback)); });
    }

    // Wraps the inherited clock and transport, which exist by now because the base class is
    // constructed first. Clients from client() do not use it; tests that need a request in flight
    // build their own client on it.
    DelayedHttpClient delayed{clock, transport};
    std::shared_ptr<BrowserAuthorizationTransaction> transaction;
    QString state, challenge, callback;
};

TEST_F(TransactionTest, ExchangesTheCodeOnceWithTheVerifierOfTheChallenge) {
    start();
    transport.scriptResponse(200, appleBody());
    const BrowserAppleCredentialResponse response = awaitBlocking(transaction->exchangeAppleCredential(callback));
    EXPECT_EQ(response.identityToken.reveal(), QByteArray(9, 'i'));
    EXPECT_EQ(response.authorizationCode.reveal(), "cccc");
    ASSERT_EQ(transport.requests().size(), 1u);
    const platform::HttpRequest &sent = transport.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url.toString(), "https://idp.example.com/v1/apple/login/token");
    EXPECT_EQ(sent.timeout, 15s);
    const QUrlQuery form(QString::fromUtf8(sent.body));
    const auto fields = form.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(fields.size(), 5);
    const char *names[] = {"grant_type", "client_id", "redirect_uri", "code", "code_verifier"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fields[i].first, names[i]);
    EXPECT_EQ(fields[0].second, "authorization_code");
    EXPECT_EQ(fields[2].second, kRedirect);
    EXPECT_EQ(fields[3].second, kCode);
    // The verifier does not appear in the authorization URL, so the link is proved by hashing the
    // one sent here and comparing it with the challenge that start() took from the URL.
    EXPECT_EQ(PKCE::challenge(fields[4].second), challenge);
    EXPECT_EQ(exchangeFailure(), Kind::exchangeAlreadyStarted) << "a transaction is used once";
    EXPECT_EQ(transport.requests().size(), 1u);
}

TEST_F(TransactionTest, TheLifetimeCountsAtTheStartAndAtTheAnswer) {
    start();
    // The lifetime is 300 seconds and includes its last instant.
    clock.advance(300s);
    transport.scriptResponse(200, appleBody());
    EXPECT_EQ(exchangeFailure(), std::nullopt) << "the last instant is in time";

    // The clock is not set back: this login starts at 300 seconds and expires by its own start,
    // not by the first one's. The second attempt below shows that an expired exchange uses up the
    // transaction as well.
    start();
    clock.advance(301s);
    EXPECT_EQ(exchangeFailure(), Kind::expired);
    EXPECT_EQ(exchangeFailure(), Kind::exchangeAlreadyStarted);

    // An answer that arrives after the deadline is discarded, success or not.
    BrowserLoginClient slow(BrowserLoginConfiguration(kIdP, kClientID, kRedirect, std::nullopt, Flow::appleWeb),
                            delayed, clock);
    BrowserAuthorizationStart started = awaitBlocking(slow.beginAuthorization(kNonce));
    const QString lateCallback = QString(kRedirect) + "?code=" + kCode + "&state=" + itemsOf(started.authorizationURL)[3].second;
    // The exchange starts at 299 seconds, within the lifetime, and the answer comes 2 seconds
    // later at 301, past the limit of 300. The scripted answer is a valid one, so the failure can
    // only come from the second check of the time.
    clock.advance(299s);
    delayed.delay = 2s;
    transport.scriptResponse(200, appleBody());
    Flight flight;
    // The exchange has to be under way before the clock moves on; otherwise it would start at 301
    // seconds and fail at the first check, which is already covered above.
    auto task = run(started.transaction, lateCallback, flight);
    clock.advance(2s);
    ASSERT_TRUE(platform::testing::runUntil([&] { return flight.finished; }));
    EXPECT_EQ(flight.failure, Kind::expired);
}

TEST_F(TransactionTest, CancellingOrAskingAgainDuringTheRequestEndsItAsCancelled) {
    // The first round cancels outright, the second asks for the same exchange again. Both must end
    // the first request as cancelled although its scripted answer is a valid one.
    for (bool askAgain : {false, true}) {
        BrowserLoginClient slow(BrowserLoginConfiguration(kIdP, kClientID, kRedirect, std::nullopt, Flow::appleWeb),
                                delayed, clock);
        BrowserAuthorizationStart started = awaitBlocking(slow.beginAuthorization(kNonce));
        const QString good = QString(kRedirect) + "?code=" + kCode + "&state=" + itemsOf(started.authorizationURL)[3].second;
        delayed.delay = 1s;
        transport.scriptResponse(200, appleBody());
        Flight first;
        auto task = run(started.transaction, good, first);
        if (askAgain) {
            Flight second;
            auto secondTask = run(started.transaction, good, second);
            // The second attempt is refused without the clock moving, so it does not wait for the
            // first request.
            ASSERT_TRUE(platform::testing::runUntil([&] { return second.finished; }));
            EXPECT_EQ(second.failure, Kind::exchangeAlreadyStarted);
        } else {
            started.transaction->cancel();
        }
        // Lets the delayed request run on to its scripted answer, so that the transaction has a
        // success in hand and must still report the cancellation.
        clock.advance(1s);
        ASSERT_TRUE(platform::testing::runUntil([&] { return first.finished; }));
        EXPECT_EQ(first.failure, Kind::cancelled) << "ask again " << askAgain;
    }
    // Cancelling before an exchange has begun uses up the transaction too, but the later attempt
    // is then reported as already started and not as cancelled.
    start();
    transaction->cancel();
    EXPECT_EQ(exchangeFailure(), Kind::exchangeAlreadyStarted);
    // Each round of the loop sent one request. The transaction cancelled before its exchange added
    // none.
    EXPECT_TRUE(transport.requests().size() == 2u);
}

TEST_F(TransactionTest, TokenAnswersAreJudgedByStatusSizeAndContent) {
    struct Case {
        int status;
        QByteArray body;
        std::optional<Kind> failure;
    };
    QByteArray padded = appleBody();
    // Spaces after the opening brace are valid JSON, so only the size changes. The default answer
    // has 58 bytes and 29942 spaces bring it to exactly 30000, the largest accepted; one more
    // space makes overPadded 30001.
    padded.insert(1, QByteArray(30000 - padded.size(), ' '));
    QByteArray overPadded = padded;
    overPadded.insert(1, ' ');
    // The limits for the values are 20000 bytes for the identity token and 4096 for the code.
    // Together with the 45 bytes around them that is 24141, well below the limit for the whole
    // answer, so the rows with 20001 and 4097 fail on the value and not on the total.
    const Case cases[] = {
        {200, appleBody(20000, 4096), std::nullopt},
        {201, appleBody(), std::nullopt},
        {200, padded, std::nullopt},
        {200, overPadded, Kind::invalidTokenResponse},
        {200, appleBody(20001, 4), Kind::invalidTokenResponse},
        {200, appleBody(9, 4097), Kind::invalidTokenResponse},
        {200, appleBody(0, 4), Kind::invalidTokenResponse},
        {200, appleBody(9, 0), Kind::invalidTokenResponse},
        {200, R"({"identity_token":"i"})", Kind::invalidTokenResponse},
        {200, "not json", Kind::invalidTokenResponse},
        {302, appleBody(), Kind::exchangeFailed},
        {400, appleBody(), Kind::exchangeFailed},
        {500, appleBody(), Kind::exchangeFailed},
        {500, overPadded, Kind::exchangeFailed},  // the status is judged before the size
    };
    for (const Case &c : cases) {
        // A transaction allows one exchange, so each case needs a login of its own.
        start();
        transport.scriptResponse(c.status, c.body);
        EXPECT_EQ(exchangeFailure(), c.failure) << c.status << " " << c.body.left(60).toStdString();
    }
    start();
    // A request that gets no answer at all ends in the same kind as one answered with an error
    // status.
    transport.scriptFailure(platform::HttpError(platform::HttpError::Kind::connectionFailed));
    EXPECT_EQ(exchangeFailure(), Kind::exchangeFailed);
    start();
    // The state stays the right one, so that the callback is judged by its error and not refused
    // as a mismatch.
    callback = QString(kRedirect) + "?error=access_denied&state=" + state;
    // The transport has kept the requests of all the cases above, so the check compares counts and
    // cannot expect zero.
    const std::size_t sent = transport.requests().size();
    EXPECT_EQ(exchangeFailure(), Kind::authorizationDenied);
    EXPECT_EQ(transport.requests().size(), sent) << "a refused callback sends nothing";
    // A callback that was refused still uses up the transaction; the user has to start a new
    // login.
    EXPECT_EQ(exchangeFailure(), Kind::exchangeAlreadyStarted);
}

TEST_F(TransactionTest, TheGenericFlowReadsABearerToken) {
    struct Case {
        const char *body;
        bool accepted;
    };
    // Unknown members such as x are ignored. The token type is compared with its case, so bearer
    // is refused, as are a missing type, an empty token and a lifetime of zero.
    const Case cases[] = {
        {R"({"access_token":"t","token_type":"Bearer","expires_in":60,"x":1})", true},
        {R"({"access_token":"t","token_type":"bearer","expires_in":60})", false},
        {R"({"access_token":"t","token_type":"Bearer","expires_in":0})", false},
        {R"({"access_token":"","token_type":"Bearer","expires_in":60})", false},
        {R"({"access_token":"t","expires_in":60})", false},
    };
    for (const Case &c : cases) {
        start(Flow::generic);
        transport.scriptResponse(200, c.body);
        std::optional<BrowserTokenResponse> response;
        // The generic flow goes through exchange() and not exchangeAppleCredential(), and posts to
        // /oauth/token instead of the Apple path. The response is stored outside the lambda so
        // that it can be read after failureOf has returned.
        const auto failure = failureOf([&] { response = awaitBlocking(transaction->exchange(callback)); });
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(Kind::invalidTokenResponse)) << c.body;
        if (response) EXPECT_EQ(response->expiresIn, 60);
        EXPECT_EQ(transport.requests().back().url.path(), "/oauth/token");
    }
}

// The error is built from its kind alone, so the text shown to a user has no place for details
// from the callback or the service. The comparison is exact, and a change of wording has to be
// made here as well.
TEST(BrowserLoginErrorTest, EveryCaseHasItsFixedMessage) {
    const std::pair<Kind, const char *> cases[] = {
        {Kind::invalidConfiguration, "The browser login configuration is invalid."},
        {Kind::randomnessFailure, "Could not start a secure browser login."},
        {Kind::invalidVerifier, "The PKCE verifier is invalid."},
        {Kind::invalidCallback, "The browser returned an invalid callback."},
        {Kind::callbackMismatch, "The browser returned to an unexpected callback."},
        {Kind::stateMismatch, "The browser login state did not match."},
        {Kind::authorizationDenied, "Browser login was cancelled or denied."},
        {Kind::serviceUnavailable, "The sign-in service is temporarily unavailable. Please try again."},
        {Kind::authorizationFailed, "Browser authorization failed. Please try again."},
        {Kind::expired, "The browser login has expired."},
        {Kind::cancelled, "The browser login was cancelled."},
        {Kind::exchangeAlreadyStarted, "This browser login is no longer active."},
        {Kind::exchangeFailed, "The browser token exchange failed."},
        {Kind::invalidTokenResponse, "The browser token response is invalid."},
    };
    for (const auto &[kind, message] : cases) EXPECT_EQ(BrowserLoginError(kind).errorDescription(), message);
}

} // namespace
} // namespace pallimer
