// The account client against scripted answers: construction, request shapes, the response check,
// the status table of every call, profile decoding, and the MCP token calls' refusals.
#include <functional>

#include <gtest/gtest.h>

#include "app/account_client/account_client.h"
#include "app/account_client/account_client_error.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/recording_http_client.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using platform::testing::RecordingHttpClient;
using RDP = RegisteredDevicePlatform;

constexpr const char *kOrigin = "https://api.example.com";
// The request test searches printed requests for this text, so it must not occur in them for
// another reason.
const platform::SecretText kToken("at-secret");
// A UUID in the 36-character hyphenated form that revokeMCPToken accepts. It also serves as the id
// in receiptBody.
constexpr const char *kTokenID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The prefix "plmcp_" and 43 more characters, 49 in all. They include "-" and "_", so the two
// special letters of base64url are covered by the accepted case.
constexpr const char *kMCPToken = "plmcp_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";

// A body that decodes, used wherever a test needs the profile call to succeed and something other
// than the body decides the outcome.
constexpr const char *kProfileBody =
    R"({"user_id":"u1","identities":["apple:u1"],"devices":[{"device_id":"d1","caller":true}],)"
    R"("features":{"experimental_mcp":"available"},"platforms":["mac"],"platforms_complete":true})";

// revokedAt is inserted as raw JSON, so a caller passes null, a number, or a string with its own
// quotes. The token is put between quotes here.
std::string receiptBody(const std::string &token, const std::string &revokedAt = "null") {
    return R"({"id":")" + std::string(kTokenID) +
           R"(","client_name":"cli","issued_at":"2026-01-01T00:00:00Z","expires_at":"2026-01-31T00:00:00Z",)"
           R"("revoked_at":)" + revokedAt + R"(,"token":")" + token + R"("})";
}

// How a call ended: "ok" or its result, the error's message, or the transport error's type.
template <typename Run>
std::string outcomeOf(Run run) {
    // Turning every ending into text lets one table compare results, client errors and transport
    // errors alike. An exception of another type is not caught here and fails the test.
    try {
        return run();
    } catch (const AccountClientError &error) {
        return error.errorDescription().toStdString();
    } catch (const platform::HttpError &) {
        return "HttpError";
    } catch (const platform::CancelledError &) {
        return "CancelledError";
    }
}

// One client call in a form the table tests can loop over. run returns the text that outcomeOf
// passes on, and successBody is what the service would send when the call succeeds, empty for
// calls that need no body.
struct Call {
    const char *name;
    std::function<std::string(AccountClient &, platform::CancellationToken)> run;
    QByteArray successBody;
};

// The order is part of the contract: the outcome table and the request shapes are matched to it by
// index, and other tests pick the profile call as 0, mcpTokens as 4 and createMCPToken as 5. A new
// call belongs at the end, with a row in both tables.
const std::vector<Call> &calls() {
    static const std::vector<Call> all = {
        {"profile", [](AccountClient &c, platform::CancellationToken t) {
             awaitBlocking(c.profile(kToken, t));
             return std::string("ok");
         }, kProfileBody},
        {"deleteAccount", [](AccountClient &c, platform::CancellationToken t) {
             // Deletion has two good endings, so its result is returned as text instead of "ok";
             // the outcome table expects "accepted" for 202 and "completed" for 204.
             return std::string(awaitBlocking(c.deleteAccount(kToken, t)) == AccountDeletionResult::accepted
                                    ? "accepted" : "completed");
         }, {}},
        {"registerCurrentDevicePlatform", [](AccountClient &c, platform::CancellationToken t) {
             awaitBlocking(c.registerCurrentDevicePlatform(kToken, RDP::mac, t));
             return std::string("ok");
         }, {}},
        {"unbindCurrentDevice", [](AccountClient &c, platform::CancellationToken t) {
             awaitBlocking(c.unbindCurrentDevice(kToken, t));
             return std::string("ok");
         }, {}},
        {"mcpTokens", [](AccountClient &c, platform::CancellationToken t) {
             awaitBlocking(c.mcpTokens(kToken, t));
             return std::string("ok");
         }, R"({"tokens":[]})"},
        {"createMCPToken", [](AccountClient &c, platform::CancellationToken t) {
             awaitBlocking(c.createMCPToken(kToken, "cli", 30, t));
             return std::string("ok");
         }, QByteArray::fromStdString(receiptBody(kMCPToken))},
        {"revokeMCPToken", [](AccountClient &c, platform::CancellationToken t) {
             awaitBlocking(c.revokeMCPToken(kToken, kTokenID, t));
             return std::string("ok");
         }, {}},
    };
    return all;
}

