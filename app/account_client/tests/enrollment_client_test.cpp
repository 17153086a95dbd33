#include <limits>

#include <gtest/gtest.h>

#include "app/account_client/enrollment_client.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/testing/device_proof_verifier.h"
#include "document/json_reader.h"
#include "document/json_writer.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/recording_http_client.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using Int = std::int64_t;
constexpr Int kMin = std::numeric_limits<Int>::min();
constexpr Int kMax = std::numeric_limits<Int>::max();

constexpr const char *kAPI = "https://api.example.com";
constexpr const char *kAudience = "https://api.example.com/enroll";
constexpr const char *kRenewalAudience = "https://api.example.com/session/renew";

QByteArray challengeBody(const QString &audience, Int issuedAt, Int expiresAt, const char *nonce = "abc") {
    return QByteArray::fromStdString(document::JSONWriter()
                                         .beginObject()
                                         .key("nonce").string(nonce)
                                         .key("audience").string(audience.toStdString())
                                         .key("issued_at").integer(issuedAt)
                                         .key("expires_at").integer(expiresAt)
                                         .endObject()
                                         .text());
}

QByteArray sessionBody(const QString &deviceID) {
    return QByteArray::fromStdString(document::JSONWriter()
                                         .beginObject()
                                         .key("access_token").string("at-secret-token")
                                         .key("expires_in").integer(3600)
                                         .key("user_id").string("user-7")
                                         .key("device_id").string(deviceID.toStdString())
                                         .key("ignored").boolean(true)
                                         .endObject()
                                         .text());
}

// The keys of a recorded JSON body.
std::vector<std::string> bodyKeys(const platform::HttpRequest &request) {
    const std::string body = request.body.toStdString();
    const auto document = document::readJSON(body);
    std::vector<std::string> keys;
    if (!document) return keys;
    for (const auto &member : document->root.as<document::JSONObject>()->members) keys.emplace_back(member.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

template <typename Awaitable>
EnrollmentError enrollmentErrorOf(Awaitable &&awaitable) {
    try {
        awaitBlocking(std::forward<Awaitable>(awaitable));
    } catch (const EnrollmentError &error) {
        return error;
    }
    ADD_FAILURE() << "the operation succeeded";
    return EnrollmentError::notLoggedIn();
}

struct ChallengeCase {
    const char *name;
    QString audience;
    Int issuedAt, expiresAt;
    bool accepted;
};

class EnrollmentClientTest : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::coreApplication(); }

    EnrollmentClient client() { return EnrollmentClient(kAPI, kAPI, transport, std::nullopt, false); }
    EnrollmentChallenge challenge(Int issuedAt = 1700000000, Int expiresAt = 1700000300) {
        return EnrollmentChallenge{"abc", kAudience, issuedAt, expiresAt};
    }

    platform::testing::RecordingHttpClient transport;
    DeviceIdentity identity{platform::P256SigningKey::generate()};
};

std::optional<QString> audienceOf(const char *api, std::optional<QString> audience, bool allowsInsecure = false) {
    platform::testing::RecordingHttpClient transport;
    try {
        return EnrollmentClient(api, api, transport, audience, allowsInsecure).enrollmentAudience();
    } catch (const EnrollmentError &error) {
        EXPECT_EQ(error.kind(), EnrollmentError::Kind::invalidURL);
        return std::nullopt;
    }
}

