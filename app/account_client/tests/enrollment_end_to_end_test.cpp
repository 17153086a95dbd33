// The enrollment client against the fake account service over real TLS on 127.0.0.1.
#include <mutex>

#include <gtest/gtest.h>
#include <QCryptographicHash>

#include "app/account_client/enrollment_client.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/testing/fake_account_service.h"
#include "app/account_client/tests/test_authority.h"
#include "document/json_reader.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::authority;
using testing::FakeAccountService;
using testing::testCA;

// Returns the top-level member names of a JSON object, sorted so that a comparison does not depend
// on the order the client writes them in. Text that is not JSON, or whose root is not an object,
// gives an empty list, so the caller's comparison fails instead of the helper crashing.
std::vector<std::string> sortedBodyKeys(const std::string &body) {
    const auto document = document::readJSON(body);
    std::vector<std::string> keys;
    if (!document || !document->root.as<document::JSONObject>()) return keys;
    for (const auto &member : document->root.as<document::JSONObject>()->members) keys.emplace_back(member.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Every message Qt logs while it lives.
class LogCapture {
public:
    // A Qt message handler is a plain function pointer, so the lambda cannot capture this and the
    // text lives in statics. Those outlast one capture, hence the clear before the handler goes
    // in.
    LogCapture() {
        messages().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            // Qt calls the handler on whichever thread logs, so appending takes the same lock as
            // text().
            std::lock_guard lock(mutex());
            messages() += message + '\n';
        });
    }
    // Puts back the handler found at construction, so nested captures must end in the reverse
    // order of their start.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    QString text() const {
        // The returned string is made before the guard is released, so later messages do not
        // change what the caller holds.
        std::lock_guard lock(mutex());
        return messages();
    }

private:
    static QString &messages() {
        static QString all;
        return all;
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    QtMessageHandler previous_;
};

// Member order matters: http is built from clock and store from keychain, so the sources are
// declared first and destroyed last.
class EnrollmentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::coreApplication(); }

    // The final false keeps plain HTTP origins refused; that is fine here because the fake serves
    // TLS. EnrollmentPlainHTTPTest passes true instead.
    EnrollmentClient client() {
        const QString origin = QString::fromStdString(fake.origin());
        return EnrollmentClient(origin, origin, http, std::nullopt, false);
    }

    // The server identity comes from the test authority, and http gets testCA() to accept it. The
    // two have to stay paired, or every request of the fixture fails in the handshake.
    FakeAccountService fake{authority().issueServerIdentity()};
    platform::SteadyClock clock;
    platform::NetworkHttpClient http{clock, testCA()};
    platform::MemoryKeychain keychain;
    KeychainStore store{keychain, "pallimer.test"};
};