// The messages are spelled out in full, so a change of wording in the client shows up as a failure
// here.
constexpr const char *kUnauthorized = "The account session is invalid or expired.";
constexpr const char *kUnavailable = "The account service is temporarily unavailable.";
constexpr const char *kOutcomeUnknown =
    "The deletion response was lost or the account is already inaccessible; sign out locally.";
constexpr const char *kDeletionUnavailable = "Account deletion could not be accepted; retry later.";
constexpr const char *kInvalidResponse = "The account API returned an invalid response.";

// The message expected for a status that a call's table gives no meaning of its own.
std::string http(int status) { return "The account API returned HTTP " + std::to_string(status) + "."; }

class AccountClientTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so transport and client already exist when this
    // is called.
    void SetUp() override { platform::testing::coreApplication(); }

    // Declared before client because members are initialized in declaration order and client's
    // initializer uses it.
    RecordingHttpClient transport;
    // The last argument is the flag that admits some plain http origins; the construction test
    // tries both values.
    AccountClient client{kOrigin, transport, false};
};

// Each row belongs to the call at the same index in calls(), each column to one outcome. For
// deleteAccount, row 1, column 7 is status 500 and expects the general unavailable message, while
// column 8 is 503 and expects the deletion's own. The platform registration, row 2, reports both
// as plain HTTP statuses.
TEST_F(AccountClientTest, EveryCallJudgesEveryOutcomeByItsOwnTable) {
    // Outcomes: 200, 201, 202, 204, 302, 401, 404, 500, 503, 599, no answer, cancelled.
    const std::vector<std::string> expected[] = {
        {"ok", http(201), http(202), http(204), http(302), kUnauthorized, http(404), kUnavailable, kUnavailable,
         kUnavailable, "HttpError", "CancelledError"},
        {http(200), http(201), "accepted", "completed", http(302), kOutcomeUnknown, http(404), kUnavailable,
         kDeletionUnavailable, kUnavailable, kOutcomeUnknown, kOutcomeUnknown},
        {http(200), http(201), http(202), "ok", http(302), kUnauthorized, http(404), http(500), http(503), http(599),
         "HttpError", "CancelledError"},
        {http(200), http(201), http(202), "ok", http(302), kUnauthorized, http(404), kUnavailable, kUnavailable,
         kUnavailable, "HttpError", "CancelledError"},
        {"ok", http(201), http(202), http(204), http(302), kUnauthorized, http(404), kUnavailable, kUnavailable,
         kUnavailable, "HttpError", "CancelledError"},
        {http(200), "ok", http(202), http(204), http(302), kUnauthorized, http(404), kUnavailable, kUnavailable,
         kUnavailable, "HttpError", "CancelledError"},
        {http(200), http(201), http(202), "ok", http(302), kUnauthorized, http(404), kUnavailable, kUnavailable,
         kUnavailable, "HttpError", "CancelledError"},
    };
    // These fill columns 0 to 9. Column 10 is the transport failure and column 11 the cancelled
    // token, so a status added here needs a new column in the same place in every row.
    const int statuses[] = {200, 201, 202, 204, 302, 401, 404, 500, 503, 599};
    // Stops before the loop if a call has no row, since the loop indexes expected by the call's
    // position.
    ASSERT_EQ(std::size(expected), calls().size());
    for (std::size_t c = 0; c < calls().size(); ++c) {
        const Call &call = calls()[c];
        for (std::size_t o = 0; o < expected[c].size(); ++o) {
            // A fresh transport and client for each cell, so that the request count below belongs
            // to this outcome alone.
            RecordingHttpClient scripted;
            AccountClient subject(kOrigin, scripted, false);
            platform::CancellationSource cancelled;
            if (o < std::size(statuses)) {
                platform::HttpResponse answer;
                answer.status = statuses[o];
                // The call's good body goes with every status, so a refusal of, say, 201 for the
                // profile comes from the status and not from a body that does not decode.
                answer.body = call.successBody;
                // Matters for the 302 column: the outcome must be the plain HTTP 302 error, and
                // the count of one request shows that the client does not go on to the other host.
                answer.headers.append(std::pair<QByteArray, QByteArray>("Location", "https://elsewhere.example.com/"));
                scripted.scriptResponse(answer);
            } else if (o == std::size(statuses)) {
                // A timeout stands for no answer at all. Deletion reports it as an unknown
                // outcome, because the service may have acted on the request; the other calls let
                // the HttpError through.
                scripted.scriptFailure(platform::HttpError(platform::HttpError::Kind::timedOut));
            } else {
                // Cancelled before the call starts, so no answer is scripted. Deletion still
                // expects its unknown outcome here, although nothing is sent.
                cancelled.cancel();
            }
            EXPECT_EQ(outcomeOf([&] { return call.run(subject, cancelled.token()); }), expected[c][o])
                << call.name << " outcome " << o;
            const std::size_t sent = o == expected[c].size() - 1 ? 0 : 1;  // a cancelled token sends nothing
            EXPECT_EQ(scripted.requests().size(), sent) << call.name << " outcome " << o;
        }
    }
}