TEST(EnrollmentClientConstructionTest, DefaultsAndChecksTheAudience) {
    const struct {
        const char *api;
        std::optional<QString> audience;
        std::optional<QString> expected;
    } cases[] = {
        {"https://api.example.com", std::nullopt, "https://api.example.com/enroll"},
        {"https://api.example.com/", std::nullopt, "https://api.example.com/enroll"},
        {"https://api.example.com:8443", std::nullopt, "https://api.example.com:8443/enroll"},
        {"https://Api.Example.com", std::nullopt, "https://Api.Example.com/enroll"},
        {"https://api.example.com", "https://audience.example.com/enroll", "https://audience.example.com/enroll"},
        {"https://api.example.com", "http://audience.example.com/enroll", "http://audience.example.com/enroll"},
        {"https://api.example.com", "https://audience.example.com/enroll/", std::nullopt},
        {"https://api.example.com", "https://audience.example.com/enroll/more", std::nullopt},
        {"https://api.example.com", "https://audience.example.com/v1/enroll", std::nullopt},
        {"https://api.example.com", "https://audience.example.com/enroll?x=1", std::nullopt},
        {"https://api.example.com", "https://audience.example.com/enroll#x", std::nullopt},
        {"https://api.example.com", "https://user@audience.example.com/enroll", std::nullopt},
        {"https://api.example.com", "https://:pw@audience.example.com/enroll", std::nullopt},
        {"https://api.example.com", "ftp://audience.example.com/enroll", std::nullopt},
        {"https://api.example.com", " https://audience.example.com/enroll", std::nullopt},
        {"https://api.example.com", "", std::nullopt},
        {"https://api.example.com/v1", std::nullopt, std::nullopt},
        {"http://localhost:8080", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(audienceOf(c.api, c.audience), c.expected) << c.api << " " << c.audience.value_or("(none)").toStdString();
    }
    EXPECT_EQ(audienceOf("http://localhost:8080", std::nullopt, true), "http://localhost:8080/enroll");

    platform::testing::RecordingHttpClient transport;
    EXPECT_THROW(EnrollmentClient("https://idp.example.com?", kAPI, transport, std::nullopt, false), EnrollmentError);
}

TEST_F(EnrollmentClientTest, AppleChallengeSendsABarePostAndHashesTheNonce) {
    transport.scriptResponse(200, challengeBody(kAudience, 1700000000, 1700000300));
    auto enrollment = client();
    const AppleEnrollmentPreparation preparation = awaitBlocking(enrollment.appleChallenge());
    EXPECT_EQ(preparation.challenge, challenge());
    EXPECT_EQ(preparation.requestNonce, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    ASSERT_EQ(transport.requests().size(), 1u);
    const platform::HttpRequest &sent = transport.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, QUrl("https://api.example.com/enrollment/challenge"));
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_TRUE(sent.headers.isEmpty()) << "no Content-Type without a body";
    EXPECT_EQ(sent.timeout, std::chrono::seconds(15));
}

TEST_F(EnrollmentClientTest, EnrollmentChallengesMustNameTheAudienceAndLiveUpTo900Seconds) {
    const ChallengeCase cases[] = {
        {"900 seconds", kAudience, 1700000000, 1700000900, true},
        {"1 second", kAudience, 1700000000, 1700000001, true},
        {"issued long ago", kAudience, 0, 300, true},
        {"issued far ahead", kAudience, 4000000000, 4000000300, true},
        {"901 seconds", kAudience, 1700000000, 1700000901, false},
        {"0 seconds", kAudience, 1700000000, 1700000000, false},
        {"-1 seconds", kAudience, 1700000000, 1699999999, false},
        {"overflowing difference", kAudience, kMin, kMax, false},
        {"overflowing the other way", kAudience, kMax, kMin, false},
        {"trailing slash", "https://api.example.com/enroll/", 1700000000, 1700000300, false},
        {"other case", "https://API.example.com/enroll", 1700000000, 1700000300, false},
        {"renewal audience", kRenewalAudience, 1700000000, 1700000060, false},
    };
    for (const auto &c : cases) {
        platform::testing::RecordingHttpClient cased;
        cased.scriptResponse(200, challengeBody(c.audience, c.issuedAt, c.expiresAt));
        EnrollmentClient enrollment(kAPI, kAPI, cased, std::nullopt, false);
        if (c.accepted) {
            EXPECT_NO_THROW(awaitBlocking(enrollment.appleChallenge())) << c.name;
        } else {
            EXPECT_EQ(enrollmentErrorOf(enrollment.appleChallenge()).kind(), EnrollmentError::Kind::invalidResponse) << c.name;
        }
        EXPECT_EQ(cased.requests().size(), 1u) << c.name;
    }
}

TEST_F(EnrollmentClientTest, CallersChallengeIsCheckedBeforeAnythingIsSent) {
    auto enrollment = client();
    for (const EnrollmentChallenge &bad : {challenge(1700000000, 1700000901), challenge(kMin, kMax),
                                           EnrollmentChallenge{"abc", "https://api.example.com/enroll/", 1, 2}}) {
        EXPECT_EQ(enrollmentErrorOf(enrollment.completeAppleEnrollment(bad, platform::SecretText("id"),
                                                                       platform::SecretText("code"), identity))
                      .kind(),
                  EnrollmentError::Kind::invalidResponse);
    }
    EXPECT_TRUE(transport.requests().empty());
}

TEST_F(EnrollmentClientTest, EmptyIdentityTokenOrCodeSendsNothing) {
    auto enrollment = client();
    for (const auto &[token, code] : {std::pair{"", "code"}, std::pair{"token", ""}}) {
        EXPECT_EQ(enrollmentErrorOf(enrollment.completeAppleEnrollment(challenge(), platform::SecretText(token),
                                                                       platform::SecretText(code), identity, std::nullopt))
                      .kind(),
                  EnrollmentError::Kind::invalidResponse);
    }
    EXPECT_TRUE(transport.requests().empty());
}

TEST_F(EnrollmentClientTest, AppleEnrollmentPostsTheProofAndCodeAndChecksTheDevice) {
    transport.scriptResponse(201, sessionBody(identity.deviceID()));
    auto enrollment = client();
    const APISession session = awaitBlocking(enrollment.completeAppleEnrollment(
        challenge(), platform::SecretText("apple.id.token"), platform::SecretText("auth-code"), identity,
        EnrollmentReuseIntent{"user-7"}));
    EXPECT_EQ(session, (APISession{platform::SecretText("at-secret-token"), 3600, "user-7", identity.deviceID()}));

    ASSERT_EQ(transport.requests().size(), 1u);
    const platform::HttpRequest &sent = transport.requests()[0];
    EXPECT_EQ(sent.url, QUrl("https://api.example.com/enroll"));
    ASSERT_EQ(sent.headers.size(), 1);
    EXPECT_EQ(sent.headers[0].name, "Content-Type");
    EXPECT_EQ(sent.headers[0].value, "application/json");
    EXPECT_EQ(bodyKeys(sent), (std::vector<std::string>{"authorization_code", "proof"}));
    const std::string bodyText = sent.body.toStdString();
    const auto body = document::readJSON(bodyText);
    const auto &object = *body->root.as<document::JSONObject>();
    EXPECT_EQ(*object.find("authorization_code")->as<std::string_view>(), "auth-code");
    const auto proof = testing::verifyDeviceProof(std::string(*object.find("proof")->as<std::string_view>()));
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->type, "device-enrollment-reuse+jwt");
    EXPECT_EQ(QString::fromStdString(proof->deviceID), identity.deviceID());
}

