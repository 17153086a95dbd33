/*
 * Answers enrollment, renewal and counter requests on a loopback test server, and keeps the
 * bindings, sessions and challenges that tests script and inspect. A request first meets the queue
 * of scripted answers for its route, and reaches its handler only when that queue is empty.
 * Normally a challenge is issued and remembered, a proof answering it uses it up, and the device's
 * binding then decides whether a bearer token is handed out. Handlers and test calls share this
 * state under one non-recursive mutex, so a method that takes the lock must not be called by one
 * that already holds it.
 */
#include "app/account_client/testing/fake_account_service.h"

#include <algorithm>
#include <ctime>

#include "app/account_client/json_fields.h"
#include "app/account_client/testing/fake_service_answers.h"
#include "document/json_reader.h"
#include "document/json_writer.h"

namespace pallimer::testing {
namespace {

using platform::testing::LoopbackResponse;
using platform::testing::RecordedRequest;

constexpr std::int64_t kEnrollmentChallengeSeconds = 300;
constexpr std::int64_t kSessionChallengeSeconds = 60;
// Only reported to the client as expires_in. A BearerSession stores no expiry, so a token does not
// lapse after 3600 seconds; tests end it by revoking it.
constexpr std::int64_t kSessionSeconds = 3600;
constexpr const char *kEnrollmentType = "device-enrollment+jwt";
constexpr const char *kReuseType = "device-enrollment-reuse+jwt";
constexpr const char *kRenewalType = "device-renewal+jwt";

// Nests the code one level down, as in {"detail":{"code":"device_reuse_rejected"}}.
LoopbackResponse codedDetail(int status, std::string_view code) {
    return json(status, document::JSONWriter()
                            .beginObject()
                            .key("detail").beginObject().key("code").string(code).endObject()
                            .endObject()
                            .text());
}

// Copies the text into a string of its own, so the result does not depend on how long the parsed
// document lives.
std::optional<std::string> textOf(const document::JSONObject &object, std::string_view key) {
    const auto text = json::text(object, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A JSON request body: Content-Type application/json, an object of strings with these keys.
std::variant<std::map<std::string, std::string>, LoopbackResponse>
stringBody(const RecordedRequest &request, std::initializer_list<std::string_view> required,
           std::initializer_list<std::string_view> optional) {
    // The comparison is exact: a missing header or one with a parameter, such as
    // "application/json; charset=utf-8", gets 415 before the body is looked at.
    if (request.header("Content-Type") != "application/json") return detail(415, "expected application/json");
    const auto document = document::readJSON(request.body);
    const auto *object = document ? document->root.as<document::JSONObject>() : nullptr;
    if (object == nullptr) return detail(400, "malformed body");
    std::map<std::string, std::string> fields;
    for (const auto &member : object->members) {
        const bool known = std::find(required.begin(), required.end(), member.key) != required.end() ||
                           std::find(optional.begin(), optional.end(), member.key) != optional.end();
        const auto *text = member.value.as<std::string_view>();
        // Unknown keys and values that are not strings share this refusal, so adding a field to a
        // request means naming it in the caller's required or optional list.
        if (!known || text == nullptr) return detail(400, "unexpected field " + std::string(member.key));
        // The map owns its copies because the document they come from ends with this function.
        // emplace keeps the first value should a key come twice.
        fields.emplace(member.key, *text);
    }
    for (std::string_view key : required) {
        if (!fields.count(std::string(key))) return detail(400, "missing field " + std::string(key));
    }
    return fields;
}

std::vector<std::string> keysOf(const document::JSONObject &object) {
    std::vector<std::string> keys;
    for (const auto &member : object.members) keys.emplace_back(member.key);
    return keys;
}

// Requires the exact key set of each type, so an extra claim fails just as a missing one does. Any
// type other than renewal and enrollment is treated as reuse; checkProof has already limited the
// types to those its caller accepts.
bool hasClaimsOfType(const document::JSONObject &claims, const std::string &type) {
    if (type == kRenewalType) return claims.hasExactlyKeys({"aud", "exp", "iat", "nonce"});
    if (type == kEnrollmentType) return claims.hasExactlyKeys({"aud", "exp", "iat", "idp_token", "nonce"});
    if (!claims.hasExactlyKeys({"aud", "exp", "iat", "idp_token", "nonce", "reuse"})) return false;
    // The exact key check above guarantees that find returns a member here, so only its type is
    // still open.
    const auto *reuse = claims.find("reuse")->as<document::JSONObject>();
    if (reuse == nullptr || !reuse->hasExactlyKeys({"expected_user_id", "require_existing_binding"})) return false;
    const auto *required = reuse->find("require_existing_binding")->as<bool>();
    // The flag must be present and true; a reuse proof saying false is refused like a malformed
    // one.
    return textOf(*reuse, "expected_user_id") && required != nullptr && *required;
}

} // namespace

FakeAccountService::FakeAccountService(const std::optional<platform::testing::TlsIdentity> &tls)
    : server_(tls ? std::make_unique<platform::testing::LoopbackServer>(*tls)
                  : std::make_unique<platform::testing::LoopbackServer>()) {
    // The path given here is also the key of the scripted answers. Two methods on one path, such
    // as GET and DELETE of /v1/account, therefore draw from the same queue, and whichever request
    // comes first takes the next answer.
    route("POST", "/token", &FakeAccountService::identityProviderToken);
    route("POST", "/enrollment/challenge", &FakeAccountService::enrollmentChallenge);
    route("POST", "/enroll", &FakeAccountService::enroll);
    route("POST", "/session/challenge", &FakeAccountService::sessionChallenge);
    route("POST", "/session/renew", &FakeAccountService::renew);
    route("GET", "/counter", &FakeAccountService::counter);
    route("POST", "/counter/increment", &FakeAccountService::incrementCounter);
    route("GET", "/v1/account", &FakeAccountService::accountProfile);
    route("DELETE", "/v1/account", &FakeAccountService::deleteAccount);
    route("PUT", "/v1/devices/current/platform", &FakeAccountService::registerPlatform);
    route("DELETE", "/v1/devices/current", &FakeAccountService::unbindDevice);
    route("GET", "/v1/account/mcp-tokens", &FakeAccountService::listMCPTokens);
    route("POST", "/v1/account/mcp-tokens", &FakeAccountService::createMCPToken);
    route("DELETE", kMCPTokenPathPrefix, &FakeAccountService::revokeMCPToken, true);
    route("GET", "/authorize", &FakeAccountService::authorize);
    route("GET", "/v1/apple/login/start", &FakeAccountService::authorize);
    route("POST", "/oauth/token", &FakeAccountService::exchangeCode);
    route("POST", "/v1/apple/login/token", &FakeAccountService::exchangeCode);
}

FakeAccountService::~FakeAccountService() = default;

std::string FakeAccountService::origin() const {
    const std::string url = server_->url("/");
    return url.substr(0, url.size() - 1);
}

// Repeated calls queue up and are used in order. The challenge is not validated, so a test may
// give it any audience or times; once served, it counts as issued like a generated one.
void FakeAccountService::setNextChallenge(const std::string &path, FakeChallenge challenge) {
    std::lock_guard lock(mutex_);
    nextChallenges_[path].push_back(std::move(challenge));
}

// Shares one queue with answerNext, so mixed calls are answered in the order they were made. The
// handler does not run for such a request: no challenge is used up and no binding or session
// changes.
void FakeAccountService::refuseNext(const std::string &path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    refusals_[path].push_back(json(status, std::move(body)));
}

void FakeAccountService::answerNext(const std::string &path, LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    refusals_[path].push_back(std::move(response));
}

void FakeAccountService::setAnswersWithWrongDeviceID(bool wrong) {
    std::lock_guard lock(mutex_);
    wrongDeviceID_ = wrong;
}

void FakeAccountService::setUserForIdentityToken(const std::string &identityToken, const std::string &userID) {
    std::lock_guard lock(mutex_);
    usersByIdentityToken_[identityToken] = userID;
}

void FakeAccountService::bindDevice(const std::string &deviceID, const std::string &userID) {
    std::lock_guard lock(mutex_);
    usersByDevice_[deviceID] = userID;
}

// Ends this one session only. The device stays bound, so it can still renew and get a new token.
void FakeAccountService::revokeAccessToken(const std::string &accessToken) {
    std::lock_guard lock(mutex_);
    sessionsByAccessToken_.erase(accessToken);
}

// Binding and sessions go under one lock, so no request sees the device unbound while its tokens
// still work.
void FakeAccountService::revokeDevice(const std::string &deviceID) {
    std::lock_guard lock(mutex_);
    usersByDevice_.erase(deviceID);
    std::erase_if(sessionsByAccessToken_, [&](const auto &entry) { return entry.second.deviceID == deviceID; });
}

// The bindings stay on purpose of the answer: renew must still find the device's user to reply
// "account_deleting" instead of "device_unknown".
void FakeAccountService::markAccountDeleted(const std::string &userID) {
    std::lock_guard lock(mutex_);
    usersMarkedDeleted_.push_back(userID);
    std::erase_if(sessionsByAccessToken_, [&](const auto &entry) { return entry.second.userID == userID; });
}

std::vector<std::string> FakeAccountService::boundDevices() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> devices;
    for (const auto &[deviceID, userID] : usersByDevice_) devices.push_back(deviceID);
    return devices;
}

std::optional<std::string> FakeAccountService::userOfAccessToken(const std::string &accessToken) const {
    std::lock_guard lock(mutex_);
    const auto found = sessionsByAccessToken_.find(accessToken);
    return found == sessionsByAccessToken_.end() ? std::nullopt : std::optional(found->second.userID);
}

std::optional<std::string> FakeAccountService::userOfDevice(const std::string &deviceID) const {
    std::lock_guard lock(mutex_);
    const auto found = usersByDevice_.find(deviceID);
    return found == usersByDevice_.end() ? std::nullopt : std::optional(found->second);
}

std::vector<AcceptedProof> FakeAccountService::acceptedProofs() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// Reads the live sessions, so a revoked token is no longer listed. A test that needs such a token
// must collect it before revoking. The order is that of the map's keys, not of issue.
std::vector<std::string> FakeAccountService::issuedAccessTokens() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> tokens;
    for (const auto &[token, session] : sessionsByAccessToken_) tokens.push_back(token);
    return tokens;
}

std::vector<std::string> FakeAccountService::deletedUsers() const {
    std::lock_guard lock(mutex_);
    return deletedUsers_;
}

// Keeps the nonces of used and scripted challenges too, in order of issue, unlike outstanding_,
// which shrinks as proofs arrive.
std::vector<std::string> FakeAccountService::issuedNonces() const {
    std::lock_guard lock(mutex_);
    return nonces_;
}

void FakeAccountService::route(const std::string &method, const std::string &path, Handler handler, bool prefix) {
    // Path and handler are captured by value because the server keeps this function after route
    // has returned.
    auto answer = [this, path, handler](const Request &request) {
        {
            // The inner scope releases the mutex before the handler runs. Handlers lock it
            // themselves, so holding it across the call would deadlock.
            std::lock_guard lock(mutex_);
            // Looked up by the registered path, not the requested one. For a prefix route, an
            // answer queued under the prefix therefore serves whatever id follows it.
            auto &queue = refusals_[path];
            if (!queue.empty()) {
                Response refusal = std::move(queue.front());
                queue.pop_front();
                return refusal;
            }
        }
        return (this->*handler)(request);
    };
    if (prefix) {
        server_->handleUnder(method, path, answer);
    } else {
        server_->handle(method, path, answer);
    }
}

// The username itself becomes the user ID: after a login as "alice", enrolling with the returned
// token binds the device to "alice".
FakeAccountService::Response FakeAccountService::identityProviderToken(const Request &request) {
    auto body = stringBody(request, {"username"}, {});
    if (auto *refusal = std::get_if<Response>(&body)) return *refusal;
    const std::string username = std::get<0>(body).at("username");
    const std::string token = "idp-" + randomHex(8);
    std::lock_guard lock(mutex_);
    usersByIdentityToken_[token] = username;
    return json(200, document::JSONWriter().beginObject().key("access_token").string(token).endObject().text());
}

FakeAccountService::Response FakeAccountService::enrollmentChallenge(const Request &request) {
    return issueChallenge(request, enrollmentAudience(), kEnrollmentChallengeSeconds);
}

FakeAccountService::Response FakeAccountService::sessionChallenge(const Request &request) {
    return issueChallenge(request, renewalAudience(), kSessionChallengeSeconds);
}

FakeAccountService::Response FakeAccountService::issueChallenge(const Request &request, const std::string &audience,
                                                                 std::int64_t lifetime) {
    // Checked before the scripted queue is touched, so a malformed request does not use up a
    // scripted challenge.
    if (!request.body.empty() || request.header("Content-Type")) return detail(400, "a challenge request has no body");
    std::lock_guard lock(mutex_);
    FakeChallenge challenge;
    // Keyed by the path as requested, so setNextChallenge must name exactly that path.
    auto &scripted = nextChallenges_[request.path];
    if (!scripted.empty()) {
        challenge = std::move(scripted.front());
        scripted.pop_front();
    } else {
        const std::int64_t now = std::time(nullptr);
        // The expiry follows from a single clock reading: at time 1000, a session challenge with a
        // lifetime of 60 expires at 1060.
        challenge = FakeChallenge{randomHex(16), audience, now, now + lifetime};
    }
    // Scripted and generated challenges are both recorded here; checkProof accepts only what it
    // finds in this list.
    outstanding_.push_back(challenge);
    nonces_.push_back(challenge.nonce);
    // The audience is a URL, so with slashes escaped the client must decode the JSON string before
    // signing it; copying the raw characters would yield an audience that does not match.
    return json(200, document::JSONWriter(document::SlashEscaping::escaped)
                         .beginObject()
                         .key("audience").string(challenge.audience)
                         .key("expires_at").integer(challenge.expiresAt)
                         .key("issued_at").integer(challenge.issuedAt)
                         .key("nonce").string(challenge.nonce)
                         .endObject()
                         .text());
}

// Verifies the proof, then its claims, then finds the challenge. Failures of the first two leave
// the challenge outstanding. It locks the mutex itself, so callers must not hold it.
std::variant<AcceptedProof, FakeAccountService::Response>
FakeAccountService::checkProof(const std::string &proofText, const std::string &endpoint,
                               const std::vector<std::string> &types) {
    const auto proof = verifyDeviceProof(proofText);
    if (!proof || std::find(types.begin(), types.end(), proof->type) == types.end()) {
        return detail(401, "invalid device proof");
    }
    const auto claimsDocument = document::readJSON(proof->claimsText);
    const auto &claims = *claimsDocument->root.as<document::JSONObject>();
    if (!hasClaimsOfType(claims, proof->type)) return detail(401, "invalid device proof");
    // A time claim that is not an integer becomes -1, which no clock-stamped challenge carries, so
    // it ends as an unmatched challenge.
    const FakeChallenge answered{textOf(claims, "nonce").value_or(""), textOf(claims, "aud").value_or(""),
                                 json::integer(claims, "iat").value_or(-1), json::integer(claims, "exp").value_or(-1)};
    std::lock_guard lock(mutex_);
    // All four values must equal those issued; the clock is not read here, so a scripted challenge
    // with past times still matches.
    const auto issued = std::find_if(outstanding_.begin(), outstanding_.end(), [&](const FakeChallenge &c) {
        return c.nonce == answered.nonce && c.audience == answered.audience && c.issuedAt == answered.issuedAt &&
               c.expiresAt == answered.expiresAt;
    });
    if (issued == outstanding_.end()) return detail(401, "challenge expired or already used");
    // Finding and erasing happen under the same lock, so two simultaneous requests with one proof
    // cannot both succeed. The challenge stays used even if the caller refuses the request
    // afterwards, for example with a 409.
    outstanding_.erase(issued);
    return AcceptedProof{*proof, keysOf(claims), endpoint, std::nullopt};
}

FakeAccountService::Response FakeAccountService::enroll(const Request &request) {
    auto body = stringBody(request, {"proof"}, {"authorization_code"});
    if (auto *refusal = std::get_if<Response>(&body)) return *refusal;
    auto &fields = std::get<0>(body);
    auto checked = checkProof(fields.at("proof"), "/enroll", {kEnrollmentType, kReuseType});
    if (auto *refusal = std::get_if<Response>(&checked)) return *refusal;
    AcceptedProof accepted = std::get<AcceptedProof>(std::move(checked));
    if (fields.count("authorization_code")) accepted.authorizationCode = fields.at("authorization_code");

    const auto claimsDocument = document::readJSON(accepted.proof.claimsText);
    const auto &claims = *claimsDocument->root.as<document::JSONObject>();
    const std::string identityToken = *textOf(claims, "idp_token");
    const std::string deviceID = accepted.proof.deviceID;
    // Taken only now because checkProof locks the same mutex. The codes, users and bindings are
    // read and the new binding written under this one lock.
    std::lock_guard lock(mutex_);
    // Applies only to identity tokens with a recorded code. An absent authorization code compares
    // unequal to any string, so leaving it out is refused like sending a wrong one.
    if (const auto code = codesByAppleToken_.find(identityToken);
        code != codesByAppleToken_.end() && accepted.authorizationCode != code->second) {
        return detail(401, "apple authorization rejected");
    }
    const auto named = usersByIdentityToken_.find(identityToken);
    // A token without a mapped user gets a user derived from it: "abc" enrolls as "user:abc", so
    // the same token names the same user each time.
    const std::string user = named == usersByIdentityToken_.end() ? "user:" + identityToken : named->second;
    const auto bound = usersByDevice_.find(deviceID);
    if (accepted.proof.type == kReuseType) {
        const auto *reuse = claims.find("reuse")->as<document::JSONObject>();
        // The bound user must equal both the expected user and the token's user. With the device
        // bound to "alice" and "alice" expected, a token of "bob" still gets 409.
        if (bound == usersByDevice_.end() || bound->second != *textOf(*reuse, "expected_user_id") ||
            bound->second != user) {
            return codedDetail(409, "device_reuse_rejected");
        }
    } else if (bound != usersByDevice_.end() && bound->second != user) {
        return codedDetail(409, "device_bound_to_other_user");
    }
    // Reached only after every refusal, so a rejected enrollment leaves binding and accepted
    // proofs as they were. Enrolling again for the same user rewrites the same binding and gives a
    // further token.
    usersByDevice_[deviceID] = user;
    accepted_.push_back(std::move(accepted));
    return session(user, deviceID);
}

FakeAccountService::Response FakeAccountService::renew(const Request &request) {
    auto body = stringBody(request, {"proof"}, {});
    if (auto *refusal = std::get_if<Response>(&body)) return *refusal;
    auto checked = checkProof(std::get<0>(body).at("proof"), "/session/renew", {kRenewalType});
    if (auto *refusal = std::get_if<Response>(&checked)) return *refusal;
    AcceptedProof accepted = std::get<AcceptedProof>(std::move(checked));
    std::lock_guard lock(mutex_);
    const auto bound = usersByDevice_.find(accepted.proof.deviceID);
    if (bound == usersByDevice_.end()) return detail(401, "device_unknown");
    const std::string user = bound->second;
    if (std::find(usersMarkedDeleted_.begin(), usersMarkedDeleted_.end(), user) != usersMarkedDeleted_.end()) {
        return detail(401, "account_deleting");
    }
    // Copied before the proof is moved away on the next line, since the session still needs it.
    const std::string deviceID = accepted.proof.deviceID;
    accepted_.push_back(std::move(accepted));
    return session(user, deviceID);
}

// Called with the mutex held.
FakeAccountService::Response FakeAccountService::session(const std::string &userID, const std::string &deviceID) {
    const std::string accessToken = "at-" + randomHex(16);
    // Earlier sessions of the device are left in place, so a renewal does not invalidate the token
    // it replaces.
    sessionsByAccessToken_[accessToken] = BearerSession{userID, deviceID};
    return json(200, document::JSONWriter()
                         .beginObject()
                         .key("access_token").string(accessToken)
                         .key("device_id").string(wrongDeviceID_ ? "other-" + deviceID : deviceID)
                         .key("expires_in").integer(kSessionSeconds)
                         .key("user_id").string(userID)
                         .endObject()
                         .text());
}

// Called with the mutex held.
std::optional<FakeAccountService::BearerSession> FakeAccountService::sessionOfBearer(const Request &request) const {
    const auto authorization = request.header("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme is matched with its case and a single space; "bearer x" counts as no token.
    if (!authorization || !authorization->starts_with(prefix)) return std::nullopt;
    const auto found = sessionsByAccessToken_.find(authorization->substr(prefix.size()));
    // Returns a copy, so the session stays usable even if the answer then erases its entry.
    return found == sessionsByAccessToken_.end() ? std::nullopt : std::optional(found->second);
}

// The answer runs with the mutex held, so it may use the maps directly but must not call a method
// that locks, including this one.
FakeAccountService::Response
FakeAccountService::withBearer(const Request &request, const std::function<Response(const BearerSession &)> &answer) {
    std::lock_guard lock(mutex_);
    const auto session = sessionOfBearer(request);
    if (!session) return detail(401, "invalid or expired api token");
    return answer(*session);
}

FakeAccountService::Response FakeAccountService::counter(const Request &request) {
    return withBearer(request, [&](const BearerSession &session) {
        return json(200, document::JSONWriter()
                             .beginObject()
                             .key("user_id").string(session.userID)
                             .key("value").integer(counters_[session.userID])
                             .endObject()
                             .text());
    });
}

FakeAccountService::Response FakeAccountService::incrementCounter(const Request &request) {
    const Response refusal = withBearer(request, [&](const BearerSession &session) {
        ++counters_[session.userID];
        return LoopbackResponse::withStatus(204);
    });
    // The 204 never reaches the client: it marks that the increment was done, and the reply is
    // then the new value from counter. That call comes after withBearer has released the lock, and
    // bypasses route, so an answer scripted for "/counter" is not used up by an increment.
    return refusal.status == 204 ? counter(request) : refusal;
}

} // namespace pallimer::testing