// Pins what each call puts on the wire, whatever the answer. The shapes stand in the order of
// calls().
TEST_F(AccountClientTest, RequestsCarryTheCallsMethodPathTimeOutHeadersAndBody) {
    struct Shape {
        const char *method;
        const char *url;
        int timeoutMs;
        bool noStore;
        const char *contentType;
        const char *body;
    };
    // The loop runs to calls().size(), so each call needs its row here. A null content type means
    // that the header must be absent, not empty. The platform registration has the one shorter
    // time-out, 3000 ms against 15000.
    const Shape shapes[] = {
        {"GET", "https://api.example.com/v1/account", 15000, true, nullptr, ""},
        {"DELETE", "https://api.example.com/v1/account", 15000, false, nullptr, ""},
        {"PUT", "https://api.example.com/v1/devices/current/platform", 3000, true, "application/json",
         R"({"platform":"mac"})"},
        {"DELETE", "https://api.example.com/v1/devices/current", 15000, false, nullptr, ""},
        {"GET", "https://api.example.com/v1/account/mcp-tokens", 15000, true, nullptr, ""},
        {"POST", "https://api.example.com/v1/account/mcp-tokens", 15000, true, "application/json",
         R"({"client_name":"cli","expires_in_days":30})"},
        {"DELETE", "https://api.example.com/v1/account/mcp-tokens/0f8fad5b-d9cb-469f-a165-70867728950e", 15000, true,
         nullptr, ""},
    };
    for (std::size_t c = 0; c < calls().size(); ++c) {
        RecordingHttpClient scripted;
        AccountClient subject(kOrigin, scripted, false);
        // Any answer would do, as only the request is looked at. A 500 makes each call end in an
        // error that outcomeOf turns into text, which is then dropped.
        scripted.scriptResponse(500);
        outcomeOf([&] { return calls()[c].run(subject, {}); });
        // An ASSERT, because the next line reads the first request.
        ASSERT_EQ(scripted.requests().size(), 1u);
        const platform::HttpRequest &sent = scripted.requests()[0];
        const Shape &shape = shapes[c];
        SCOPED_TRACE(calls()[c].name);
        EXPECT_EQ(sent.method, shape.method);
        EXPECT_EQ(sent.url.toString(), shape.url);
        EXPECT_EQ(sent.timeout.count(), shape.timeoutMs);
        EXPECT_EQ(sent.body, shape.body);
        QList<QByteArray> names;
        for (const platform::HttpHeader &header : sent.headers) names.append(header.name);
        // Built in alphabetical order, so it can be compared with the sorted names directly. The
        // comparison is exact: an additional header fails the test, but the order in which the
        // client adds them does not matter.
        QList<QByteArray> expectedNames = {"Authorization"};
        if (shape.noStore) expectedNames.append("Cache-Control");
        if (shape.contentType) expectedNames.append("Content-Type");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expectedNames);
        for (const platform::HttpHeader &header : sent.headers) {
            if (header.name == "Authorization") {
                EXPECT_EQ(header.value, "Bearer at-secret");
                // The value alone is not enough: the header must also be marked secret, and the
                // printing check below looks for the redaction.
                EXPECT_TRUE(header.secret);
            }
            if (header.name == "Cache-Control") EXPECT_EQ(header.value, "no-store");
            if (header.name == "Content-Type") EXPECT_EQ(header.value, shape.contentType);
        }
        // A request that reaches a log through QDebug must show the redaction mark and not the
        // token.
        QString printed;
        QDebug(&printed) << sent;
        EXPECT_TRUE(printed.contains("(redacted)")) << printed.toStdString();
        EXPECT_FALSE(printed.contains("at-secret")) << printed.toStdString();
    }
}

