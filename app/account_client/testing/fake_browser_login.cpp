// The fake identity provider's browser login: the authorization request and the code exchange.
#include "app/account_client/testing/fake_account_service.h"
#include "app/account_client/testing/fake_service_answers.h"
#include "document/json_writer.h"

namespace pallimer::testing {
namespace {

using platform::testing::LoopbackResponse;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Counted in characters of the finished code, while randomHex counts bytes, so authorize cuts its
// output down to this.
constexpr std::size_t kCodeLength = 43;

// Holds when the fields carry exactly these names in this order. An extra, missing, repeated or
// reordered field fails, and that lets the callers read values by fixed position afterwards.
bool hasNames(const Fields &fields, std::initializer_list<std::string_view> names) {
    if (fields.size() != names.size()) return false;
    std::size_t i = 0;
    for (std::string_view name : names) {
        if (fields[i++].first != name) return false;
    }
    return true;
}

// The OAuth form of a refusal, {"error": ...} with status 400, where detail() answers {"detail":
// ...}.
LoopbackResponse oauthError(std::string_view error) {
    return json(400, document::JSONWriter().beginObject().key("error").string(error).endObject().text());
}

} // namespace

// Arms one failure: the next well-formed authorization request uses it up, and a second call
// before then replaces the first error. A request refused for its shape leaves it armed.
void FakeAccountService::failNextAuthorization(const std::string &error) {
    std::lock_guard lock(mutex_);
    nextAuthorizationError_ = error;
}

void FakeAccountService::setAppleIssuer(const std::string &issuer) {
    std::lock_guard lock(mutex_);
    appleIssuer_ = issuer;
}

// Takes effect when a code is exchanged, not when it is issued: the subject goes into the token's
// "sub" and the account user is recorded for that token. Tokens handed out earlier keep their
// values.
void FakeAccountService::setAppleUser(const std::string &subject, const std::string &accountUser) {
    std::lock_guard lock(mutex_);
    appleSubject_ = subject;
    appleAccountUser_ = accountUser;
}

std::string FakeAccountService::appleSubject() const {
    std::lock_guard lock(mutex_);
    return appleSubject_;
}

std::string FakeAccountService::appleAccountUser() const {
    std::lock_guard lock(mutex_);
    return appleAccountUser_;
}

// Returns a copy made under the lock, so later requests do not change what the caller holds.
std::vector<FakeAuthorization> FakeAccountService::authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
}

std::vector<std::string> FakeAccountService::exchangedVerifiers() const {
    std::lock_guard lock(mutex_);
    return exchangedVerifiers_;
}

std::vector<std::string> FakeAccountService::browserLoginSecrets() const {
    std::lock_guard lock(mutex_);
    return browserLoginSecrets_;
}

// Answers a well-formed request with a 302 to its redirect URI, carrying either a fresh code or
// the armed error. The request is remembered under the code, so that exchangeCode can hold the
// second step to what the first one said.
FakeAccountService::Response FakeAccountService::authorize(const Request &request) {
    const bool apple = request.path == "/v1/apple/login/start";
    // A target without "?" gives an empty query, which formFields refuses because its one piece
    // has no "=", so it ends as invalid_request.
    const std::size_t question = request.target.find('?');
    const auto fields = formFields(question == std::string::npos ? "" : request.target.substr(question + 1));
    const bool named = fields && (apple ? hasNames(*fields, {"response_type", "client_id", "redirect_uri", "state",
                                                              "code_challenge", "code_challenge_method", "nonce"})
                                        : hasNames(*fields, {"response_type", "client_id", "redirect_uri", "state",
                                                              "code_challenge", "code_challenge_method"}));
    // The positions follow the name lists above: 0 is response_type and 5 is
    // code_challenge_method. The test of named must come first, since fields may hold nothing.
    if (!named || (*fields)[0].second != "code" || (*fields)[5].second != "S256") return oauthError("invalid_request");
    FakeAuthorization authorization{(*fields)[1].second, (*fields)[2].second, (*fields)[3].second,
                                    (*fields)[4].second, apple ? (*fields)[6].second : "", apple};
    std::lock_guard lock(mutex_);
    // Recorded before the outcome is chosen, so an authorization that is made to fail is listed
    // too.
    authorizations_.push_back(authorization);
    std::string location = authorization.redirectURI + "?";
    if (nextAuthorizationError_) {
        // The exchange empties the armed error as it is read, which limits it to one request.
        location += "error=" + *std::exchange(nextAuthorizationError_, std::nullopt);
    } else {
        // 43 random bytes give 86 hexadecimal digits, of which the first 43 are kept.
        const std::string code = randomHex(kCodeLength).substr(0, kCodeLength);
        authorizationsByCode_[code] = authorization;
        browserLoginSecrets_.push_back(code);
        location += "code=" + code;
    }
    location += "&state=" + authorization.state;
    LoopbackResponse redirect = LoopbackResponse::withStatus(302);
    redirect.headers.emplace_back("Location", location);
    return redirect;
}

