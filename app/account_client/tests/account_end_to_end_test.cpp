// The account client against the fake account service over real TLS on 127.0.0.1, with a
// session that the enrollment client obtained from the same fake.
#include <gtest/gtest.h>

#include "app/account_client/account_client.h"
#include "app/account_client/account_client_error.h"
#include "app/account_client/enrollment_client.h"
#include "app/account_client/testing/fake_account_service.h"
#include "app/account_client/tests/test_authority.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/run_until.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using platform::testing::LoopbackResponse;
using testing::authority;
using testing::FakeAccountService;
using testing::testCA;

// Each test gets its own fake service, an HTTP client that trusts the test certificate authority,
// and a session obtained by running the real enrollment calls in SetUp. Tests then point an
// AccountClient at the same origin and check both what the calls return and what the fake
// recorded. The members build on one another in declaration order: http takes the clock, store the
// keychain and identity the store, so reordering them would hand over objects not yet constructed.
class AccountEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::coreApplication();
        // The fake has to know the identity token before the enrollment presents it. The user ID
        // given here is the one that the profile and the deletion report later.
        fake.setUserForIdentityToken("apple.identity.token", "user-apple");
        EnrollmentClient enrollment(origin(), origin(), http, std::nullopt, false);
        const AppleEnrollmentPreparation preparation = awaitBlocking(enrollment.appleChallenge());
        session = awaitBlocking(enrollment.completeAppleEnrollment(
            preparation.challenge, platform::SecretText("apple.identity.token"), platform::SecretText("code"),
            identity, std::nullopt));
    }

    QString origin() const { return QString::fromStdString(fake.origin()); }
    // The fake also records the enrollment requests from SetUp. Keeping only paths under /v1/
    // leaves the calls a test made itself, in the order they arrived.
    std::vector<platform::testing::RecordedRequest> accountRequests() const {
        std::vector<platform::testing::RecordedRequest> result;
        for (const auto &request : fake.requests()) {
            if (request.path.starts_with("/v1/")) result.push_back(request);
        }
        return result;
    }

    FakeAccountService fake{authority().issueServerIdentity()};
    platform::SteadyClock clock;
    platform::NetworkHttpClient http{clock, testCA()};
    platform::MemoryKeychain keychain;
    KeychainStore store{keychain, "pallimer.test"};
    DeviceIdentity identity = DeviceIdentity::loadOrCreate("default", store);
    APISession session;
};

TEST_F(AccountEndToEndTest, EveryCallRoundTripsWithTheEnrolledSession) {
    AccountClient client(origin(), http, false);
    const platform::SecretText token = session.accessToken;

    const AccountProfile profile = awaitBlocking(client.profile(token));
    EXPECT_EQ(profile.userID, "user-apple");
    ASSERT_EQ(profile.devices.size(), 1u);
    EXPECT_EQ(profile.devices[0].deviceID, identity.deviceID());
    EXPECT_TRUE(profile.devices[0].caller);
    EXPECT_TRUE(profile.experimentalMCPAvailable);
    EXPECT_TRUE(profile.platforms.empty());

    // The profile above listed no platform, so the mac entry read back below can only come from
    // this call.
    awaitBlocking(client.registerCurrentDevicePlatform(token, RegisteredDevicePlatform::mac));
    const AccountProfile registered = awaitBlocking(client.profile(token));
    EXPECT_EQ(registered.platforms, std::set<RegisteredDevicePlatform>{RegisteredDevicePlatform::mac});
    EXPECT_TRUE(registered.platformsComplete);

    const MCPTokenReceipt receipt = awaitBlocking(client.createMCPToken(token, "cli", 30));
    QString printed;
    // The QDebug is a temporary so that it is destroyed, and its text flushed into printed, at the
    // end of this statement. It also appends a space, hence trimmed() below.
    QDebug(&printed) << receipt;
    EXPECT_EQ(printed.trimmed().toStdString(), "MCPTokenReceipt(redacted)");
    EXPECT_TRUE(receipt.token.reveal().startsWith("plmcp_"));
    EXPECT_EQ(receipt.metadata.clientName, "cli");

    const std::vector<MCPTokenMetadata> listed = awaitBlocking(client.mcpTokens(token));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], receipt.metadata);

    // The ID is sent in capitals to show that the client passes it on as given, which the expected
    // DELETE target checks, and that the token is still found. An ID made of digits alone would
    // not change under toUpper(), so the next line stops the test in that case.
    const QString upperID = receipt.metadata.id.toUpper();
    ASSERT_NE(upperID, receipt.metadata.id) << "a UUID with letters";
    awaitBlocking(client.revokeMCPToken(token, upperID));
    // Revoking does not remove the entry: the token stays in the list and gains a revocation time,
    // so index 0 is still there to read.
    EXPECT_TRUE(awaitBlocking(client.mcpTokens(token))[0].revokedAt.has_value());

    // Unbinding leaves the access token usable: the same token still reads the profile, now
    // without devices, and then deletes the account. The deletion has to come last, since the
    // other calls need the account.
    awaitBlocking(client.unbindCurrentDevice(token));
    EXPECT_TRUE(awaitBlocking(client.profile(token)).devices.empty());
    EXPECT_EQ(awaitBlocking(client.deleteAccount(token)), AccountDeletionResult::accepted);
    EXPECT_EQ(fake.deletedUsers(), std::vector<std::string>{"user-apple"});

    struct Expected {
        const char *method;
        std::string target;
        bool noStore;
        bool json;
        int status;
    };
    // One row for each call above, in the same order, so adding or moving a call means changing
    // this table too. Only the two calls that carry a body declare JSON, and the unbinding and the
    // account deletion are the two sent without no-store.
    const Expected expected[] = {
        {"GET", "/v1/account", true, false, 200},
        {"PUT", "/v1/devices/current/platform", true, true, 204},
        {"GET", "/v1/account", true, false, 200},
        {"POST", "/v1/account/mcp-tokens", true, true, 201},
        {"GET", "/v1/account/mcp-tokens", true, false, 200},
        {"DELETE", "/v1/account/mcp-tokens/" + upperID.toStdString(), true, false, 204},
        {"GET", "/v1/account/mcp-tokens", true, false, 200},
        {"DELETE", "/v1/devices/current", false, false, 204},
        {"GET", "/v1/account", true, false, 200},
        {"DELETE", "/v1/account", false, false, 202},
    };
    const auto requests = accountRequests();
    ASSERT_EQ(requests.size(), std::size(expected));
    const std::string bearer = "Bearer " + token.reveal().toStdString();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto &request = requests[i];
        SCOPED_TRACE(expected[i].method + std::string(" ") + expected[i].target);
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.target, expected[i].target);
        EXPECT_EQ(request.header("Authorization"), bearer);
        // An expected nullopt means that the header must be absent, not merely empty.
        EXPECT_EQ(request.header("Cache-Control"),
                  expected[i].noStore ? std::optional<std::string>("no-store") : std::nullopt);
        EXPECT_EQ(request.header("Content-Type"),
                  expected[i].json ? std::optional<std::string>("application/json") : std::nullopt);
        EXPECT_FALSE(request.header("Cookie"));
    }
    // Indexes 1 and 3 are the PUT and POST rows of the table. The bodies are compared as exact
    // text, so key order and spacing count.
    EXPECT_EQ(requests[1].body, R"({"platform":"mac"})");
    EXPECT_EQ(requests[3].body, R"({"client_name":"cli","expires_in_days":30})");
}