// Tries each origin with the flag off and on. An accepted origin is one whose constructor does not
// throw.
TEST_F(AccountClientTest, ConstructionAcceptsOnlyOriginsThePolicyAccepts) {
    struct OriginCase {
        const char *origin;
        bool withFlagOff;
        bool withFlagOn;
    };
    const OriginCase cases[] = {
        {"https://api.example.com", true, true},
        {"https://api.example.com/", true, true},
        {"HTTPS://API.Example.COM:8443", true, true},
        {"https://api.example.com/v1", false, false},
        {"https://api.example.com/v1/", false, false},
        {"https://api.example.com?", false, false},
        {"https://api.example.com?x=1", false, false},
        {"https://api.example.com#", false, false},
        {"https://user@api.example.com", false, false},
        {"https://user:pw@api.example.com", false, false},
        {"ftp://api.example.com", false, false},
        {"api.example.com", false, false},
        {"", false, false},
        {"http://localhost:8080", false, true},
        {"http://127.0.0.1", false, true},
        {"http://[::1]:9", false, true},
        {"http://devbox.internal", false, true},
        {"http://127.1", false, false},
        {"http://0.0.0.0", false, false},
        {"http://api.example.com", false, false},
    };
    for (const OriginCase &c : cases) {
        for (bool flag : {false, true}) {
            // Stays true unless the constructor throws, so a missing refusal shows up as a
            // mismatch with the table.
            bool built = true;
            try {
                AccountClient(c.origin, transport, flag);
            } catch (const AccountClientError &error) {
                // The refusal must be this one error; an exception of another type would leave the
                // loop and fail the test.
                EXPECT_EQ(error, AccountClientError::invalidOrigin());
                EXPECT_EQ(error.errorDescription(), "The account API origin is invalid or insecure.");
                built = false;
            }
            EXPECT_EQ(built, flag ? c.withFlagOn : c.withFlagOff) << c.origin << " flag " << flag;
        }
    }
    // Judging an origin must not touch the network, whether it is accepted or refused.
    EXPECT_TRUE(transport.requests().empty());
}

TEST_F(AccountClientTest, EndpointIgnoresTheOriginsSlashAndEmptyPathPieces) {
    for (const char *origin : {"https://api.example.com", "https://api.example.com/"}) {
        const AccountClient subject(origin, transport, false);
        // Four spellings of one path. Empty pieces between slashes are dropped, so "//v1//account"
        // comes down to "v1" and "account", and a closing slash does not survive either.
        for (const char *path : {"v1/account", "/v1/account", "v1/account/", "//v1//account"}) {
            EXPECT_EQ(subject.endpoint(path), QUrl("https://api.example.com/v1/account")) << origin << " " << path;
        }
    }
    // A port in the origin must be kept in the endpoint.
    EXPECT_EQ(AccountClient("https://api.example.com:8443/", transport, false).endpoint("v1/devices/current"),
              QUrl("https://api.example.com:8443/v1/devices/current"));
    EXPECT_EQ(AccountClient("https://api.example.com", transport, false).accountOrigin(), "https://api.example.com");
}

// A good status and body are not enough: the answer's URL has to match the one that was asked for,
// otherwise the call fails as an invalid response.
TEST_F(AccountClientTest, AnswersFromElsewhereAreInvalidResponses) {
    struct ResponseCase {
        const char *origin;
        const char *responseURL;
        bool passes;
    };
    // Letter case in the scheme and host is ignored, and "%61" counts as "a". The rest is compared
    // strictly: the path's letter case, a closing slash and an empty query each make a difference.
    // A written default port does not equal an absent one, in either direction.
    const ResponseCase cases[] = {
        {"https://api.example.com", "https://api.example.com/v1/account", true},
        {"https://api.example.com", "https://API.Example.COM/v1/account", true},
        {"https://API.EXAMPLE.com", "https://api.example.com/v1/account", true},
        {"HTTPS://api.example.com", "https://api.example.com/v1/account", true},
        {"https://api.example.com", "https://api.example.com/v1/%61ccount", true},
        {"https://api.example.com:8443", "https://api.example.com:8443/v1/account", true},
        {"https://api.example.com", "https://other.example.com/v1/account", false},
        {"https://api.example.com", "https://api.example.com:8443/v1/account", false},
        {"https://api.example.com", "https://api.example.com:443/v1/account", false},
        {"https://api.example.com:443", "https://api.example.com/v1/account", false},
        {"https://api.example.com:8443", "https://api.example.com:9443/v1/account", false},
        {"https://api.example.com", "http://api.example.com/v1/account", false},
        {"https://api.example.com", "https://api.example.com/V1/Account", false},
        {"https://api.example.com", "https://api.example.com/v1/account/", false},
        {"https://api.example.com", "https://api.example.com/v1/account?x=1", false},
        {"https://api.example.com", "https://api.example.com/v1/account?", false},
        {"https://api.example.com", "https://api.example.com/v1/account#f", false},
        {"https://api.example.com", "https://user@api.example.com/v1/account", false},
        {"https://api.example.com", "https://:pw@api.example.com/v1/account", false},
        {"https://api.example.com", "/v1/account", false},
    };
    for (const ResponseCase &c : cases) {
        RecordingHttpClient scripted;
        AccountClient subject(c.origin, scripted, false);
        platform::HttpResponse answer;
        // Status and body are those of a successful profile call, so the URL alone decides each
        // row.
        answer.status = 200;
        answer.body = kProfileBody;
        answer.url = QUrl(c.responseURL);
        scripted.scriptResponse(answer);
        EXPECT_EQ(outcomeOf([&] { return calls()[0].run(subject, {}); }), c.passes ? "ok" : kInvalidResponse)
            << c.origin << " answered from " << c.responseURL;
    }
}

