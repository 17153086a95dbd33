/*
 * Plays the provisioning endpoints from one in-memory record per user. reserve moves an account to
 * "initializing" and issues a reservation, complete trades that reservation for "ready", and
 * accountOf returns an account whose reservation has lapsed to "uninitialized" before a handler
 * looks at its phase. Each handler takes mutex_ first, and userOf, accountOf and answer rely on
 * that, since they touch shared state without locking. Successful replies pass through answer,
 * which applies the edits a test has queued.
 */
#include "app/account_sync/testing/fake_sync_provisioning_service.h"

#include <algorithm>

#include "app/account_client/json_fields.h"
#include "document/json_writer.h"

namespace pallimer::testing {
namespace {

constexpr const char* kPrefix = "/v1/account-sync/";
constexpr const char* kReservationsPath = "/v1/account-sync/bootstrap/reservations";

platform::testing::LoopbackResponse refusal(int code) {
  return platform::testing::LoopbackResponse::withStatus(code, R"({"error":"refused"})");
}

// Borrows the JSON writer's escaping by writing a one-element array and cutting off its brackets:
// for the text a the writer gives ["a"], five characters, and the middle three remain, quotes
// included.
std::string quoted(const std::string& text) {
  document::JSONWriter writer;
  writer.beginArray().string(text).endArray();
  return writer.text().substr(1, writer.text().size() - 2);
}

// The body's members when it is a JSON object of exactly these string members.
std::optional<std::map<std::string, std::string>> stringMembers(const std::string& body,
                                                                 std::initializer_list<std::string_view> keys) {
  return json::decodeObjectBody(body, [&](const document::JSONObject& object)
                                          -> std::optional<std::map<std::string, std::string>> {
    if (!object.hasExactlyKeys(keys)) return std::nullopt;
    std::map<std::string, std::string> members;
    for (std::string_view key : keys) {
      const auto text = json::text(object, key);
      if (!text) return std::nullopt;
      members.emplace(key, *text);
    }
    return members;
  });
}

}  // namespace

FakeSyncProvisioningService::FakeSyncProvisioningService(const platform::testing::TlsIdentity& tls,
                                                         const FakeAccountService& accounts)
    : accounts_(accounts), server_(tls) {
  server_.handle("GET", std::string(kPrefix) + "status", [this](const Request& request) { return status(request); });
  server_.handle("POST", kReservationsPath, [this](const Request& request) { return reserve(request); });
  // Registered for everything below the path because the reservation's id is part of it; complete
  // compares the full path itself.
  server_.handleUnder("POST", std::string(kReservationsPath) + "/",
                      [this](const Request& request) { return complete(request); });
}

std::string FakeSyncProvisioningService::origin() const {
  // The final slash is cut so that a path beginning with one can be appended.
  const std::string url = server_.url("/");
  return url.substr(0, url.size() - 1);
}

void FakeSyncProvisioningService::setRefusesEveryToken(bool refuses) {
  std::lock_guard lock(mutex_);
  refusesEveryToken_ = refuses;
}

// Stays queued until the next 200 reply: refusals do not pass through answer and so leave it in
// place.
void FakeSyncProvisioningService::omitFromNextAnswer(const std::string& key) {
  std::lock_guard lock(mutex_);
  omitted_.push_back(key);
}

void FakeSyncProvisioningService::addToNextAnswer(const std::string& key, const std::string& rawJSON) {
  std::lock_guard lock(mutex_);
  // The value goes into the body as given, without quoting, so a test can send a member of any
  // JSON type or even malformed text.
  added_.emplace_back(key, rawJSON);
}

void FakeSyncProvisioningService::setCatalogGeneration(const std::string& userID, std::int64_t generation) {
  std::lock_guard lock(mutex_);
  // Creates the user's record when there is none, so a test can set this before the first request.
  accountsByUser_[userID].generation = generation;
}

std::optional<std::string> FakeSyncProvisioningService::routeOf(const std::string& userID) const {
  std::lock_guard lock(mutex_);
  const auto found = accountsByUser_.find(userID);
  return found == accountsByUser_.end() ? std::nullopt : found->second.routeID;
}

std::optional<std::string> FakeSyncProvisioningService::userOf(const Request& request) const {
  // Looks like an unknown token to the handlers, so each of them replies 401 through its usual
  // branch.
  if (refusesEveryToken_) return std::nullopt;
  const auto authorization = request.header("Authorization");
  const std::string scheme = "Bearer ";
  if (!authorization || !authorization->starts_with(scheme)) return std::nullopt;
  return accounts_.userOfAccessToken(authorization->substr(scheme.size()));
}

// Values are finished JSON text: strings are quoted here and numbers are not, because answer joins
// them unchanged.
FakeSyncProvisioningService::Members FakeSyncProvisioningService::statusMembers(const Account& account) const {
  Members members{{"phase", quoted(account.phase)}, {"catalog_generation", std::to_string(account.generation)}};
  if (account.routeID) {
    members.emplace_back("route", R"({"route_id":)" + quoted(*account.routeID) +
                                      R"(,"catalog_generation":)" + std::to_string(account.generation) + "}");
  }
  return members;
}

FakeSyncProvisioningService::Response FakeSyncProvisioningService::answer(Members members) {
  // Removal comes before the additions, so omitting "phase" and adding "phase" for the same reply
  // replaces its value instead of losing both.
  std::erase_if(members, [&](const auto& member) {
    return std::find(omitted_.begin(), omitted_.end(), member.first) != omitted_.end();
  });
  members.insert(members.end(), added_.begin(), added_.end());
  omitted_.clear();
  added_.clear();
  std::string body = "{";
  // The opening brace alone has size 1, so the first member gets no comma and each later one does.
  for (const auto& [key, value] : members) body += (body.size() > 1 ? "," : "") + quoted(key) + ":" + value;
  Response response = Response::withStatus(200, body + "}");
  response.contentType = "application/json";
  return response;
}

FakeSyncProvisioningService::Response FakeSyncProvisioningService::status(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto user = userOf(request);
  if (!user) return refusal(401);
  return answer(statusMembers(accountOf(*user)));
}

void FakeSyncProvisioningService::advanceClock(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  // Changes no account by itself; a reservation that has run out is noticed when accountOf next
  // looks at it.
  now_ += seconds;
}

FakeSyncProvisioningService::Account& FakeSyncProvisioningService::accountOf(const std::string& user) {
  Account& account = accountsByUser_[user];
  // The end is exclusive: with expiresAt at 100 the reservation still holds at 99 and is gone at
  // 100. The route is kept, so a later reservation reuses it.
  if (account.reservation && now_ >= account.reservation->expiresAt) {
    account.phase = "uninitialized";
    account.reservation.reset();
  }
  return account;
}

FakeSyncProvisioningService::Response FakeSyncProvisioningService::reserve(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto user = userOf(request);
  if (!user) return refusal(401);
  const auto key = request.header("Idempotency-Key");
  const auto body = stringMembers(request.body, {"source", "intended_commit"});
  // Checked before the account is looked up, so a malformed request neither creates a record nor
  // changes one.
  if (!key || !body) return refusal(400);
  Account& account = accountOf(*user);
  if (account.phase == "ready") return refusal(409);
  // The same key falls through to the existing reservation and gets the same id and secret again,
  // so a client may repeat a request whose reply it lost. A different key is refused until the
  // reservation lapses.
  if (account.reservation && account.reservation->idempotencyKey != *key) return refusal(409);
  if (!account.reservation) {
    // One count serves all users. If it becomes 5 here, the account gets reservation-5, secret/5
    // and, having no route yet, route-5; should that lapse and the next count be 6, it gets
    // reservation-6 but stays on route-5.
    ++issued_;
    account.phase = "initializing";
    if (!account.routeID) account.routeID = "route-" + std::to_string(issued_);
    account.reservation = Reservation{"reservation-" + std::to_string(issued_), "secret/" + std::to_string(issued_),
                                      body->at("intended_commit"), *key, now_ + kReservationSeconds};
  }
  const Reservation& reservation = *account.reservation;
  Members members = statusMembers(account);
  members.emplace_back("reservation", R"({"id":)" + quoted(reservation.id) + R"(,"secret":)" +
                                          quoted(reservation.secret) + R"(,"expires_in":)" +
                                          std::to_string(kReservationSeconds) + R"(,"catalog_generation":)" +
                                          std::to_string(account.generation) + R"(,"intended_commit":)" +
                                          quoted(reservation.intendedCommit) + "}");
  return answer(std::move(members));
}

FakeSyncProvisioningService::Response FakeSyncProvisioningService::complete(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto user = userOf(request);
  if (!user) return refusal(401);
  const auto body = stringMembers(request.body, {"secret", "intended_commit"});
  if (!body) return refusal(400);
  Account& account = accountOf(*user);
  const auto& reservation = account.reservation;
  const std::string expectedPath =
      reservation ? std::string(kReservationsPath) + "/" + reservation->id + "/complete" : std::string();
  // The missing reservation is tested first, which keeps the dereferences after it valid. A
  // mismatch changes nothing, so the right secret and commit can still complete it afterwards.
  if (!reservation || request.path != expectedPath || body->at("secret") != reservation->secret ||
      body->at("intended_commit") != reservation->intendedCommit) {
    return refusal(409);
  }
  account.phase = "ready";
  // reservation above is a reference to this same optional, so it must not be read past this
  // point. With it gone, repeating the completion gets 409.
  account.reservation.reset();
  return answer(statusMembers(account));
}

}  // namespace pallimer::testing