TEST_F(AccountEndToEndTest, TheServiceRefusesTokensItDidNotIssue) {
    AccountClient client(origin(), http, false);
    try {
        awaitBlocking(client.profile(platform::SecretText("at-forged")));
        ADD_FAILURE() << "a forged token was accepted";
    } catch (const AccountClientError &error) {
        EXPECT_EQ(error, AccountClientError::unauthorized());
    }
}

TEST_F(AccountEndToEndTest, ARedirectIsTheAnswerAndItsTargetIsNeverRequested) {
    AccountClient client(origin(), http, false);
    LoopbackResponse redirect = LoopbackResponse::withStatus(302);
    // The target lies on the fake itself, so a client that followed the redirect would leave a
    // request for /elsewhere in the record searched below.
    redirect.headers.emplace_back("Location", fake.origin() + "/elsewhere");
    fake.answerNext("/v1/account", redirect);
    try {
        awaitBlocking(client.profile(session.accessToken));
        ADD_FAILURE() << "a redirect was followed";
    } catch (const AccountClientError &error) {
        EXPECT_EQ(error, AccountClientError::httpStatus(302));
    }
    for (const auto &request : fake.requests()) EXPECT_NE(request.path, "/elsewhere");
}

// The connection is real but the client's time-out runs on a fake clock, so three seconds pass
// without waiting. The session still comes from the fixture's own client, whose clock is the
// steady one.
TEST_F(AccountEndToEndTest, ThePlatformRegistrationGivesUpAfterThreeSeconds) {
    platform::testing::FakeClock fakeClock;
    platform::NetworkHttpClient stalledHttp(fakeClock, testCA());
    AccountClient client(origin(), stalledHttp, false);
    fake.answerNext("/v1/devices/current/platform", LoopbackResponse::stalled(60s));

    bool finished = false;
    std::exception_ptr error;
    // The closure is a named local because the coroutine reads its captures through it after
    // suspending. It must live as long as the task.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await client.registerCurrentDevicePlatform(session.accessToken, RegisteredDevicePlatform::mac);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    QCoro::Task<> task = run();
    // Time may move only once the request has reached the server; otherwise the time-out could be
    // spent before the call is under way.
    ASSERT_TRUE(platform::testing::runUntil([&] { return accountRequests().size() == 1; }));
    fakeClock.advance(2999ms);
    // Gives a time-out that fired too early the chance to set finished before the check. The last
    // millisecond then makes 2999 + 1 = 3000.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished) << "the time-out has not passed yet";
    fakeClock.advance(1ms);
    ASSERT_TRUE(platform::testing::runUntil([&] { return finished; }));
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpError &failure) {
        EXPECT_EQ(failure.kind(), platform::HttpError::Kind::timedOut);
    } catch (...) {
        ADD_FAILURE() << "not the transport's time-out";
    }
}

} // namespace
} // namespace pallimer
