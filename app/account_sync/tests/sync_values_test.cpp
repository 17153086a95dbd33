// The account sync values: route identifiers, canonical equality, the coded forms and the texts of
// both failure types.
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/backend_environment.h"
#include "app/account_sync/bootstrap_source.h"
#include "app/account_sync/remote_status.h"
#include "app/account_sync/sync_provisioning_failure.h"
#include "document/json_reader.h"

namespace pallimer {
namespace {

// One owner for the route tests, so that routes built from it differ only in identifier or
// generation.
const AccountKey kRouteOwner{"prod", "u1"};

// Accepts any value with a writeJSON member that takes a JSONWriter, and returns the exact text,
// so the tests below can pin spelling and member order.
std::string encoded(const auto& value) {
  document::JSONWriter writer;
  value.writeJSON(writer);
  return writer.text();
}

TEST(AccountRouteID, OnlyAsciiLettersDigitsUnderscoreAndHyphenUpTo128Bytes) {
  const struct {
    // A std::string and not a C string, because the last row holds a NUL byte: built with the
    // explicit length 3, it reaches the check as a, NUL, b. As a plain literal it would shrink to
    // the valid identifier "a".
    std::string id;
    bool valid;
  } cases[] = {
      {"a", true},
      {"Route_42-xY", true},
      {std::string(128, 'z'), true},
      {"", false},
      {std::string(129, 'z'), false},
      {"route.1", false},
      {"route/1", false},
      {"route 1", false},
      {"caf\u00E9", false},
      {"e\u0301", false},           // a letter with a combining mark
      {"\uFF21", false},            // full-width A
      {"\u0661\u0662", false},      // Arabic-Indic digits
      {"route\r\n", false},
      {std::string("a\0b", 3), false},
  };
  // The limits are met on both sides: 128 bytes pass and 129 fail, and so does the empty
  // identifier. The full-width A and the Arabic-Indic digits are a letter and digits to Unicode,
  // so a check based on Unicode character classes would wrongly let them through.
  for (const auto& c : cases) EXPECT_EQ(AccountRoute::isValidID(c.id), c.valid) << c.id;
}

TEST(AccountRoute, EqualUnderCanonicalEquivalenceAndDistinctAcrossGenerations) {
  // This é is the single code point U+00E9, while the route below spells it as e followed by
  // U+0301. The bytes differ but the text is canonically equivalent, in the user as well as in the
  // route identifier.
  const AccountRoute composed{AccountKey{"prod", "caf\u00E9"}, "r\u00E9", 1};
  const AccountRoute decomposed{AccountKey{"prod", "cafe\u0301"}, "re\u0301", 1};
  EXPECT_EQ(composed, decomposed);
  // Equal keys must hash alike, or an unordered_map could miss an entry stored under the other
  // spelling.
  EXPECT_EQ(std::hash<AccountRoute>()(composed), std::hash<AccountRoute>()(decomposed));

  // Generation and letter case both keep routes apart: r at 1, r at 2 and R at 1 make three
  // entries.
  std::unordered_map<AccountRoute, int> routes;
  routes[AccountRoute{kRouteOwner, "r", 1}] = 1;
  routes[AccountRoute{kRouteOwner, "r", 2}] = 2;
  routes[AccountRoute{kRouteOwner, "R", 1}] = 3;
  EXPECT_EQ(routes.size(), 3u);
}

TEST(RemoteStatus, EncodesWithoutAbsentMembersAndDecodesNullAsAbsent) {
  const RemoteStatus status{RemotePhase::uninitialized, std::nullopt, std::nullopt, 3};
  // An absent route or reservation is left out of the text and not written as null, although the
  // decoder accepts null as well.
  EXPECT_EQ(encoded(status), R"({"catalogGeneration":3,"phase":"uninitialized"})");

  // The nested objects use names with underscores, such as catalog_generation, while the status
  // itself uses catalogGeneration. The two spellings are not interchangeable: a row below puts
  // catalog_generation at the top level and must fail.
  const std::string route = R"({"account":{"backend_environment_id":"prod","user_id":"u1"},"route_id":"r","catalog_generation":3})";
  const std::string reservation = R"({"id":"res","secret":"s","expires_at":10.5,"catalog_generation":3})";
  // A route or reservation that is present but incomplete makes the whole status fail to decode,
  // instead of being treated as absent. The two has flags matter only for rows that decode.
  const struct {
    std::string json;
    bool decodes;
    bool hasRoute;
    bool hasReservation;
  } cases[] = {
      {R"({"phase":"ready","catalogGeneration":3})", true, false, false},
      {R"({"phase":"ready","catalogGeneration":3,"route":null,"reservation":null})", true, false, false},
      {R"({"phase":"ready","catalogGeneration":3,"route":)" + route + "}", true, true, false},
      {R"({"phase":"initializing","catalogGeneration":3,"route":)" + route + R"(,"reservation":)" + reservation + "}",
       true, true, true},
      {R"({"phase":"ready","catalogGeneration":3,"route":{"route_id":"r"}})", false, false, false},
      {R"({"phase":"ready","catalogGeneration":3,"reservation":{"id":"res"}})", false, false, false},
      {R"({"phase":"Ready","catalogGeneration":3})", false, false, false},
      {R"({"phase":"READY","catalogGeneration":3})", false, false, false},
      {R"({"phase":"ready","catalog_generation":3})", false, false, false},
      {R"({"phase":"ready","catalogGeneration":"3"})", false, false, false},
      {R"({"phase":null,"catalogGeneration":3})", false, false, false},
  };
  for (const auto& c : cases) {
    const auto read = document::readJSON(c.json);
    // Each row must be well-formed JSON, so that a refusal further down comes from
    // RemoteStatus::fromJSON and not from the reader.
    ASSERT_TRUE(read.hasValue()) << c.json;
    const auto decoded = RemoteStatus::fromJSON(read->root);
    ASSERT_EQ(decoded.has_value(), c.decodes) << c.json;
    // A row that is rightly refused has no value to look into, so the member checks are skipped.
    if (!decoded) continue;
    EXPECT_EQ(decoded->route.has_value(), c.hasRoute) << c.json;
    EXPECT_EQ(decoded->reservation.has_value(), c.hasReservation) << c.json;
  }
}

TEST(RemoteStatus, RoundTripsRouteAndReservation) {
  // The expiry of 12.25 seconds is exact in binary floating point, so it can be compared for
  // equality after the trip through text. The slash in the secret is a character that JSON allows
  // to be written escaped or plain, and it must come back unchanged either way.
  const RemoteStatus status{RemotePhase::initializing, AccountRoute{kRouteOwner, "r", 4},
                            BootstrapReservation{"res", platform::SecretText("s/1"), fromSecondsSinceRecordEpoch(12.25), 4},
                            4};
  const std::string text = encoded(status);
  const auto read = document::readJSON(text);
  ASSERT_TRUE(read.hasValue());
  const auto decoded = RemoteStatus::fromJSON(read->root);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->phase, RemotePhase::initializing);
  EXPECT_EQ(decoded->route, status.route);
  ASSERT_TRUE(decoded->reservation);
  EXPECT_EQ(decoded->reservation->id, "res");
  EXPECT_EQ(decoded->reservation->secret.reveal(), "s/1");
  EXPECT_EQ(decoded->reservation->expiresAt, status.reservation->expiresAt);
  // Encoding the decoded value again must give the same text, which also covers members not
  // compared one by one, such as the catalog generation.
  EXPECT_EQ(encoded(*decoded), text);
}

TEST(RemotePhase, TextsAreExactAndCaseSensitive) {
  for (const RemotePhase phase : {RemotePhase::uninitialized, RemotePhase::initializing, RemotePhase::ready}) {
    EXPECT_EQ(remotePhaseFromText(remotePhaseText(phase)), phase);
  }
  // The loop above would pass with any spelling that both functions agree on, so one text is
  // pinned literally.
  EXPECT_EQ(remotePhaseText(RemotePhase::initializing), "initializing");
  // Unknown text, wrong case and the empty string give an empty optional, not a default phase.
  EXPECT_EQ(remotePhaseFromText("Initializing"), std::nullopt);
  EXPECT_EQ(remotePhaseFromText(""), std::nullopt);
}

TEST(BootstrapSource, WireValues) {
  // These strings are fixed apart from the enumerators' names, so renaming an enumerator must
  // leave them as they are.
  EXPECT_EQ(bootstrapSourceWireValue(BootstrapSource::emptyDatabase), "empty_database");
  EXPECT_EQ(bootstrapSourceWireValue(BootstrapSource::anonymousLocalDatabase), "anonymous_local_database");
}

TEST(BackendEnvironment, EqualityAndCodec) {
  const BackendEnvironment environment{"prod", QUrl("https://sync.example.com/"), false};
  EXPECT_EQ(environment, (BackendEnvironment{"prod", QUrl("https://sync.example.com/"), false}));
  // The origin is compared with its trailing slash, so the same host with and without it makes two
  // different environments. The identifier, by contrast, is compared under canonical equivalence,
  // as the é cases below show, and the hash follows the same rule.
  EXPECT_NE(environment, (BackendEnvironment{"prod", QUrl("https://sync.example.com"), false}));
  EXPECT_NE(environment, (BackendEnvironment{"prod", QUrl("https://sync.example.com/"), true}));
  EXPECT_EQ((BackendEnvironment{"caf\u00E9", QUrl("https://s/"), false}),
            (BackendEnvironment{"cafe\u0301", QUrl("https://s/"), false}));
  EXPECT_EQ(std::hash<BackendEnvironment>()(BackendEnvironment{"caf\u00E9", QUrl("https://s/"), false}),
            std::hash<BackendEnvironment>()(BackendEnvironment{"cafe\u0301", QUrl("https://s/"), false}));

  const std::string text = encoded(environment);
  // Pins the member names, their order and the origin's slashes, which are written unescaped.
  EXPECT_EQ(text, R"({"allowsInsecureHTTPForIsolatedDev":false,"id":"prod","syncOrigin":"https://sync.example.com/"})");
  const auto read = document::readJSON(text);
  ASSERT_TRUE(read.hasValue());
  EXPECT_EQ(BackendEnvironment::fromJSON(read->root), environment);
  // Lacks the insecure HTTP flag. Decoding must fail then, and not fall back to a value nobody
  // stated.
  const auto missing = document::readJSON(R"({"id":"prod","syncOrigin":"https://s/"})");
  EXPECT_EQ(BackendEnvironment::fromJSON(missing->root), std::nullopt);
}

TEST(HTTPAccountSyncProvisioningFailure, TextsAndEquality) {
  using Failure = HTTPAccountSyncProvisioningFailure;
  // what() returns a C string, so STREQ is needed to compare the characters; EXPECT_EQ on two such
  // pointers would compare addresses.
  EXPECT_STREQ(Failure::http(401).what(), "The sync service rejected the request (HTTP 401).");
  EXPECT_STREQ(Failure::invalidConfiguration().what(), "The sync service configuration is invalid.");
  EXPECT_STREQ(Failure::invalidAccount().what(), "The session does not belong to this account.");
  EXPECT_STREQ(Failure::invalidResponse().what(), "The sync service returned an invalid response.");
  EXPECT_EQ(Failure::http(401), Failure::http(401));
  // Two http failures are equal only with the same status, and failures of different kinds are
  // unequal.
  EXPECT_NE(Failure::http(401), Failure::http(403));
  EXPECT_NE(Failure::invalidAccount(), Failure::invalidResponse());
}

TEST(AccountSyncTransportFailure, EveryCaseHasItsText) {
  using Failure = AccountSyncTransportFailure;
  // One native error feeds both the sync and the publicationUnknown rows, so these two share a
  // text and are told apart by kind alone.
  VaskmereSyncError native;
  native.operation = VaskmereSyncOperation::fromCode(2);  // push
  native.sqliteCode = 1;
  native.httpStatus = 401;
  native.message = "refused";
  // A missing found commit is spelled out as "none" in the message, as the second row shows. For
  // sync and publicationUnknown the text is the native error's own, with nothing added about the
  // commit.
  const struct {
    Failure failure;
    Failure::Kind kind;
    std::string text;
  } cases[] = {
      {Failure::intendedCommitChanged("abc1", "def2"), Failure::Kind::intendedCommitChanged,
       "The selected branch changed before push (expected abc1, found def2)."},
      {Failure::intendedCommitChanged("abc1", std::nullopt), Failure::Kind::intendedCommitChanged,
       "The selected branch changed before push (expected abc1, found none)."},
      {Failure::database("disk I/O error"), Failure::Kind::database,
       "VaskMere database operation failed: disk I/O error"},
      {Failure::sync(native, std::nullopt), Failure::Kind::sync, native.text()},
      {Failure::publicationUnknown(native, "abc1"), Failure::Kind::publicationUnknown, native.text()},
      {Failure::invalidEnvironment(), Failure::Kind::invalidEnvironment, "The configured sync environment is invalid."},
      {Failure::invalidAccount(), Failure::Kind::invalidAccount, "The verified account is invalid."},
      {Failure::invalidRoute(), Failure::Kind::invalidRoute, "The account route is not an exact configured sync route."},
      {Failure::mismatchedSession(), Failure::Kind::mismatchedSession,
       "The enrolled session does not belong to this account."},
      {Failure::expiredSession(), Failure::Kind::expiredSession, "The enrolled session has expired."},
      {Failure::providerUnavailable(), Failure::Kind::providerUnavailable,
       "VaskMere\u2019s process-wide credential provider is unavailable."},
      {Failure::routeNotInstalled(), Failure::Kind::routeNotInstalled,
       "No active credential snapshot exists for this route."},
      {Failure::routeNotBound(), Failure::Kind::routeNotBound, "This route is not bound to the selected local database."},
      {Failure::routeDraining(), Failure::Kind::routeDraining, "This route is draining a previous account operation."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.kind(), c.kind) << c.text;
    // One side is a std::string, so this compares contents although what() returns a pointer.
    EXPECT_EQ(c.failure.what(), c.text);
  }
  // The table compares the wrapped failures with native.text() itself, so the literal is checked
  // here once. It names the operation and the SQLite code 1, while the HTTP status 401 does not
  // appear in it.
  EXPECT_EQ(native.text(), "vaskmere sync push failed (SQLite 1): refused");
  // The intended commit and the HTTP status are not in the text, so callers that need them must
  // read them from the failure object.
  EXPECT_EQ(Failure::publicationUnknown(native, "abc1").intendedCommit(), "abc1");
  EXPECT_EQ(Failure::sync(native, std::nullopt).native()->httpStatus, 401);
}

}  // namespace
}  // namespace pallimer
