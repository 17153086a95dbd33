// A fake account service on 127.0.0.1 for tests of the account stack, speaking the enrollment
// API as the client's header describes it, over TLS from a test CA (or plain HTTP):
//
//   POST /token                  {"username"}              -> {"access_token"}, an identity token
//   POST /enrollment/challenge   no body                   -> a challenge, audience <origin>/enroll, 300 s
//   POST /enroll                 {"proof"[, "authorization_code"]}   -> a session
//   POST /session/challenge      no body                   -> a challenge, <origin>/session/renew, 60 s
//   POST /session/renew          {"proof"}                 -> a session
//   GET  /counter, POST /counter/increment   Bearer token  -> {"user_id", "value"}
//
// and the account API, for bearer tokens that /enroll or /session/renew issued (else 401):
//
//   GET    /v1/account                    -> the profile: the user, its bound devices (the
//                                            caller's marked), "experimental_mcp" "available",
//                                            the registered platforms, complete when every
//                                            bound device registered one
//   DELETE /v1/account                    -> 202, the deletion accepted
//   PUT    /v1/devices/current/platform   {"platform": "mac" | "ios"} exactly   -> 204
//   DELETE /v1/devices/current            -> 204, the caller's device unbound (its tokens stay
//                                            valid: the fake keeps no session revocation)
//   GET    /v1/account/mcp-tokens         -> {"tokens": [metadata]}, oldest first
//   POST   /v1/account/mcp-tokens         {"client_name": text, "expires_in_days": 1 to 90}
//                                         -> 201, a receipt with a fresh "plmcp_" token
//   DELETE /v1/account/mcp-tokens/<id>    -> 204 (the id compared without letter case), or 404
//
// and the identity provider's browser login (PKCE, S256 only):
//
//   GET  /authorize, /v1/apple/login/start   response_type=code, client_id, redirect_uri, state,
//        code_challenge, code_challenge_method=S256[, nonce] in this order
//        -> 302 to <redirect_uri>?code=<43 characters>&state=<state>, or a scripted error
//   POST /oauth/token, /v1/apple/login/token   form grant_type=authorization_code, client_id,
//        redirect_uri, code, code_verifier in this order; the code once, with its client and
//        redirect, and a verifier whose S256 is the challenge (else 400)
//        -> {"access_token", "token_type", "expires_in"} or {"identity_token": "h.p.s" with the
//           payload {"iss", "sub", "nonce"}, "authorization_code"}
//
// An Apple enrollment with an identity token from /v1/apple/login/token must carry that token's
// authorization code (else 401), and binds the device to appleAccountUser().
//
// Every challenge is single-use: a proof must carry one that was issued and not yet used, its
// nonce, audience and times unchanged (else 401 "challenge expired or already used"). Proofs are
// checked by verifyDeviceProof (else 401 "invalid device proof") and their claims must be exactly
// the ones their type carries. Enrollment binds the device (the proof key's thumbprint) to the
// identity token's user: a device bound to another user is refused with 409
// "device_bound_to_other_user"; a reuse proof needs the device already bound to the expected user
// (else 409 "device_reuse_rejected"); renewal needs a bound device (else 401 "device_unknown").
// Bodies and Content-Type are checked as the API has them (400 or 415). Tests set the next
// challenges, script answers (a status, a delay) per path, and can make sessions name another
// device. They can also revoke an access token or a device (its binding and every token issued to
// it; its renewals then get 401 "device_unknown"), and mark a user's account deleted (renewals of
// its devices get 401 "account_deleting", its tokens 401).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/account_client/testing/device_proof_verifier.h"
#include "platform/testing/loopback_server.h"

namespace pallimer::testing {

// The revocation's route: the token's id follows.
inline constexpr const char *kMCPTokenPathPrefix = "/v1/account/mcp-tokens/";

struct FakeChallenge {
    std::string nonce;
    std::string audience;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
};

// What one authorization request carried.
struct FakeAuthorization {
    std::string clientID, redirectURI, state, challenge, nonce;
    bool apple = false;
};

// A proof the service accepted, with the challenge it answered.
struct AcceptedProof {
    VerifiedDeviceProof proof;
    std::vector<std::string> claimKeys;  // in the order the proof wrote them
    std::string endpoint;                // "/enroll" or "/session/renew"
    std::optional<std::string> authorizationCode;
};

class FakeAccountService {
public:
    // HTTPS with this identity; plain HTTP without one.
    explicit FakeAccountService(const std::optional<platform::testing::TlsIdentity> &tls);
    ~FakeAccountService();

    // "https://127.0.0.1:<port>" (no trailing slash).
    std::string origin() const;
    std::string enrollmentAudience() const { return origin() + "/enroll"; }
    std::string renewalAudience() const { return origin() + "/session/renew"; }

    // The next challenge of that path ("/enrollment/challenge" or "/session/challenge") is this one.
    void setNextChallenge(const std::string &path, FakeChallenge challenge);
    // The next request to path is answered with this status and body, whatever it holds.
    void refuseNext(const std::string &path, int status, std::string body);
    // The next request to path gets this answer (a stall, a redirect); the revocation's path is
    // "/v1/account/mcp-tokens/".
    void answerNext(const std::string &path, platform::testing::LoopbackResponse response);
    // Sessions name a device other than the proof's.
    void setAnswersWithWrongDeviceID(bool wrong);
    // Enrollment with this identity token binds to this user (otherwise "user:" and the token).
    void setUserForIdentityToken(const std::string &identityToken, const std::string &userID);
    void bindDevice(const std::string &deviceID, const std::string &userID);

