// The provisioning client against scripted answers: its origin rule, the account checks, the
// requests it builds, every answer it refuses and the idempotency key.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "app/account_session/tests/session_test_support.h"
#include "app/account_sync/http_account_sync_provisioning.h"
#include "platform/testing/core_application.h"
#include "platform/testing/recording_http_client.h"

namespace pallimer {
namespace {

using Failure = HTTPAccountSyncProvisioning::Failure;
using testing::finishes;
using testing::start;

// The clients under test read this fixed time instead of a real clock, so an expiry worked out
// from expires_in can be compared exactly.
const LibraryDate kNow = fromSecondsSinceRecordEpoch(1000);
// Has to agree with the environment id in client() and the default user in session(). If one of
// them changes alone, the account checks refuse the requests that these tests expect to be sent.
const AccountKey kSessionAccount{"prod", "user-1"};
// The same text stands as intended_commit in reservation(). A reservation is accepted only when
// the answer echoes the commit that was sent, so the two must change together.
const std::string kBootstrapCommit = "0123abcd";

// The defaults give a session that belongs to kSessionAccount and has an hour left. Zero seconds
// or another user is enough to make the account checks refuse it.
APISession session(std::int64_t expiresIn = 3600, QString user = "user-1") {
  return APISession{platform::SecretText("token-1"), expiresIn, std::move(user), "device-1"};
}

// The id goes between the quotes without escaping, so pass text that is valid inside a JSON
// string. The enclosing answer repeats the generation, and the client refuses the answer when the
// two numbers differ.
std::string route(std::int64_t generation = 2, const std::string& id = "route-1") {
  return R"({"route_id":")" + id + R"(","catalog_generation":)" + std::to_string(generation) + "}";
}

// A reservation object; each override replaces a member's raw JSON value, or drops it when empty.
std::string reservation(const std::map<std::string, std::string>& overrides = {}) {
  // The values are raw JSON, so strings carry their own quotes and numbers do not. An override can
  // therefore change a member's type: 60 would be a number, while "60" with its quotes is sent as
  // text.
  std::map<std::string, std::string> members{{"id", R"("res-1")"},
                                             {"secret", R"("s3cr/t")"},
                                             {"expires_in", "3600"},
                                             {"catalog_generation", "2"},
                                             {"intended_commit", R"("0123abcd")"}};
  for (const auto& [key, value] : overrides) {
    // Leaving a member out and sending an empty string are different cases. An empty C++ string
    // drops the member, whereas an override made of two quote characters keeps it as an empty JSON
    // string. The "no secret" and "empty secret" cases depend on this.
    if (value.empty()) {
      members.erase(key);
    } else {
      members[key] = value;
    }
  }
  std::string object;
  // The text is empty only before the first member, which therefore brings the opening brace, and
  // later members bring a comma. At least one member has to remain for the object to be well
  // formed.
  for (const auto& [key, value] : members) object += (object.empty() ? "{\"" : ",\"") + key + "\":" + value;
  return object + "}";
}

class ProvisioningTest : public ::testing::Test {
 protected:
  ProvisioningTest() { platform::testing::coreApplication(); }

  // Every client built here records into the fixture's one http object, so requests of several
  // clients in a test add up in one list. The insecure flag is off, so only an https origin gets
  // through; a refused origin throws from the constructor.
  HTTPAccountSyncProvisioning client(const std::string& origin = "https://sync.example.com") {
    return HTTPAccountSyncProvisioning(BackendEnvironment{"prod", QUrl(QString::fromStdString(origin)), false}, http,
                                       [] { return kNow; });
  }

  // Drives the task to its end and hands back the finished state, in which the caller looks for a
  // value or an error. Script the answer before calling this, because the request goes out while
  // it runs.
  template <typename T>
  std::shared_ptr<testing::Running<T>> run(QCoro::Task<T> task) {
    auto running = start(std::move(task));
    EXPECT_TRUE(finishes(running));
    return running;
  }