TEST_F(EnrollmentClientTest, AnswersThatAreNoSessionOfThisDeviceAreInvalid) {
    const struct {
        const char *name;
        int status;
        QByteArray body;
    } cases[] = {
        {"another device", 200, sessionBody("another-device")},
        {"empty 204", 204, ""},
        {"empty 200", 200, ""},
        {"not an object", 200, "[]"},
        {"token is a number", 200, R"({"access_token":1,"expires_in":1,"user_id":"u","device_id":"d"})"},
        {"lifetime is fractional", 200, R"({"access_token":"a","expires_in":1.5,"user_id":"u","device_id":"d"})"},
        {"lifetime beyond 64 bits", 200,
         R"({"access_token":"a","expires_in":9223372036854775808,"user_id":"u","device_id":"d"})"},
        {"user missing", 200, R"({"access_token":"a","expires_in":1,"device_id":"d"})"},
    };
    for (const auto &c : cases) {
        platform::testing::RecordingHttpClient cased;
        cased.scriptResponse(c.status, c.body);
        EnrollmentClient enrollment(kAPI, kAPI, cased, std::nullopt, false);
        EXPECT_EQ(enrollmentErrorOf(enrollment.completeAppleEnrollment(challenge(), platform::SecretText("t"),
                                                                       platform::SecretText("c"), identity))
                      .kind(),
                  EnrollmentError::Kind::invalidResponse)
            << c.name;
    }
}