TEST_F(EnrollmentEndToEndTest, EnrollsWithAppleThenRenewsOverTLS) {
    LogCapture log;
    const DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
    // Tells the fake which user this identity token stands for; the session's userID checked below
    // comes from here.
    fake.setUserForIdentityToken("apple.identity.token", "user-apple");
    EnrollmentClient enrollment = client();

    const AppleEnrollmentPreparation preparation = awaitBlocking(enrollment.appleChallenge());
    // An ASSERT, because the next line indexes the list.
    ASSERT_EQ(fake.issuedNonces().size(), 1u);
    const QByteArray nonce = QByteArray::fromStdString(fake.issuedNonces()[0]);
    // Apple's request gets the lowercase hex SHA-256 of the server's nonce, 64 characters, not the
    // nonce itself.
    EXPECT_EQ(preparation.requestNonce, QCryptographicHash::hash(nonce, QCryptographicHash::Sha256).toHex());

    const APISession session = awaitBlocking(enrollment.completeAppleEnrollment(
        preparation.challenge, platform::SecretText("apple.identity.token"), platform::SecretText("apple-auth-code"),
        identity, std::nullopt));
    EXPECT_EQ(session.deviceID, identity.deviceID());
    EXPECT_EQ(session.userID, "user-apple");
    EXPECT_EQ(session.expiresIn, 3600);

    // Renewal takes only the device identity, neither the old access token nor anything from
    // Apple. It fetches its own challenge, which is why four requests are counted below.
    const APISession renewed = awaitBlocking(enrollment.renew(identity));
    EXPECT_EQ(renewed.deviceID, identity.deviceID());
    EXPECT_EQ(renewed.userID, session.userID);
    EXPECT_NE(renewed.accessToken, session.accessToken);

    // Proofs are listed in the order the fake accepted them: 0 is the enrollment, 1 the renewal.
    const auto accepted = fake.acceptedProofs();
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0].proof.type, "device-enrollment+jwt");
    EXPECT_EQ(QString::fromStdString(accepted[0].proof.deviceID), identity.deviceID());
    EXPECT_EQ(accepted[0].authorizationCode, "apple-auth-code");
    EXPECT_EQ(accepted[1].proof.type, "device-renewal+jwt");
    EXPECT_EQ(QString::fromStdString(accepted[1].proof.deviceID), identity.deviceID());
    // The whole list is compared, so an added claim fails as surely as a missing one.
    EXPECT_EQ(accepted[1].claimKeys, (std::vector<std::string>{"aud", "exp", "iat", "nonce"}));
    EXPECT_NE(accepted[1].proof.claimsText.find("\"aud\":\"https:\\/\\/127.0.0.1:" + std::to_string(QUrl(
                                                    QString::fromStdString(fake.origin())).port()) +
                                                "\\/session\\/renew\""),
              std::string::npos)
        << accepted[1].proof.claimsText;

    const auto requests = fake.requests();
    // Each flow is a challenge request followed by the request that spends it. The ASSERT keeps
    // the indexing below in bounds.
    ASSERT_EQ(requests.size(), 4u);
    const char *paths[] = {"/enrollment/challenge", "/enroll", "/session/challenge", "/session/renew"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, paths[i]);
    }
    // 0 and 2 are the two challenge requests; they carry no body and so must not announce a
    // content type.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_TRUE(requests[i].body.empty()) << paths[i];
        EXPECT_FALSE(requests[i].header("Content-Type")) << paths[i];
    }
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // The identity token must not appear as a top-level field of its own, so exactly these two
    // keys are allowed.
    EXPECT_EQ(sortedBodyKeys(requests[1].body), (std::vector<std::string>{"authorization_code", "proof"}));
    EXPECT_EQ(sortedBodyKeys(requests[3].body), std::vector<std::string>{"proof"});

    // Streams both sessions and the full enrollment body on purpose, after the flow, so the checks
    // below cover these operators as well as whatever was logged during the calls.
    qDebug() << session << renewed << platform::SecretText(QByteArray::fromStdString(requests[1].body));
    const QString logged = log.text();
    // Without this the negative checks would also pass on an empty capture.
    EXPECT_TRUE(logged.contains("(redacted)"));
    for (const std::string &secret : fake.issuedAccessTokens()) EXPECT_FALSE(logged.contains(QString::fromStdString(secret)));
    EXPECT_FALSE(logged.contains("apple-auth-code"));
    EXPECT_FALSE(logged.contains("apple.identity.token"));
    // A JWT header is base64url JSON, and {" followed by a letter encodes to eyJ, so one short
    // search finds proofs of either type.
    EXPECT_FALSE(logged.contains("eyJ")) << "a proof reached the log";
}

TEST_F(EnrollmentEndToEndTest, ChallengesAreSingleUse) {
    const DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
    EnrollmentClient enrollment = client();
    const AppleEnrollmentPreparation preparation = awaitBlocking(enrollment.appleChallenge());
    // Both calls present the same preparation.challenge; fetching one inside the lambda would
    // defeat the test. It returns the pending result, and the caller awaits it.
    const auto enrollOnce = [&] {
        return enrollment.completeAppleEnrollment(preparation.challenge, platform::SecretText("token"),
                                                  platform::SecretText("code"), identity, std::nullopt);
    };
    awaitBlocking(enrollOnce());
    try {
        awaitBlocking(enrollOnce());
        // Reached only if nothing was thrown; without it the test would pass silently. An
        // exception of another type escapes the catch and fails the test too. The other refusal
        // tests use the same pattern.
        ADD_FAILURE() << "a used challenge was accepted";
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.serverError(), EnrollmentServerError(EnrollmentServerError::Kind::challengeExpiredOrUsed));
    }
}