    void revokeAccessToken(const std::string &accessToken);
    void revokeDevice(const std::string &deviceID);
    void markAccountDeleted(const std::string &userID);

    std::optional<std::string> userOfDevice(const std::string &deviceID) const;
    // Every device bound to a user now.
    std::vector<std::string> boundDevices() const;
    // The user an access token was issued to, while it is valid.
    std::optional<std::string> userOfAccessToken(const std::string &accessToken) const;
    std::vector<AcceptedProof> acceptedProofs() const;
    std::vector<platform::testing::RecordedRequest> requests() const { return server_->requests(); }
    // Access tokens the service handed out, for checks that none reaches a log.
    std::vector<std::string> issuedAccessTokens() const;
    std::vector<std::string> issuedNonces() const;
    // The browser login: the next authorization answers with this OAuth error instead of a code.
    void failNextAuthorization(const std::string &error);
    void setAppleIssuer(const std::string &issuer);
    // Apple logins from now on are another Apple user's: their identity tokens carry this subject,
    // and enrollment with them binds to this account user. Devices already bound keep their user.
    void setAppleUser(const std::string &subject, const std::string &accountUser);
    std::string appleSubject() const;
    std::string appleAccountUser() const;
    std::vector<FakeAuthorization> authorizations() const;
    // The verifiers of accepted code exchanges, in order.
    std::vector<std::string> exchangedVerifiers() const;
    // Codes and tokens the browser login issued, for checks that none reaches a log.
    std::vector<std::string> browserLoginSecrets() const;

    // Users whose deletion the service accepted.
    std::vector<std::string> deletedUsers() const;

private:
    using Response = platform::testing::LoopbackResponse;
    using Request = platform::testing::RecordedRequest;

    using Handler = Response (FakeAccountService::*)(const Request &);
    struct BearerSession {
        std::string userID;
        std::string deviceID;
    };
    struct MCPToken {
        std::string id, clientName, issuedAt, expiresAt;
        std::optional<std::string> revokedAt;
    };

    void route(const std::string &method, const std::string &path, Handler handler, bool prefix = false);
    Response identityProviderToken(const Request &request);
    Response enrollmentChallenge(const Request &request);
    Response enroll(const Request &request);
    Response sessionChallenge(const Request &request);
    Response renew(const Request &request);
    Response counter(const Request &request);
    Response incrementCounter(const Request &request);
    Response accountProfile(const Request &request);
    Response deleteAccount(const Request &request);
    Response registerPlatform(const Request &request);
    Response unbindDevice(const Request &request);
    Response listMCPTokens(const Request &request);
    Response createMCPToken(const Request &request);
    Response revokeMCPToken(const Request &request);
    Response authorize(const Request &request);
    Response exchangeCode(const Request &request);

    Response issueChallenge(const Request &request, const std::string &audience, std::int64_t lifetime);
    // The accepted proof, or the refusal; takes the challenge it answers.
    std::variant<AcceptedProof, Response> checkProof(const std::string &proofText, const std::string &endpoint,
                                                     const std::vector<std::string> &types);
    Response session(const std::string &userID, const std::string &deviceID);
    std::optional<BearerSession> sessionOfBearer(const Request &request) const;
    // Runs answer with the bearer's session under the lock, or answers 401.
    Response withBearer(const Request &request, const std::function<Response(const BearerSession &)> &answer);

    std::unique_ptr<platform::testing::LoopbackServer> server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<FakeChallenge>> nextChallenges_;
    std::map<std::string, std::deque<Response>> refusals_;
    std::vector<FakeChallenge> outstanding_;  // issued, not yet used
    std::vector<std::string> nonces_;
    bool wrongDeviceID_ = false;
    std::map<std::string, std::string> usersByIdentityToken_;
    std::map<std::string, std::string> usersByDevice_;
    std::map<std::string, BearerSession> sessionsByAccessToken_;
    std::map<std::string, std::string> platformsByDevice_;
    std::map<std::string, std::vector<MCPToken>> mcpTokensByUser_;
    std::vector<std::string> deletedUsers_;
    std::vector<std::string> usersMarkedDeleted_;
    std::optional<std::string> nextAuthorizationError_;
    std::string appleIssuer_ = "https://appleid.apple.com";
    std::string appleSubject_ = "001234.fake-apple-user";
    std::string appleAccountUser_ = "user-apple-web";
    std::vector<FakeAuthorization> authorizations_;
    std::map<std::string, FakeAuthorization> authorizationsByCode_;
    std::vector<std::string> exchangedVerifiers_;
    std::vector<std::string> browserLoginSecrets_;
    std::map<std::string, std::string> codesByAppleToken_;
    std::map<std::string, std::int64_t> counters_;
    std::vector<AcceptedProof> accepted_;
};

} // namespace pallimer::testing