  platform::testing::RecordingHttpClient http;
};

// The constructor applies the origin rule and refuses by throwing, so building a client is the
// whole test. An accepted origin has an environment id and a bare root: a port and one trailing
// slash may follow the host, but a path, query, fragment, user part or percent escape may not.
TEST_F(ProvisioningTest, OriginRule) {
  const struct {
    std::string id;
    std::string origin;
    bool insecure;
    bool accepted;
  } cases[] = {
      {"prod", "https://sync.example.com", false, true},
      {"prod", "https://sync.example.com/", false, true},
      {"prod", "https://sync.example.com:8443/", false, true},
      {"", "https://sync.example.com", false, false},
      {"prod", "https://sync.example.com/api", false, false},
      {"prod", "https://sync.example.com/?q=1", false, false},
      {"prod", "https://sync.example.com/#top", false, false},
      {"prod", "https://user@sync.example.com/", false, false},
      {"prod", "https://user:pw@sync.example.com/", false, false},
      {"prod", "https://sync.example.com/%7E", false, false},
      {"prod", "https:///", false, false},
      {"prod", "ftp://sync.example.com/", true, false},
      {"prod", "http://localhost/", false, false},
      {"prod", "http://localhost:8080/", true, true},
      {"prod", "http://127.0.0.1/", true, true},
      {"prod", "http://devbox.internal/", true, true},
      {"prod", "http://devbox.internalx/", true, false},
      {"prod", "http://sync.example.com/", true, false},
      {"prod", "http://10.0.0.1/", true, false},
  };
  for (const auto& c : cases) {
    // Stays true unless the constructor throws a Failure. An exception of another type is not
    // caught here and fails the test.
    bool accepted = true;
    try {
      HTTPAccountSyncProvisioning(BackendEnvironment{c.id, QUrl(QString::fromStdString(c.origin)), c.insecure}, http,
                                  [] { return kNow; });
    } catch (const Failure& failure) {
      EXPECT_EQ(failure, Failure::invalidConfiguration()) << c.origin;
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.origin << " insecure " << c.insecure;
  }
  EXPECT_TRUE(http.requests().empty());
}

// The origin with and without its trailing slash must lead to the same URL, so joining the path
// may neither double the slash nor lose it.
TEST_F(ProvisioningTest, StatusIsAGetWithBearerAndAcceptBelowTheOriginRoot) {
  for (const std::string origin : {"https://sync.example.com", "https://sync.example.com/"}) {
    http.scriptResponse(200, R"({"phase":"uninitialized","catalog_generation":0})");
    auto provisioning = client(origin);
    auto status = run(provisioning.status(session(), kSessionAccount));
    ASSERT_TRUE(status->value) << origin;
    EXPECT_EQ(status->value->phase, RemotePhase::uninitialized);
    EXPECT_FALSE(status->value->route);
    const platform::HttpRequest& sent = http.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, QUrl("https://sync.example.com/v1/account-sync/status"));
    EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
    // The client passes its body limit on to the HTTP layer. StatusAnswers checks the same limit
    // on bodies that arrive in full.
    EXPECT_EQ(sent.maxResponseBytes, 65536);
    // The indexed checks below need exactly two headers, so a different count has to stop the test
    // here. The order of the headers is part of what is checked.
    ASSERT_EQ(sent.headers.size(), 2);
    EXPECT_EQ(sent.headers[0].name, "Authorization");
    EXPECT_EQ(sent.headers[0].value, "Bearer token-1");
    EXPECT_EQ(sent.headers[1].name, "Accept");
    EXPECT_EQ(sent.headers[1].value, "application/json");
    EXPECT_TRUE(sent.body.isEmpty());
  }
}

// Each case breaks one condition and leaves the others intact. In the last one the session and the
// account agree on the user, so the zero-width space in the id is the only ground for refusal. No
// answer is scripted, since no request may go out.
TEST_F(ProvisioningTest, AccountChecksSendNothing) {
  const struct {
    const char* name;
    AccountKey account;
    APISession session;
  } cases[] = {
      {"another user's session", kSessionAccount, session(3600, "user-2")},
      {"no lifetime left", kSessionAccount, session(0)},
      {"another environment", AccountKey{"test", "user-1"}, session()},
      {"invalid account", AccountKey{"prod", "user-\u200B"}, session(3600, "user-\u200B")},
  };
  auto provisioning = client();
  for (const auto& c : cases) {
    auto status = run(provisioning.status(c.session, c.account));
    EXPECT_EQ(status->errorAs<Failure>(), Failure::invalidAccount()) << c.name;
    // Status and reservation must apply the same account checks, so each bad pair goes through
    // both calls.
    auto reserved = run(provisioning.reserveBootstrap(c.session, c.account, BootstrapSource::emptyDatabase, kBootstrapCommit));
    EXPECT_EQ(reserved->errorAs<Failure>(), Failure::invalidAccount()) << c.name;
  }
  EXPECT_TRUE(http.requests().empty());
}

// The HTTP status is judged before the body: 203 is read like 200, while 401 fails as such even
// with JSON in its body. Within a 2xx answer, ready and initializing need a route of the same
// generation, whereas uninitialized may come with a null route or none.
TEST_F(ProvisioningTest, StatusAnswers) {
  // Ends inside an open string, so that the size cases can pad it and close it with two
  // characters. The prefix has 55 bytes, so 65479 filler bytes and the closing quote and brace
  // make exactly 65536; one more filler byte goes over the limit.
  const std::string big = std::string(R"({"phase":"uninitialized","catalog_generation":0,"pad":")");
  const struct {
    const char* name;
    int status;
    std::string body;
    // No value means that the answer must be accepted.
    std::optional<Failure> failure;
  } cases[] = {
      {"uninitialized", 200, R"({"phase":"uninitialized","catalog_generation":0})", std::nullopt},
      {"ready with route", 200, R"({"phase":"ready","catalog_generation":2,"route":)" + route() + "}", std::nullopt},
      {"another 2xx", 203, R"({"phase":"ready","catalog_generation":2,"route":)" + route() + "}", std::nullopt},
      {"null route", 200, R"({"phase":"uninitialized","catalog_generation":0,"route":null})", std::nullopt},
      {"unknown members", 200, R"({"phase":"uninitialized","catalog_generation":0,"extra":[1]})", std::nullopt},
      {"reservation dropped", 200,
       R"({"phase":"initializing","catalog_generation":2,"route":)" + route() + R"(,"reservation":)" +
           reservation() + "}",
       std::nullopt},
      {"exactly 65536 bytes", 200, big + std::string(65536 - big.size() - 2, 'x') + "\"}", std::nullopt},
      {"65537 bytes", 200, big + std::string(65537 - big.size() - 2, 'x') + "\"}", Failure::invalidResponse()},
      {"401 whatever its body", 401, R"({"phase":"ready"})", Failure::http(401)},
      {"403", 403, "", Failure::http(403)},
      {"503", 503, "busy", Failure::http(503)},
      {"ready without route", 200, R"({"phase":"ready","catalog_generation":2})", Failure::invalidResponse()},
      {"initializing without route", 200, R"({"phase":"initializing","catalog_generation":2})",
       Failure::invalidResponse()},
      {"generation mismatch", 200, R"({"phase":"ready","catalog_generation":3,"route":)" + route(2) + "}",
       Failure::invalidResponse()},
      {"negative generation", 200, R"({"phase":"ready","catalog_generation":-1,"route":)" + route(-1) + "}",
       Failure::invalidResponse()},
      {"invalid route id", 200, R"({"phase":"ready","catalog_generation":2,"route":)" + route(2, "a/b") + "}",
       Failure::invalidResponse()},
      {"route without id", 200, R"({"phase":"ready","catalog_generation":2,"route":{"catalog_generation":2}})",
       Failure::invalidResponse()},
      {"reservation without secret", 200,
       R"({"phase":"initializing","catalog_generation":2,"route":)" + route() + R"(,"reservation":)" +
           reservation({{"secret", ""}}) + "}",
       Failure::invalidResponse()},
      {"phase in capitals", 200, R"({"phase":"Ready","catalog_generation":2,"route":)" + route() + "}",
       Failure::invalidResponse()},
      {"generation missing", 200, R"({"phase":"uninitialized"})", Failure::invalidResponse()},
      {"generation as text", 200, R"({"phase":"uninitialized","catalog_generation":"0"})", Failure::invalidResponse()},
      {"not JSON", 200, "<html>", Failure::invalidResponse()},
      {"an array", 200, "[]", Failure::invalidResponse()},
  };
  auto provisioning = client();
  for (const auto& c : cases) {
    http.scriptResponse(c.status, QByteArray::fromStdString(c.body));
    auto status = run(provisioning.status(session(), kSessionAccount));
    if (c.failure) {
      EXPECT_EQ(status->errorAs<Failure>(), c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(status->value) << c.name;
    // Status checks a reservation but does not pass it on. A well-formed one is left out of the
    // result, yet one without its secret makes the whole answer invalid.
    EXPECT_FALSE(status->value->reservation) << c.name;
    if (status->value->route) {
      // The JSON route holds only an id and a generation. The account in the result is the one the
      // caller asked about.
      EXPECT_EQ(status->value->route, (AccountRoute{kSessionAccount, "route-1", 2})) << c.name;
    }
  }
}

// These answers all come with HTTP 200, so the content alone decides. The lifetime must be above 0
// and at most 86400 seconds, the id at most 128 bytes without a slash or dot, the generation that
// of the route, and the phase initializing.
TEST_F(ProvisioningTest, ReservationAnswers) {
  // Left without its closing brace so that a reservation can be appended. The "no reservation"
  // case closes it directly.
  const std::string initializing = R"({"phase":"initializing","catalog_generation":2,"route":)" + route();
  const auto withReservation = [&](const std::map<std::string, std::string>& overrides) {
    return initializing + R"(,"reservation":)" + reservation(overrides) + "}";
  };
  // The longest id that is accepted. The 129-byte case adds one more letter to it.
  const std::string longID(128, 'r');
  const struct {
    const char* name;
    std::string body;
    bool accepted;
  } cases[] = {
      {"accepted", withReservation({}), true},
      {"86400 s", withReservation({{"expires_in", "86400"}}), true},
      {"a 128-byte id", withReservation({{"id", "\"" + longID + "\""}}), true},
      {"86400.5 s", withReservation({{"expires_in", "86400.5"}}), false},
      {"0 s", withReservation({{"expires_in", "0"}}), false},
      {"-1 s", withReservation({{"expires_in", "-1"}}), false},
      {"lifetime as text", withReservation({{"expires_in", R"("60")"}}), false},
      {"commit not echoed", withReservation({{"intended_commit", R"("0123abce")"}}), false},
      {"empty secret", withReservation({{"secret", R"("")"}}), false},
      {"no secret", withReservation({{"secret", ""}}), false},
      {"a 129-byte id", withReservation({{"id", "\"" + longID + "r\""}}), false},
      {"an id with a slash", withReservation({{"id", R"("res/1")"}}), false},
      {"an id with a dot", withReservation({{"id", R"("res.1")"}}), false},
      {"reservation of another generation", withReservation({{"catalog_generation", "3"}}), false},
      {"no reservation", initializing + "}", false},
      {"phase ready", R"({"phase":"ready","catalog_generation":2,"route":)" + route() + R"(,"reservation":)" +
                          reservation() + "}", false},
  };
  auto provisioning = client();
  for (const auto& c : cases) {
    http.scriptResponse(200, QByteArray::fromStdString(c.body));
    auto reserved = run(provisioning.reserveBootstrap(session(), kSessionAccount, BootstrapSource::emptyDatabase, kBootstrapCommit));
    if (!c.accepted) {
      EXPECT_EQ(reserved->errorAs<Failure>(), Failure::invalidResponse()) << c.name;
      continue;
    }
    ASSERT_TRUE(reserved->value) << c.name;
    EXPECT_FALSE(reserved->value->secret.isEmpty());
    EXPECT_EQ(reserved->value->catalogGeneration, 2);
  }
}

TEST_F(ProvisioningTest, ReservationRequestAndResult) {
  http.scriptResponse(200, QByteArray::fromStdString(R"({"phase":"initializing","catalog_generation":2,"route":)" +
                                                     route() + R"(,"reservation":)" + reservation() + "}"));
  auto provisioning = client();
  auto reserved = run(provisioning.reserveBootstrap(session(), kSessionAccount, BootstrapSource::anonymousLocalDatabase, kBootstrapCommit));
  ASSERT_TRUE(reserved->value);
  EXPECT_EQ(reserved->value->id, "res-1");
  EXPECT_EQ(reserved->value->secret.reveal(), "s3cr/t");
  // The answer gives a lifetime, and the client turns it into a point in time with its own clock:
  // 1000 plus 3600 is 4600 seconds after the record epoch.
  EXPECT_EQ(reserved->value->expiresAt, kNow + std::chrono::duration<double>(3600));
  const platform::HttpRequest& sent = http.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, QUrl("https://sync.example.com/v1/account-sync/bootstrap/reservations"));
  std::vector<QByteArray> names;
  for (const auto& header : sent.headers) names.push_back(header.name);
  // Comparing the whole list fixes the order and rules out extra headers. The value of the last
  // one is covered by the IdempotencyKey vectors.
  EXPECT_EQ(names, (std::vector<QByteArray>{"Authorization", "Accept", "Content-Type", "Idempotency-Key"}));
  // The body is compared as text, so the member order, the missing spaces and the wire name of the
  // source all count.
  EXPECT_EQ(sent.body, R"({"intended_commit":"0123abcd","source":"anonymous_local_database"})");
}

// Vectors computed outside the code: printf '%s' '<array>' | sha256sum.
TEST(IdempotencyKey, Vectors) {
  // The key is the lower-case hex SHA-256 of a compact JSON array of environment, user, device,
  // source and commit. Its exact bytes matter: a slash is written with a backslash before it and
  // the accented letter as raw UTF-8. Another way of writing the same JSON would give other keys.
  const struct {
    AccountKey account;
    QString device;
    BootstrapSource source;
    std::string commit;
    std::string key;
  } cases[] = {
      // ["test-environment","user-1","device-1","empty_database","abc123"]
      {AccountKey{"test-environment", "user-1"}, "device-1", BootstrapSource::emptyDatabase, "abc123",
       "f03015e08369e3bc489a05664af4d8ca36bfa91aca1a3c9be8d95aa5f4c40f1a"},
      // ["prod","user\/with\/slash","device-1","anonymous_local_database","0123abcd"]
      {AccountKey{"prod", "user/with/slash"}, "device-1", BootstrapSource::anonymousLocalDatabase, "0123abcd",
       "d969f97494b342fa4832df110c5d560678b2b918db20c35b72b48d9ddb348fd4"},
      // The same with device-2.
      {AccountKey{"prod", "user/with/slash"}, "device-2", BootstrapSource::anonymousLocalDatabase, "0123abcd",
       "f0d761e1f7d6259b25fb9d7ebf21805c439335f2626dc5875498ed1fa32dc1fc"},
      // ["prod","caf\u00e9 \"q\"","device-1","empty_database","0123abcd"], the letter as its UTF-8 bytes
      {AccountKey{"prod", "caf\u00E9 \"q\""}, "device-1", BootstrapSource::emptyDatabase, "0123abcd",
       "9f7c94b884c6c701a88b4f5f9ae14abad86bbd27cfedebe5553673ce7db99248"},
  };
  for (const auto& c : cases) {
    // The token and the lifetime are not part of the hashed array, so a renewed session of the
    // same user and device keeps the same key.
    const APISession session{platform::SecretText("any token"), 60, QString::fromStdString(c.account.userID), c.device};
    EXPECT_EQ(HTTPAccountSyncProvisioning::idempotencyKey(c.account, session, c.source, c.commit), c.key)
        << c.account.userID;
  }
}

TEST_F(ProvisioningTest, CompletionSendsTheSecretAndRefusesAnUnsafeIDBeforeSending) {
  auto provisioning = client();
  // The expiry equals the client's current time, and the completion below is still sent. The
  // client leaves that decision to the server.
  const BootstrapReservation good{"res-1", platform::SecretText("s3cr/t"), kNow, 2};
  http.scriptResponse(200, QByteArray::fromStdString(R"({"phase":"ready","catalog_generation":2,"route":)" + route() + "}"));
  auto completed = run(provisioning.completeBootstrap(session(), kSessionAccount, good, kBootstrapCommit));
  ASSERT_TRUE(completed->value);
  EXPECT_EQ(completed->value->phase, RemotePhase::ready);
  EXPECT_EQ(completed->value->route, (AccountRoute{kSessionAccount, "route-1", 2}));
  ASSERT_EQ(http.requests().size(), 1u);
  // The id becomes a path segment of this URL, which is why an id such as "../status" must be
  // refused before a request is built from it.
  EXPECT_EQ(http.requests()[0].url, QUrl("https://sync.example.com/v1/account-sync/bootstrap/reservations/res-1/complete"));
  // The slash in the secret is sent unescaped here, unlike the slashes in the array behind the
  // idempotency key.
  EXPECT_EQ(http.requests()[0].body, R"({"intended_commit":"0123abcd","secret":"s3cr/t"})");
  for (const std::string& id : std::vector<std::string>{"res/1", "../status", "", std::string(129, 'r'), "res.1"}) {
    const BootstrapReservation bad{id, platform::SecretText("s"), kNow, 2};
    // This session would fail the account checks too, with invalidAccount. Getting invalidResponse
    // instead shows that the reservation id is checked first.
    auto refused = run(provisioning.completeBootstrap(session(0, "someone else"), kSessionAccount, bad, kBootstrapCommit));
    EXPECT_EQ(refused->errorAs<Failure>(), Failure::invalidResponse()) << id;
  }
  EXPECT_EQ(http.requests().size(), 1u);
}

// A timeout reaches the caller as the HTTP layer's own error, so it can be told from a bad answer.
// An answer cut off for its size is reported like an oversized body that did arrive, so callers
// see one failure for both.
TEST_F(ProvisioningTest, TransferFailuresPassButTheBodyCapIsAnInvalidResponse) {
  auto provisioning = client();
  http.scriptFailure(platform::HttpError(platform::HttpError::Kind::timedOut));
  auto timedOut = run(provisioning.status(session(), kSessionAccount));
  const auto error = timedOut->errorAs<platform::HttpError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), platform::HttpError::Kind::timedOut);
  http.scriptFailure(platform::HttpError(platform::HttpError::Kind::responseTooLarge));
  auto tooLarge = run(provisioning.status(session(), kSessionAccount));
  EXPECT_EQ(tooLarge->errorAs<Failure>(), Failure::invalidResponse());
}

}  // namespace
}  // namespace pallimer