TEST_F(EnrollmentEndToEndTest, BindingsDecideReuseAndOtherUsers) {
    const DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
    fake.setUserForIdentityToken("token-a", "user-a");
    fake.setUserForIdentityToken("token-b", "user-b");
    EnrollmentClient enrollment = client();
    // Takes a fresh challenge on each call, since a used one is refused for that reason alone and
    // would hide the binding rule under test.
    const auto enrollAs = [&](const char *token, std::optional<EnrollmentReuseIntent> reuse) {
        const AppleEnrollmentPreparation preparation = awaitBlocking(enrollment.appleChallenge());
        return awaitBlocking(enrollment.completeAppleEnrollment(preparation.challenge, platform::SecretText(token),
                                                                platform::SecretText("code"), identity, reuse));
    };
    // Gives the server's refusal, or an empty optional when the enrollment succeeds, which then
    // compares unequal to the expected kind. Both returns must have the same type, so the empty
    // one is spelled out instead of std::nullopt.
    const auto refusalOf = [&](const char *token, std::optional<EnrollmentReuseIntent> reuse) {
        try {
            enrollAs(token, reuse);
        } catch (const EnrollmentError &error) {
            return error.serverError();
        }
        return std::optional<EnrollmentServerError>();
    };
    using Kind = EnrollmentServerError::Kind;

    // The steps from here on share the fake's state and must stay in order. Reuse is refused now,
    // and accepted three lines down, only because a plain enrollment binds the device in between.
    EXPECT_EQ(refusalOf("token-a", EnrollmentReuseIntent{"user-a"}), EnrollmentServerError(Kind::deviceReuseRejected))
        << "nothing bound yet";
    EXPECT_EQ(enrollAs("token-a", std::nullopt).userID, "user-a");
    EXPECT_EQ(enrollAs("token-a", EnrollmentReuseIntent{"user-a"}).userID, "user-a");
    // A reuse intent changes the type of the proof; back() is the enrollment that was just
    // accepted.
    EXPECT_EQ(fake.acceptedProofs().back().proof.type, "device-enrollment-reuse+jwt");
    // The device is bound to user-a by now. Claiming reuse for user-b is a rejected reuse, while a
    // plain enrollment with user-b's token is reported as a device bound to another user.
    EXPECT_EQ(refusalOf("token-a", EnrollmentReuseIntent{"user-b"}), EnrollmentServerError(Kind::deviceReuseRejected));
    EXPECT_EQ(refusalOf("token-b", std::nullopt), EnrollmentServerError(Kind::deviceBoundToOtherUser));

    // Another name in the same store gives a device that was never enrolled, so the fake has no
    // binding for it.
    const DeviceIdentity stranger = DeviceIdentity::loadOrCreate("stranger", store);
    try {
        awaitBlocking(enrollment.renew(stranger));
        ADD_FAILURE() << "an unknown device renewed";
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.serverError(), EnrollmentServerError(Kind::deviceUnknown));
    }
}

TEST_F(EnrollmentEndToEndTest, ScriptedRefusalsAndForeignSessions) {
    const DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
    // Binds the device directly in the fake, so renewal can be tested without enrolling first.
    fake.bindDevice(identity.deviceID().toStdString(), "user-a");
    EnrollmentClient enrollment = client();

    // The refusal hits the first of renewal's two requests. The code in the body must win over the
    // bare status, which alone would give httpStatus(401).
    fake.refuseNext("/session/challenge", 401, R"({"detail":{"code":"apple_authorization_rejected"}})");
    try {
        awaitBlocking(enrollment.renew(identity));
        ADD_FAILURE() << "no refusal";
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.serverError(), EnrollmentServerError(EnrollmentServerError::Kind::appleAuthorizationRejected));
    }

    // The service now answers with a session for another device. The client has to notice that
    // itself, so the error is invalidResponse and not a server refusal.
    fake.setAnswersWithWrongDeviceID(true);
    try {
        awaitBlocking(enrollment.renew(identity));
        ADD_FAILURE() << "a session of another device was taken";
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.kind(), EnrollmentError::Kind::invalidResponse);
    }
    // Shows that the second renewal got past its challenge, so the scripted refusal applied once
    // and the error came from the session answer.
    EXPECT_EQ(fake.requests().back().path, "/session/renew");
}

