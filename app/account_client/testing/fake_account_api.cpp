// The fake account service's account API: profile, platform registration, device unbind,
// account deletion and MCP tokens.
#include <algorithm>
#include <ctime>
#include <strings.h>

#include "app/account_client/json_fields.h"
#include "app/account_client/testing/fake_account_service.h"
#include "app/account_client/testing/fake_service_answers.h"
#include "document/json_reader.h"
#include "document/json_writer.h"

namespace pallimer::testing {
namespace {

using platform::testing::LoopbackResponse;
using platform::testing::RecordedRequest;

constexpr std::int64_t kMinimumTokenDays = 1;
constexpr std::int64_t kMaximumTokenDays = 90;
constexpr std::int64_t kSecondsPerDay = 86400;
// The length after the prefix that the client's hasMCPTokenForm demands.
constexpr std::size_t kTokenRandomCharacters = 43;

// Formats in UTC, as the trailing Z says: time 0 gives 1970-01-01T00:00:00Z.
std::string internetTime(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string randomUUID() {
    // The pieces take 8, 4, 4 and 4 digits and then the rest, so at least 20 digits are needed or
    // the last substr throws.
    const std::string hex = randomHex(16);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

// The request's JSON object, when it is sent as application/json.
std::variant<document::JSONDocument, LoopbackResponse> jsonObjectBody(const RecordedRequest &request) {
    if (request.header("Content-Type") != "application/json") return detail(415, "expected application/json");
    auto document = document::readJSON(request.body);
    // Callers dereference the root as an object without testing it again, which relies on this
    // check.
    if (!document || !document->root.as<document::JSONObject>()) return detail(400, "malformed body");
    return std::move(*document);
}

} // namespace

FakeAccountService::Response FakeAccountService::accountProfile(const Request &request) {
    return withBearer(request, [&](const BearerSession &session) {
        document::JSONWriter body;
        body.beginObject().key("devices").beginArray();
        // Gathered while the devices are written, because the platforms array comes later in the
        // same answer and the writer emits members in order.
        std::vector<std::string> platforms;
        bool everyDeviceRegistered = true;
        for (const auto &[deviceID, userID] : usersByDevice_) {
            if (userID != session.userID) continue;
            // "caller" marks the device whose session made the request, so a client can tell
            // itself from the user's other devices.
            body.beginObject().key("caller").boolean(deviceID == session.deviceID).key("device_id").string(deviceID).endObject();
            const auto platform = platformsByDevice_.find(deviceID);
            // One unregistered device makes this false for good. With two devices of which one is
            // registered as mac, platforms is ["mac"] and platforms_complete is false. Two macs
            // would list "mac" twice.
            everyDeviceRegistered = everyDeviceRegistered && platform != platformsByDevice_.end();
            if (platform != platformsByDevice_.end()) platforms.push_back(platform->second);
        }
        body.endArray();
        body.key("features").beginObject().key("experimental_mcp").string("available").endObject();
        body.key("identities").beginArray().string("apple:" + session.userID).endArray();
        body.key("platforms").beginArray();
        for (const std::string &platform : platforms) body.string(platform);
        body.endArray();
        // A user without devices leaves the flag at its initial true, so the empty list has to be
        // excluded separately.
        body.key("platforms_complete").boolean(everyDeviceRegistered && !platforms.empty());
        body.key("user_id").string(session.userID).endObject();
        return json(200, body.text());
    });
}

FakeAccountService::Response FakeAccountService::deleteAccount(const Request &request) {
    return withBearer(request, [&](const BearerSession &session) {
        // Records the request and nothing more: the user's devices, platforms and tokens stay as
        // they are here, and 202 says accepted rather than done.
        deletedUsers_.push_back(session.userID);
        return LoopbackResponse::withStatus(202);
    });
}

FakeAccountService::Response FakeAccountService::registerPlatform(const Request &request) {
    // The body is judged before the session, so a malformed one is answered 415 or 400 whatever
    // bearer token came with it. createMCPToken keeps the same order.
    auto body = jsonObjectBody(request);
    if (auto *refusal = std::get_if<LoopbackResponse>(&body)) return *refusal;
    // object, and the platform view read from it, point into body, which must therefore stay alive
    // until the handler below has run.
    const auto &object = *std::get<document::JSONDocument>(body).root.as<document::JSONObject>();
    const auto platform = json::text(object, "platform");
    if (!object.hasExactlyKeys({"platform"}) || !platform || (*platform != "mac" && *platform != "ios")) {
        return detail(400, "expected {\"platform\": \"mac\" | \"ios\"}");
    }
    return withBearer(request, [&](const BearerSession &session) {
        // Registering again replaces the device's earlier platform instead of adding a second one.
        platformsByDevice_[session.deviceID] = std::string(*platform);
        return LoopbackResponse::withStatus(204);
    });
}

FakeAccountService::Response FakeAccountService::unbindDevice(const Request &request) {
    return withBearer(request, [&](const BearerSession &session) {
        // Both maps are cleared together. A platform left behind would make the device count as
        // registered if it were enrolled again.
        usersByDevice_.erase(session.deviceID);
        platformsByDevice_.erase(session.deviceID);
        return LoopbackResponse::withStatus(204);
    });
}

FakeAccountService::Response FakeAccountService::listMCPTokens(const Request &request) {
    return withBearer(request, [&](const BearerSession &session) {
        document::JSONWriter body;
        body.beginObject().key("tokens").beginArray();
        // Indexing creates an empty list for a user who has no tokens yet, so the answer is an
        // empty array and not an error.
        for (const MCPToken &token : mcpTokensByUser_[session.userID]) {
            body.beginObject()
                .key("client_name").string(token.clientName)
                .key("expires_at").string(token.expiresAt)
                .key("id").string(token.id)
                .key("issued_at").string(token.issuedAt)
                .key("revoked_at");
            // Revoked tokens remain in the list with their time; active ones carry an explicit
            // null, which the client's decoder treats like a missing member.
            token.revokedAt ? body.string(*token.revokedAt) : body.null();
            body.endObject();
        }
        body.endArray().endObject();
        return json(200, body.text());
    });
}

FakeAccountService::Response FakeAccountService::createMCPToken(const Request &request) {
    auto body = jsonObjectBody(request);
    if (auto *refusal = std::get_if<LoopbackResponse>(&body)) return *refusal;
    const auto &object = *std::get<document::JSONDocument>(body).root.as<document::JSONObject>();
    const auto clientName = json::text(object, "client_name");
    const auto days = json::integer(object, "expires_in_days");
    // Both ends of the range are accepted, so 1 and 90 pass while 0 and 91 are refused. A fraction
    // such as 1.5 already reads as absent in json::integer.
    if (!object.hasExactlyKeys({"client_name", "expires_in_days"}) || !clientName || !days ||
        *days < kMinimumTokenDays || *days > kMaximumTokenDays) {
        return detail(400, "expected {\"client_name\": text, \"expires_in_days\": 1 to 90}");
    }
    return withBearer(request, [&](const BearerSession &session) {
        // One reading of the clock serves both times, so they differ by exactly the requested
        // days: 2 days is 172800 seconds.
        const std::time_t now = std::time(nullptr);
        const MCPToken token{randomUUID(), std::string(*clientName), internetTime(now),
                             internetTime(now + *days * kSecondsPerDay), std::nullopt};
        // The stored record has no field for the secret, so this answer is the one place it
        // appears; listMCPTokens cannot repeat it.
        mcpTokensByUser_[session.userID].push_back(token);
        // Hexadecimal digits lie within the alphabet the client accepts, and cutting to 43 gives 6
        // + 43 = 49 characters in all.
        const std::string secret = "plmcp_" + randomHex(kTokenRandomCharacters).substr(0, kTokenRandomCharacters);
        return json(201, document::JSONWriter()
                             .beginObject()
                             .key("client_name").string(token.clientName)
                             .key("expires_at").string(token.expiresAt)
                             .key("id").string(token.id)
                             .key("issued_at").string(token.issuedAt)
                             .key("revoked_at").null()
                             .key("token").string(secret)
                             .endObject()
                             .text());
    });
}

FakeAccountService::Response FakeAccountService::revokeMCPToken(const Request &request) {
    // What follows the prefix is taken whole as the id. The path must already be known to start
    // with the prefix, since its length alone is used here.
    const std::string id = request.path.substr(std::string_view(kMCPTokenPathPrefix).size());
    return withBearer(request, [&](const BearerSession &session) {
        // The search covers the caller's own tokens, so another user's id gets the same 404 as an
        // unknown one.
        for (MCPToken &token : mcpTokensByUser_[session.userID]) {
            // Ids match without regard to letter case. A token already revoked is passed over, so
            // revoking it twice gives 204 and then 404, and the first revocation time is kept.
            if (strcasecmp(token.id.c_str(), id.c_str()) != 0 || token.revokedAt) continue;
            token.revokedAt = internetTime(std::time(nullptr));
            return LoopbackResponse::withStatus(204);
        }
        return detail(404, "token not found");
    });
}

} // namespace pallimer::testing
