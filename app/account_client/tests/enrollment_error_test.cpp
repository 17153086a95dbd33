/*
 * Pins how enrollment failures are worded and classified, using tables of cases and no network.
 * The first two tests fix the message of each error, both alone and wrapped in an EnrollmentError.
 * The equality test comes next because the mapping tests compare whole refusals and depend on it
 * telling status numbers apart. The last two go from a server answer to a refusal: map() takes a
 * status and plain detail text, while readServerErrorDetail() and mapServerError() work in
 * sequence from the raw body.
 */
#include <gtest/gtest.h>

#include "app/account_client/enrollment_error.h"
#include "app/account_client/server_error_mapping.h"
#include "platform/keychain/keychain_backing.h"

namespace pallimer {
namespace {

using ServerKind = EnrollmentServerError::Kind;

TEST(EnrollmentErrorTest, EveryCaseHasItsFixedMessage) {
    // A keychain error shows its text if it has one and its number otherwise, so -67000 with an
    // empty text reads "Keychain: -67000". For http() the given text is dropped: status 500 with
    // "secret detail" must read just "HTTP 500.", which keeps server text out of what the user
    // sees.
    const struct {
        EnrollmentError error;
        const char *message;
    } cases[] = {
        {EnrollmentError::keychain(platform::KeychainError(-25300, "The specified item could not be found")),
         "Keychain: The specified item could not be found"},
        {EnrollmentError::keychain(-67000, ""), "Keychain: -67000"},
        {EnrollmentError::http(500, "Internal Server Error: secret detail"), "HTTP 500."},
        {EnrollmentError::server(EnrollmentServerError::httpStatus(401)), "The server returned HTTP 401."},
        {EnrollmentError::invalidResponse(), "The server returned an invalid response."},
        {EnrollmentError::notLoggedIn(), "No API token for this device/server. Run login first."},
        {EnrollmentError::invalidURL(),
         "Expected an absolute HTTP(S) server URL without credentials, query, or fragment."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
        // what() has to carry the same text, so code that catches only std::exception shows the
        // same message.
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(EnrollmentErrorTest, EveryRefusalHasItsFixedMessage) {
    // The two kinds that carry a status differ in wording: unavailable(503) hides the number,
    // httpStatus(418) shows it. The others have one fixed sentence each.
    const struct {
        EnrollmentServerError error;
        const char *message;
    } cases[] = {
        {EnrollmentServerError::unavailable(503), "The enrollment service is unavailable."},
        {EnrollmentServerError::httpStatus(418), "The server returned HTTP 418."},
        {EnrollmentServerError(ServerKind::challengeExpiredOrUsed), "The enrollment challenge expired or was already used."},
        {EnrollmentServerError(ServerKind::invalidProof), "The server rejected the device or identity proof."},
        {EnrollmentServerError(ServerKind::appleAuthorizationRejected),
         "Apple authorization expired or was rejected. Please sign in again."},
        {EnrollmentServerError(ServerKind::deviceUnknown), "This device is not enrolled or its binding is unavailable."},
        {EnrollmentServerError(ServerKind::accountDeleting), "This account is being deleted."},
        {EnrollmentServerError(ServerKind::deviceBoundToOtherUser), "This device is already enrolled to another account."},
        {EnrollmentServerError(ServerKind::deviceReuseRejected), "The existing device binding cannot be reused."},
        {EnrollmentServerError(ServerKind::deletionInProgress), "Account deletion is still in progress."},
        {EnrollmentServerError(ServerKind::unauthorized), "The account session was rejected."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
        // Wrapping a refusal must not add a prefix or change its text.
        EXPECT_EQ(EnrollmentError::server(c.error).errorDescription(), c.message);
    }
}

// Both the kind and the status count. 502 and 503 differ within one kind, and 500 as unavailable
// differs from 500 as httpStatus; if either part were ignored, wrong rows in the mapping tables
// could pass.
TEST(EnrollmentErrorTest, RefusalsAreEqualByCaseAndStatus) {
    EXPECT_EQ(EnrollmentServerError::unavailable(502), EnrollmentServerError::unavailable(502));
    EXPECT_NE(EnrollmentServerError::unavailable(502), EnrollmentServerError::unavailable(503));
    EXPECT_NE(EnrollmentServerError::unavailable(500), EnrollmentServerError::httpStatus(500));
    EXPECT_EQ(EnrollmentServerError(ServerKind::deviceUnknown), EnrollmentServerError(ServerKind::deviceUnknown));
    EXPECT_NE(EnrollmentServerError(ServerKind::deviceUnknown), EnrollmentServerError(ServerKind::accountDeleting));
}

// Here detail is text already taken out of the answer; BodyCase below holds the raw body instead.
struct MapCase {
    std::int64_t status;
    const char *detail;
    EnrollmentServerError expected;
};

// Statuses 500 to 599 mean unavailable whatever the detail says, with 499 and 600 as the rows just
// outside. The detail is read for 401 only: "invalid device proof" gives invalidProof there, but
// httpStatus(403) with 403.
TEST(EnrollmentErrorTest, MapDecidesByStatusAndTheUnauthorizedDetails) {
    // Letter case and outer white space are ignored. A code such as device_unknown must be the
    // whole detail, so "device_unknown: no such device" stays httpStatus(401), whereas a phrase
    // such as "invalid device proof" may sit inside a longer sentence. If two phrases occur, the
    // expired challenge wins over the rejected token, even when it comes later in the text.
    const MapCase cases[] = {
        {401, "  \n Your CHALLENGE Expired Or Already Used, sorry\n ", EnrollmentServerError(ServerKind::challengeExpiredOrUsed)},
        {401, "DEVICE_UNKNOWN", EnrollmentServerError(ServerKind::deviceUnknown)},
        {401, "device_unknown: no such device", EnrollmentServerError::httpStatus(401)},
        {401, "Unknown device binding", EnrollmentServerError(ServerKind::deviceUnknown)},
        {401, "account_deleting", EnrollmentServerError(ServerKind::accountDeleting)},
        {401, "invalid_proof", EnrollmentServerError(ServerKind::invalidProof)},
        {401, "the invalid device proof was refused", EnrollmentServerError(ServerKind::invalidProof)},
        {401, "invalid or expired API token", EnrollmentServerError(ServerKind::unauthorized)},
        {401, "invalid or expired api token; challenge expired or already used",
         EnrollmentServerError(ServerKind::challengeExpiredOrUsed)},
        {401, "", EnrollmentServerError::httpStatus(401)},
        {401, "\u2003device_unknown\u2003", EnrollmentServerError(ServerKind::deviceUnknown)},  // Unicode white space
        {403, "invalid device proof", EnrollmentServerError::httpStatus(403)},
        {500, "invalid device proof", EnrollmentServerError::unavailable(500)},
        {503, "", EnrollmentServerError::unavailable(503)},
        {599, "", EnrollmentServerError::unavailable(599)},
        {499, "", EnrollmentServerError::httpStatus(499)},
        {600, "", EnrollmentServerError::httpStatus(600)},
        {302, "", EnrollmentServerError::httpStatus(302)},
    };
    for (const MapCase &c : cases) {
        // Prints the status and detail, because all rows fail on this same line.
        EXPECT_EQ(EnrollmentServerError::map(c.status, c.detail), c.expected) << c.status << " " << c.detail;
    }
}

// The body is the answer as received, so it may be empty, HTML, or JSON of the wrong shape.
struct BodyCase {
    std::int64_t status;
    const char *body;
    EnrollmentServerError expected;
};

// A known code decides first, but only under its own status: apple_authorization_rejected counts
// with 401 and not with 403. With 401 an unknown code falls back to the message, so "other" with
// "Invalid device proof" gives invalidProof.
TEST(ServerErrorMappingTest, CodesAndConflictMessagesThenTheStatusRules) {
    // Codes are matched with their exact letter case, so DEVICE_BOUND_TO_OTHER_USER gives
    // httpStatus(409). Conflict sentences ignore case and outer white space but must match as a
    // whole: one extra " now" at the end gives httpStatus(409). They count only when detail is
    // itself a string, not as the message of an object without a code. A code that is not a
    // string, such as 401, discards the entire detail, including its valid message.
    const BodyCase cases[] = {
        {409, R"({"detail":{"code":"device_bound_to_other_user","message":"anything"}})",
         EnrollmentServerError(ServerKind::deviceBoundToOtherUser)},
        {409, R"({"detail":{"code":"device_reuse_rejected"}})", EnrollmentServerError(ServerKind::deviceReuseRejected)},
        {409, R"({"detail":{"code":"account_deletion_in_progress","message":null}})",
         EnrollmentServerError(ServerKind::deletionInProgress)},
        {409, R"({"detail":{"code":"DEVICE_BOUND_TO_OTHER_USER"}})", EnrollmentServerError::httpStatus(409)},
        {409, R"({"detail":{"message":"device already enrolled to another user; choose a different device profile"}})",
         EnrollmentServerError::httpStatus(409)},
        {409, R"({"detail":" \n DEVICE ALREADY ENROLLED TO ANOTHER USER; CHOOSE A DIFFERENT DEVICE PROFILE\n "})",
         EnrollmentServerError(ServerKind::deviceBoundToOtherUser)},
        {409, R"({"detail":"device already enrolled to another user; choose a different device profile now"})",
         EnrollmentServerError::httpStatus(409)},
        {409, R"({"detail":"Account deletion is still in progress; retry enrollment later"})",
         EnrollmentServerError(ServerKind::deletionInProgress)},
        {409, R"({"detail":"challenge expired or already used"})", EnrollmentServerError::httpStatus(409)},
        {409, "", EnrollmentServerError::httpStatus(409)},
        {401, R"({"detail":{"code":"apple_authorization_rejected","message":"invalid device proof"}})",
         EnrollmentServerError(ServerKind::appleAuthorizationRejected)},
        {403, R"({"detail":{"code":"apple_authorization_rejected","message":"whatever"}})",
         EnrollmentServerError::httpStatus(403)},
        {401, R"({"detail":{"code":"other","message":"Invalid device proof"}})", EnrollmentServerError(ServerKind::invalidProof)},
        {401, R"({"detail":{"code":"other"}})", EnrollmentServerError::httpStatus(401)},
        {401, R"({"detail":"device_unknown","extra":[1,2]})", EnrollmentServerError(ServerKind::deviceUnknown)},
        {401, R"({"detail":null})", EnrollmentServerError::httpStatus(401)},
        // Bodies that count as no detail.
        {409, R"({"detail":[{"loc":["body","proof"],"msg":"field required"}]})", EnrollmentServerError::httpStatus(409)},
        {401, R"({"detail":[{"msg":"invalid device proof"}]})", EnrollmentServerError::httpStatus(401)},
        {401, R"({"detail":{"code":401,"message":"invalid device proof"}})", EnrollmentServerError::httpStatus(401)},
        {401, "<html><body>invalid device proof</body></html>", EnrollmentServerError::httpStatus(401)},
        {401, "", EnrollmentServerError::httpStatus(401)},
        {502, "<html>Bad Gateway</html>", EnrollmentServerError::unavailable(502)},
        {302, "", EnrollmentServerError::httpStatus(302)},
    };
    for (const BodyCase &c : cases) {
        // Runs both steps as a pair: the reader pulls out the detail, then the mapper combines it
        // with the status. A body without a usable detail must not fail the call; the status alone
        // decides, so an HTML page with 502 gives unavailable(502).
        EXPECT_EQ(mapServerError(c.status, readServerErrorDetail(c.body)), c.expected) << c.status << " " << c.body;
    }
}

} // namespace
} // namespace pallimer