// Trades a code from authorize for tokens. Headers and form are checked before the code is looked
// up, so a malformed request does not use the code up.
FakeAccountService::Response FakeAccountService::exchangeCode(const Request &request) {
    const bool apple = request.path == "/v1/apple/login/token";
    if (request.header("Content-Type") != "application/x-www-form-urlencoded" ||
        request.header("Cache-Control") != "no-store") {
        return oauthError("invalid_request");
    }
    const auto fields = formFields(request.body);
    if (!fields || !hasNames(*fields, {"grant_type", "client_id", "redirect_uri", "code", "code_verifier"}) ||
        (*fields)[0].second != "authorization_code") {
        return oauthError("invalid_request");
    }
    std::lock_guard lock(mutex_);
    const auto issued = authorizationsByCode_.find((*fields)[3].second);
    if (issued == authorizationsByCode_.end()) return oauthError("invalid_grant");
    // Copied because the erase below destroys the stored entry.
    const FakeAuthorization authorization = issued->second;
    authorizationsByCode_.erase(issued);  // a code is good once, right or wrong
    const std::string &verifier = (*fields)[4].second;
    // The code is bound to the provider path, client and redirect URI it was issued for. The
    // verifier must also hash to the challenge: base64url of its SHA-256, the S256 method
    // authorize insists on.
    if (authorization.apple != apple || authorization.clientID != (*fields)[1].second ||
        authorization.redirectURI != (*fields)[2].second || base64Url(sha256(verifier)) != authorization.challenge) {
        return oauthError("invalid_grant");
    }
    // Reached after all checks, so verifiers of refused exchanges are not listed.
    exchangedVerifiers_.push_back(verifier);
    if (!apple) {
        const std::string accessToken = "idp-" + randomHex(16);
        usersByIdentityToken_[accessToken] = "user:" + authorization.clientID;
        browserLoginSecrets_.push_back(accessToken);
        return json(200, document::JSONWriter()
                             .beginObject()
                             .key("access_token").string(accessToken)
                             .key("expires_in").integer(3600)
                             .key("token_type").string("Bearer")
                             .endObject()
                             .text());
    }
    // The nonce is the one from the authorization request, which ties the identity token to the
    // login that asked for it.
    const std::string payload = document::JSONWriter()
                                    .beginObject()
                                    .key("iss").string(appleIssuer_)
                                    .key("nonce").string(authorization.nonce)
                                    .key("sub").string(appleSubject_)
                                    .endObject()
                                    .text();
    // Has the three dotted parts of a JWT, but the last is random text, not a signature over the
    // other two.
    const std::string identityToken = base64Url(R"({"alg":"ES256"})") + "." + base64Url(payload) + "." +
                                      base64Url(randomHex(32));
    const std::string code = "ac-" + randomHex(16);
    codesByAppleToken_[identityToken] = code;
    usersByIdentityToken_[identityToken] = appleAccountUser_;
    browserLoginSecrets_.push_back(identityToken);
    browserLoginSecrets_.push_back(code);
    return json(200, document::JSONWriter()
                         .beginObject()
                         .key("authorization_code").string(code)
                         .key("identity_token").string(identityToken)
                         .endObject()
                         .text());
}

} // namespace pallimer::testing