// What one profile body should decode to. When decodes is false, the expectations after it are not
// looked at.
struct ProfileCase {
    const char *name;
    const char *body;
    bool decodes;
    std::set<RDP> platforms;
    bool complete;
    bool mcp;
};

// A wrong or missing user_id, identities, devices or features refuses the whole profile. Trouble
// in the platform members merely lowers what is claimed: fewer platforms, or a list that is not
// complete.
TEST(AccountProfileTest, DecodesRequiredMembersStrictlyAndTheRestLeniently) {
    // This text and base are left without a closing brace, so each body can append its own
    // members. with() adds a good features member, the rest and the brace; a body made as base +
    // "}" therefore has no features at all.
    const std::string devices = R"("devices":[{"device_id":"d1","caller":true},{"device_id":"d2","caller":false}])";
    const std::string base = R"({"user_id":"u1","identities":["a","b"],)" + devices;
    const std::string features = R"(,"features":{"experimental_mcp":"available"})";
    auto with = [&](const std::string &rest) { return base + features + rest + "}"; };
    const std::string bodies[] = {
        with(R"(,"platforms":["mac","ios"],"platforms_complete":true)"),
        with(R"(,"platforms":["mac","mac"],"platforms_complete":true)"),
        with(R"(,"platforms":["mac","linux"],"platforms_complete":true)"),
        with(R"(,"platforms":["mac",3],"platforms_complete":true)"),
        with(R"(,"platforms":3,"platforms_complete":true)"),
        with(R"(,"platforms":null,"platforms_complete":true)"),
        with(R"(,"platforms":[],"platforms_complete":true)"),
        with(R"(,"platforms":["MAC"],"platforms_complete":true)"),
        with(R"(,"platforms":["ios"],"platforms_complete":"true")"),
        with(R"(,"platforms":["ios"])"),
        R"({"user_id":"u1","identities":[],"devices":[],"features":{},"platforms":["mac"],"platforms_complete":true})",
        base + R"(,"features":{"experimental_mcp":"Available"}})",
        base + R"(,"features":{"experimental_mcp":true}})",
        base + R"(,"features":{},"extra":1})",
        base + "}",
        R"({"identities":[],"devices":[],"features":{}})",
        R"({"user_id":"u1","devices":[],"features":{}})",
        R"({"user_id":"u1","identities":[],"features":{}})",
        R"({"user_id":"u1","identities":[3],"devices":[],"features":{}})",
        R"({"user_id":"u1","identities":[],"devices":[{"device_id":"d1"}],"features":{}})",
        R"({"user_id":"u1","identities":[],"devices":[{"caller":true}],"features":{}})",
        R"({"user_id":"u1","identities":[],"devices":[{"device_id":"d1","caller":1}],"features":{}})",
        R"({"user_id":7,"identities":[],"devices":[],"features":{}})",
        R"({"user_id":"u1","identities":[],"devices":[],"features":[]})",
        "not json",
        "[]",
    };
    // Row i judges bodies[i], so both lists must change together. A repeated "mac" collapses and
    // stays complete, while "linux" is dropped and makes the list incomplete. One non-string
    // empties the whole set. An empty platform list or an empty device list is never complete,
    // even when the body says true.
    const ProfileCase cases[] = {
        {"both platforms", "", true, {RDP::mac, RDP::ios}, true, true},
        {"a repeat collapses", "", true, {RDP::mac}, true, true},
        {"an unknown name", "", true, {RDP::mac}, false, true},
        {"a non-string", "", true, {}, false, true},
        {"not an array", "", true, {}, false, true},
        {"null", "", true, {}, false, true},
        {"empty", "", true, {}, false, true},
        {"letter case counts", "", true, {}, false, true},
        {"complete not a boolean", "", true, {RDP::ios}, false, true},
        {"complete missing", "", true, {RDP::ios}, false, true},
        {"no devices", "", true, {RDP::mac}, false, false},
        {"Available", "", true, {}, false, false},
        {"flag not a string", "", true, {}, false, false},
        {"empty features", "", true, {}, false, false},
        {"no features", "", false, {}, false, false},
        {"no user_id", "", false, {}, false, false},
        {"no identities", "", false, {}, false, false},
        {"no devices", "", false, {}, false, false},
        {"an identity not a string", "", false, {}, false, false},
        {"a device without caller", "", false, {}, false, false},
        {"a device without id", "", false, {}, false, false},
        {"caller not a boolean", "", false, {}, false, false},
        {"user_id not a string", "", false, {}, false, false},
        {"features not an object", "", false, {}, false, false},
        {"not JSON", "", false, {}, false, false},
        {"not an object", "", false, {}, false, false},
    };
    // Catches a body added without its case, or the reverse, before the loop pairs them up by
    // index.
    ASSERT_EQ(std::size(bodies), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ProfileCase &c = cases[i];
        const auto profile = AccountProfile::decode(QByteArray::fromStdString(bodies[i]));
        ASSERT_EQ(profile.has_value(), c.decodes) << c.name;
        // Nothing more to compare for a refused body, and the optional must not be dereferenced.
        if (!profile) continue;
        EXPECT_EQ(profile->platforms, c.platforms) << c.name;
        EXPECT_EQ(profile->platformsComplete, c.complete) << c.name;
        EXPECT_EQ(profile->experimentalMCPAvailable, c.mcp) << c.name;
    }
    // Checks the members the loop passes over, including the order of identities and devices. The
    // value is known to be there, because the ASSERT for row 0 would have ended the test
    // otherwise.
    const auto full = AccountProfile::decode(QByteArray::fromStdString(bodies[0]));
    EXPECT_EQ(full->userID, "u1");
    EXPECT_EQ(full->identities, (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(full->devices, (std::vector<AccountProfile::Device>{{"d1", true}, {"d2", false}}));
}

TEST(RegisteredDevicePlatformTest, MatchesRawValuesExactly) {
    EXPECT_EQ(registeredDevicePlatform("mac"), RDP::mac);
    EXPECT_EQ(registeredDevicePlatform("ios"), RDP::ios);
    // No trimming and no case folding: "mac " and "Mac" are as unknown as "linux".
    for (const char *other : {"Mac", "IOS", "linux", "", "mac "}) EXPECT_FALSE(registeredDevicePlatform(other)) << other;
    EXPECT_EQ(rawValue(RDP::mac), "mac");
    EXPECT_EQ(rawValue(RDP::ios), "ios");
}

TEST_F(AccountClientTest, ProfileBodiesThatDoNotDecodeAreInvalidResponses) {
    // The status is good and the required features member is missing, so the failure comes from
    // decoding.
    transport.scriptResponse(200, R"({"user_id":"u1","identities":[],"devices":[]})");
    EXPECT_EQ(outcomeOf([&] { return calls()[0].run(client, {}); }), kInvalidResponse);
}

// Bad names and day counts must be caught before anything is sent.
TEST_F(AccountClientTest, CreateRefusesBadArgumentsWithoutARequest) {
    // Two scalars but four UTF-16 units, and a single flag on screen. With 78 letters it makes 80
    // scalars and is sent, with 79 it makes 81 and is refused. Counting UTF-16 units would refuse
    // the first, counting visible characters would accept the second.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");  // two scalars
    // A zero-width joiner between two letters, which the client lets through. The literal is split
    // because "b" would otherwise be read as another digit of the hexadecimal escape.
    const QString joiner = QString::fromUtf8("a\xE2\x80\x8D" "b");
    struct ArgumentCase {
        QString name;
        std::int64_t days;
        bool sent;
    };
    // The name may have 80 scalars, and the days run from 1 to 90. Surrounding spaces count
    // towards the limit: 78 letters and two spaces fit, 79 and two do not. A name of white space
    // alone is refused, and so is one with a tab, newline, NUL or DEL inside.
    const ArgumentCase cases[] = {
        {"", 30, false},
        {" \n\t ", 30, false},
        {QString::fromUtf8("\xE3\x80\x80"), 30, false},  // ideographic space is white space
        {QString(80, 'x'), 30, true},
        {QString(81, 'x'), 30, false},
        {QString(78, 'x') + flag, 30, true},
        {QString(79, 'x') + flag, 30, false},
        {" " + QString(78, 'x') + " ", 30, true},
        {" " + QString(79, 'x') + " ", 30, false},
        {"a\tb", 30, false},
        {"a\nb", 30, false},
        {QString("a") + QChar(0x7F), 30, false},
        {QString("a") + QChar(0), 30, false},
        {QString("a") + QChar(0x85), 30, true},  // a C1 control is not refused here
        {joiner, 30, true},
        {"cli", 0, false},
        {"cli", 1, true},
        {"cli", 90, true},
        {"cli", 91, false},
        {"cli", -1, false},
        {"cli", std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const ArgumentCase &c : cases) {
        RecordingHttpClient scripted;
        AccountClient subject(kOrigin, scripted, false);
        // A valid receipt is always scripted, so a request that does go out ends in "ok"; for a
        // refused argument it is left unused.
        scripted.scriptResponse(201, QByteArray::fromStdString(receiptBody(kMCPToken)));
        const std::string outcome = outcomeOf([&] {
            awaitBlocking(subject.createMCPToken(kToken, c.name, c.days));
            return std::string("ok");
        });
        EXPECT_EQ(outcome, c.sent ? "ok" : kInvalidResponse) << c.name.toStdString() << " " << c.days;
        // The outcome cannot tell a refused argument from a bad answer, as both read as an invalid
        // response. The request count can.
        EXPECT_EQ(scripted.requests().size(), c.sent ? 1u : 0u) << c.name.toStdString() << " " << c.days;
    }

    RecordingHttpClient scripted;
    AccountClient subject(kOrigin, scripted, false);
    scripted.scriptResponse(201, QByteArray::fromStdString(receiptBody(kMCPToken)));
    // Spaces around an accepted name are sent as they are, not trimmed.
    awaitBlocking(subject.createMCPToken(kToken, " padded ", 7));
    EXPECT_EQ(scripted.requests()[0].body, R"({"client_name":" padded ","expires_in_days":7})");
}

// The id becomes part of the request path, so anything but a hyphenated UUID is stopped before
// sending, and letter case is not normalized.
TEST_F(AccountClientTest, RevokeSendsOnlyUUIDsAndAsPassed) {
    struct IdCase {
        const char *id;
        const char *path;  // nothing sent when null
    };
    // Two refused ids are one character short or long. The other non-empty ones have the right 36
    // characters and fail on content: a "g", a misplaced hyphen, braces, or slashes and dots that
    // would lead to another path.
    const IdCase cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "/v1/account/mcp-tokens/0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", "/v1/account/mcp-tokens/0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"0f8fad5b-d9cb-469f-a165-70867728950", nullptr},
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", nullptr},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
        {"0f8fad5bd9cb-469f-a165-70867728950e-", nullptr},
        {"{0f8fad5b-d9cb-469f-a165-7086772895}", nullptr},
        {"../../v1/account/../../etc/passwd/xx", nullptr},
        {"", nullptr},
    };
    for (const IdCase &c : cases) {
        RecordingHttpClient scripted;
        AccountClient subject(kOrigin, scripted, false);
        // The success status of a revocation, so an accepted id ends in "ok".
        scripted.scriptResponse(204);
        const std::string outcome = outcomeOf([&] {
            awaitBlocking(subject.revokeMCPToken(kToken, c.id));
            return std::string("ok");
        });
        EXPECT_EQ(outcome, c.path ? "ok" : kInvalidResponse) << c.id;
        // An ASSERT, because the line below reads the first request when a path is expected.
        ASSERT_EQ(scripted.requests().size(), c.path ? 1u : 0u) << c.id;
        if (c.path) EXPECT_EQ(scripted.requests()[0].url.path(), c.path);
    }
}

// Runs every body through MCPTokenReceipt::decode and through the whole call, which must agree.
TEST_F(AccountClientTest, ReceiptsNeedAWellFormedToken) {
    struct TokenCase {
        std::string body;
        bool accepted;
    };
    const std::string valid = kMCPToken;
    // The good token has 49 characters. Cutting it to 48 or adding one breaks the length;
    // replacing the last with "=", "+" or "/" keeps the length but leaves the base64url alphabet.
    // The prefix counts letter case. revoked_at may be null, a string or absent, but not a number,
    // and the id need not be a UUID here.
    const TokenCase cases[] = {
        {receiptBody(valid), true},
        {receiptBody(valid, R"("2026-01-02T00:00:00Z")"), true},
        {receiptBody(valid.substr(0, 48)), false},
        {receiptBody(valid + "x"), false},
        {receiptBody(valid.substr(0, 48) + "="), false},
        {receiptBody(valid.substr(0, 48) + "+"), false},
        {receiptBody(valid.substr(0, 48) + "/"), false},
        {receiptBody("xxmcp_" + valid.substr(6)), false},
        {receiptBody("PLMCP_" + valid.substr(6)), false},
        {receiptBody(valid, "3"), false},
        {R"({"id":"x","client_name":"cli","issued_at":"a","expires_at":"b","token":")" + valid + R"("})", true},
        {R"({"id":"x","client_name":"cli","issued_at":"a","expires_at":"b"})", false},
        {R"({"id":"x","client_name":"cli","issued_at":"a","token":")" + valid + R"("})", false},
        {R"({"id":1,"client_name":"cli","issued_at":"a","expires_at":"b","token":")" + valid + R"("})", false},
    };
    for (const TokenCase &c : cases) {
        const auto receipt = MCPTokenReceipt::decode(QByteArray::fromStdString(c.body));
        EXPECT_EQ(receipt.has_value(), c.accepted) << c.body;
        RecordingHttpClient scripted;
        AccountClient subject(kOrigin, scripted, false);
        scripted.scriptResponse(201, QByteArray::fromStdString(c.body));
        // Index 5 is createMCPToken, whose success status is the 201 scripted above.
        EXPECT_EQ(outcomeOf([&] { return calls()[5].run(subject, {}); }), c.accepted ? "ok" : kInvalidResponse)
            << c.body;
    }
    const auto receipt = MCPTokenReceipt::decode(QByteArray::fromStdString(receiptBody(valid)));
    // reveal() is the explicit way to the token's text; the printing checks below cover the
    // implicit ones.
    EXPECT_EQ(receipt->token.reveal(), valid.c_str());
    EXPECT_EQ(receipt->metadata.id, kTokenID);
    EXPECT_EQ(receipt->metadata.revokedAt, std::nullopt);

    // Both ways of printing must hide the receipt as a whole, its metadata included. QDebug puts a
    // space after what it prints, hence the trimming.
    QString printed;
    QDebug(&printed) << *receipt;
    std::ostringstream streamed;
    streamed << *receipt;
    EXPECT_EQ(printed.trimmed().toStdString(), "MCPTokenReceipt(redacted)");
    EXPECT_EQ(streamed.str(), "MCPTokenReceipt(redacted)");
}

// The entries come with "b" before "a" and must stay so. An absent revoked_at becomes nullopt, and
// unknown members, in an entry or beside the list, are ignored.
TEST_F(AccountClientTest, ListsTokensInTheServicesOrder) {
    transport.scriptResponse(
        200, R"({"tokens":[{"id":"b","client_name":"two","issued_at":"i","expires_at":"e","revoked_at":"r"},)"
             R"({"id":"a","client_name":"one","issued_at":"i2","expires_at":"e2","other":1}],"more":true})");
    const auto tokens = awaitBlocking(client.mcpTokens(kToken));
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], (MCPTokenMetadata{"b", "two", "i", "e", QString("r")}));
    EXPECT_EQ(tokens[1], (MCPTokenMetadata{"a", "one", "i2", "e2", std::nullopt}));

    // A missing list, an object in its place, an entry without its required members and a
    // revoked_at that is a number. One bad entry refuses the whole answer; it is not skipped.
    for (const char *body : {R"({})", R"({"tokens":{}})", R"({"tokens":[{"id":"a"}]})",
                             R"({"tokens":[{"id":"a","client_name":"c","issued_at":"i","expires_at":"e","revoked_at":1}]})"}) {
        transport.scriptResponse(200, body);
        EXPECT_EQ(outcomeOf([&] { return calls()[4].run(client, {}); }), kInvalidResponse) << body;
    }
    // An empty list is a valid answer, unlike the missing one above.
    transport.scriptResponse(200, R"({"tokens":[]})");
    EXPECT_TRUE(awaitBlocking(client.mcpTokens(kToken)).empty());
}