TEST_F(EnrollmentClientTest, RefusalsAreMappedAndTransportFailuresPassUnchanged) {
    transport.scriptResponse(302, "");
    transport.scriptResponse(409, R"({"detail":{"code":"device_bound_to_other_user"}})");
    transport.scriptResponse(503, "<html>down</html>");
    transport.scriptFailure(platform::HttpError(platform::HttpError::Kind::timedOut));
    auto enrollment = client();
    EXPECT_EQ(enrollmentErrorOf(enrollment.appleChallenge()).serverError(), EnrollmentServerError::httpStatus(302));
    EXPECT_EQ(enrollmentErrorOf(enrollment.completeAppleEnrollment(challenge(), platform::SecretText("t"),
                                                                   platform::SecretText("c"), identity))
                  .serverError(),
              EnrollmentServerError(EnrollmentServerError::Kind::deviceBoundToOtherUser));
    EXPECT_EQ(enrollmentErrorOf(enrollment.renew(identity)).serverError(), EnrollmentServerError::unavailable(503));
    try {
        awaitBlocking(enrollment.counter(platform::SecretText("at")));
        ADD_FAILURE() << "no error";
    } catch (const platform::HttpError &error) {
        EXPECT_EQ(error.kind(), platform::HttpError::Kind::timedOut);
    }

    platform::CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(awaitBlocking(enrollment.appleChallenge(cancelled.token())), platform::CancelledError);
    EXPECT_EQ(transport.requests().size(), 4u);
}

TEST_F(EnrollmentClientTest, RenewalChallengesMustNameTheRenewalAudienceAndLiveUpTo120Seconds) {
    const ChallengeCase cases[] = {
        {"120 seconds", kRenewalAudience, 1700000000, 1700000120, true},
        {"issued long ago", kRenewalAudience, 10, 70, true},
        {"121 seconds", kRenewalAudience, 1700000000, 1700000121, false},
        {"0 seconds", kRenewalAudience, 1700000000, 1700000000, false},
        {"overflowing difference", kRenewalAudience, kMin, kMax, false},
        {"the enrollment audience", kAudience, 1700000000, 1700000060, false},
        {"trailing slash", "https://api.example.com/session/renew/", 1700000000, 1700000060, false},
    };
    for (const auto &c : cases) {
        platform::testing::RecordingHttpClient cased;
        cased.scriptResponse(200, challengeBody(c.audience, c.issuedAt, c.expiresAt));
        cased.scriptResponse(200, sessionBody(identity.deviceID()));
        EnrollmentClient enrollment(kAPI, kAPI, cased, std::nullopt, false);
        if (c.accepted) {
            EXPECT_EQ(awaitBlocking(enrollment.renew(identity)).deviceID, identity.deviceID()) << c.name;
            ASSERT_EQ(cased.requests().size(), 2u) << c.name;
            EXPECT_EQ(cased.requests()[1].url, QUrl("https://api.example.com/session/renew"));
            EXPECT_EQ(bodyKeys(cased.requests()[1]), std::vector<std::string>{"proof"});
        } else {
            EXPECT_EQ(enrollmentErrorOf(enrollment.renew(identity)).kind(), EnrollmentError::Kind::invalidResponse) << c.name;
            EXPECT_EQ(cased.requests().size(), 1u) << c.name << ": no renewal request after a refused challenge";
        }
    }
}

TEST_F(EnrollmentClientTest, RenewalRefusalsAndOtherDevices) {
    transport.scriptResponse(401, R"({"detail":"device_unknown"})");
    transport.scriptResponse(200, challengeBody(kRenewalAudience, 1, 61));
    transport.scriptResponse(200, sessionBody("another-device"));
    auto enrollment = client();
    EXPECT_EQ(enrollmentErrorOf(enrollment.renew(identity)).serverError(),
              EnrollmentServerError(EnrollmentServerError::Kind::deviceUnknown));
    EXPECT_EQ(transport.requests().size(), 1u) << "a refused session challenge ends the renewal";
    EXPECT_EQ(enrollmentErrorOf(enrollment.renew(identity)).kind(), EnrollmentError::Kind::invalidResponse);
}