TEST_F(EnrollmentEndToEndTest, LoginAndTheUserCounter) {
    const DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
    EnrollmentClient enrollment = client();
    const APISession session = awaitBlocking(enrollment.login("ada", identity));
    EXPECT_EQ(session.userID, "ada");
    // A new user's counter starts at 0, and increment() returns the value after the change, 1.
    EXPECT_EQ(awaitBlocking(enrollment.counter(session.accessToken)), (UserCounter{"ada", 0}));
    EXPECT_EQ(awaitBlocking(enrollment.increment(session.accessToken)), (UserCounter{"ada", 1}));
    try {
        awaitBlocking(enrollment.counter(platform::SecretText("not-a-token")));
        ADD_FAILURE() << "an unknown token was served";
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.serverError(), EnrollmentServerError(EnrollmentServerError::Kind::unauthorized));
    }
}

TEST_F(EnrollmentEndToEndTest, WithoutTheTestCATheConnectionFails) {
    // Differs from the fixture's client only in lacking testCA(), so the missing authority is what
    // makes the connection fail.
    platform::NetworkHttpClient untrusting{clock};
    const QString origin = QString::fromStdString(fake.origin());
    EnrollmentClient enrollment(origin, origin, untrusting, std::nullopt, false);
    try {
        awaitBlocking(enrollment.appleChallenge());
        ADD_FAILURE() << "an untrusted server was used";
    } catch (const platform::HttpError &error) {
        EXPECT_EQ(error.kind(), platform::HttpError::Kind::tlsFailed);
    }
    // The handshake fails before any HTTP is sent, so the fake has nothing to record.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(EnrollmentPlainHTTPTest, RefusedWithTheFlagOffAndServedWithItOn) {
    platform::testing::coreApplication();
    // Without a server identity the fake speaks plain HTTP, which the ASSERT on the origin
    // confirms.
    FakeAccountService plain(std::nullopt);
    platform::SteadyClock clock;
    platform::NetworkHttpClient http{clock};
    const QString origin = QString::fromStdString(plain.origin());
    ASSERT_TRUE(origin.startsWith("http://127.0.0.1:"));
    // The constructor itself refuses the origin, so no request can go out first.
    EXPECT_THROW(EnrollmentClient(origin, origin, http, std::nullopt, false), EnrollmentError);

    EnrollmentClient enrollment(origin, origin, http, std::nullopt, true);
    // The audience names the endpoint that will receive the proof, /enroll, not the one that
    // issued the challenge.
    EXPECT_EQ(awaitBlocking(enrollment.appleChallenge()).challenge.audience, origin + "/enroll");
}

TEST(EnrollmentRedirectTest, ARedirectIsTheAnswerAndNeverFollowed) {
    platform::testing::coreApplication();
    platform::testing::LoopbackServer server;
    server.handle("POST", "/enrollment/challenge", [&](const platform::testing::RecordedRequest &) {
        platform::testing::LoopbackResponse redirect = platform::testing::LoopbackResponse::withStatus(302);
        redirect.headers = {{"Location", server.url("/elsewhere")}};
        return redirect;
    });
    // Gives the redirect a working target, so a client that followed it would not be stopped by a
    // missing page.
    server.handle("POST", "/elsewhere", [](const platform::testing::RecordedRequest &) {
        return platform::testing::LoopbackResponse::withStatus(200, "{}");
    });
    platform::SteadyClock clock;
    platform::NetworkHttpClient http{clock};
    const QString origin = QString::fromStdString(server.url("/"));
    EnrollmentClient enrollment(origin, origin, http, std::nullopt, true);
    try {
        awaitBlocking(enrollment.appleChallenge());
        ADD_FAILURE() << "the redirect was taken for a challenge";
    } catch (const EnrollmentError &error) {
        // The 302 itself is reported, as a plain HTTP status.
        EXPECT_EQ(error.serverError(), EnrollmentServerError::httpStatus(302));
    }
    const auto requests = server.requests();
    // Counts requests to all paths, so a visit to /elsewhere would show up here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/enrollment/challenge");
}

} // namespace
} // namespace pallimer