TEST(AccountClientErrorTest, EveryCaseHasItsFixedMessage) {
    // The status is put into the message as it is, even a negative one.
    const std::pair<AccountClientError, const char *> cases[] = {
        {AccountClientError::httpStatus(404), "The account API returned HTTP 404."},
        {AccountClientError::httpStatus(-1), "The account API returned HTTP -1."},
        {AccountClientError::invalidOrigin(), "The account API origin is invalid or insecure."},
        {AccountClientError::invalidResponse(), "The account API returned an invalid response."},
        {AccountClientError::unauthorized(), "The account session is invalid or expired."},
        {AccountClientError::deletionOutcomeUnknown(),
         "The deletion response was lost or the account is already inaccessible; sign out locally."},
        {AccountClientError::serviceUnavailable(), "The account service is temporarily unavailable."},
        {AccountClientError::deletionUnavailable(), "Account deletion could not be accepted; retry later."},
    };
    for (const auto &[error, message] : cases) {
        EXPECT_EQ(error.errorDescription(), message);
        // what() must give the same text as errorDescription(), for code that catches the error as
        // a std::exception.
        EXPECT_STREQ(error.what(), message);
    }
    // The status takes part in equality, so two HTTP errors are equal only when their statuses
    // are.
    EXPECT_EQ(AccountClientError::httpStatus(404), AccountClientError::httpStatus(404));
    EXPECT_NE(AccountClientError::httpStatus(404), AccountClientError::httpStatus(405));
    EXPECT_NE(AccountClientError::unauthorized(), AccountClientError::invalidResponse());
}

} // namespace
} // namespace pallimer