TEST_F(EnrollmentClientTest, RenewalAudienceKeepsTheConfiguredPort) {
    transport.scriptResponse(200, challengeBody("https://api.example.com:8443/session/renew", 1, 61));
    transport.scriptResponse(200, sessionBody(identity.deviceID()));
    EnrollmentClient enrollment(kAPI, kAPI, transport, "https://api.example.com:8443/enroll", false);
    EXPECT_NO_THROW(awaitBlocking(enrollment.renew(identity)));
}

TEST_F(EnrollmentClientTest, LoginFetchesAnIdentityTokenThenEnrollsWithProofOnly) {
    transport.scriptResponse(200, R"({"access_token":"idp-token"})");
    transport.scriptResponse(200, challengeBody(kAudience, 1, 301));
    transport.scriptResponse(200, sessionBody(identity.deviceID()));
    EnrollmentClient enrollment("https://idp.example.com/", kAPI, transport, std::nullopt, false);
    awaitBlocking(enrollment.login("ada", identity));
    ASSERT_EQ(transport.requests().size(), 3u);
    EXPECT_EQ(transport.requests()[0].url, QUrl("https://idp.example.com/token"));
    EXPECT_EQ(transport.requests()[0].body, R"({"username":"ada"})");
    EXPECT_EQ(bodyKeys(transport.requests()[2]), std::vector<std::string>{"proof"});
}

TEST_F(EnrollmentClientTest, EnrollWithATokenSendsChallengeThenProof) {
    transport.scriptResponse(200, challengeBody(kAudience, 1, 301));
    transport.scriptResponse(200, sessionBody(identity.deviceID()));
    auto enrollment = client();
    awaitBlocking(enrollment.enroll(platform::SecretText("idp-token"), identity));
    ASSERT_EQ(transport.requests().size(), 2u);
    EXPECT_EQ(transport.requests()[0].url, QUrl("https://api.example.com/enrollment/challenge"));
    EXPECT_EQ(bodyKeys(transport.requests()[1]), std::vector<std::string>{"proof"});
}

TEST_F(EnrollmentClientTest, CounterCallsSendTheBearerTokenUntrimmedAndRedacted) {
    transport.scriptResponse(200, R"({"user_id":"user-7","value":41})");
    transport.scriptResponse(200, R"({"user_id":"user-7","value":42})");
    auto enrollment = client();
    EXPECT_EQ(awaitBlocking(enrollment.counter(platform::SecretText(" at-token "))), (UserCounter{"user-7", 41}));
    EXPECT_EQ(awaitBlocking(enrollment.increment(platform::SecretText("at-token"))), (UserCounter{"user-7", 42}));
    ASSERT_EQ(transport.requests().size(), 2u);
    EXPECT_EQ(transport.requests()[0].method, "GET");
    EXPECT_EQ(transport.requests()[0].url, QUrl("https://api.example.com/counter"));
    EXPECT_EQ(transport.requests()[1].method, "POST");
    EXPECT_EQ(transport.requests()[1].url, QUrl("https://api.example.com/counter/increment"));
    ASSERT_EQ(transport.requests()[0].headers.size(), 1);
    EXPECT_EQ(transport.requests()[0].headers[0].value, "Bearer  at-token ");

    QString log;
    QDebug(&log) << transport.requests()[0] << transport.requests()[1];
    EXPECT_TRUE(log.contains("(redacted)"));
    EXPECT_FALSE(log.contains("at-token"));
}

TEST(APISessionTest, PrintsRedactedAndRoundTripsItsSnakeCaseRecord) {
    const APISession session{platform::SecretText("at-secret"), 3600, "user/7", "device-1"};
    QString log;
    QDebug(&log) << session;
    EXPECT_TRUE(log.contains("(redacted)"));
    EXPECT_FALSE(log.contains("at-secret"));

    document::JSONWriter writer;
    session.writeJSON(writer);
    EXPECT_EQ(writer.text(), R"({"access_token":"at-secret","device_id":"device-1","expires_in":3600,"user_id":"user/7"})");
    const auto read = document::readJSON(writer.text());
    ASSERT_TRUE(read);
    EXPECT_EQ(APISession::fromJSON(read->root), session);
}

} // namespace
} // namespace pallimer
