/*
 * Asks the sync service for the state of an account's remote, reserves the right to publish a
 * first database, and completes that reservation. Each of the three requests goes through send,
 * which checks the account against the session and returns the reply's bytes or throws; then
 * decodeStatus checks the JSON's shape and converted checks that its fields agree. Nothing is
 * remembered between requests: the caller keeps the reservation from reserveBootstrap and hands it
 * to completeBootstrap.
 */
#include "app/account_sync/http_account_sync_provisioning.h"

#include <cmath>

#include "app/account_sync/json_number.h"
#include "app/account_sync/sync_origin_policy.h"
#include "app/library_backup/json_integer.h"
#include "document/json_reader.h"
#include "document/unicode_text.h"
#include "platform/crypto/sha256.h"

namespace pallimer {
namespace {

using Failure = HTTPAccountSyncProvisioningFailure;
// Longest reservation lifetime accepted, in seconds: one day. A reply of exactly 86400 passes.
constexpr double kMaximumReservationSeconds = 86400;

struct WireRoute {
  std::string routeID;
  std::int64_t catalogGeneration = 0;
};

struct WireReservation {
  std::string id;
  std::string secret;
  double expiresIn = 0;
  std::int64_t catalogGeneration = 0;
  std::string intendedCommit;
};

// The reply's members with their kinds checked but not yet compared with each other; converted and
// reserveBootstrap do that.
struct WireStatus {
  RemotePhase phase = RemotePhase::uninitialized;
  std::optional<WireRoute> route;
  std::int64_t catalogGeneration = 0;
  std::optional<WireReservation> reservation;
};

// A missing key and a value of another kind fail alike. An empty string passes, so callers that
// need text must check for it.
std::string textOf(const document::JSONObject& object, std::string_view key) {
  const auto* member = object.find(key);
  const auto* text = member ? member->as<std::string_view>() : nullptr;
  if (text == nullptr) throw Failure::invalidResponse();
  return std::string(*text);
}

std::int64_t integerOf(const document::JSONObject& object, std::string_view key) {
  const auto* member = object.find(key);
  const auto value = member ? signedInteger(*member) : std::nullopt;
  if (!value) throw Failure::invalidResponse();
  return *value;
}

// An optional member: absent or null is nothing; anything else must be an object.
const document::JSONObject* optionalObject(const document::JSONObject& object, std::string_view key) {
  const auto* member = object.find(key);
  if (member == nullptr || member->as<document::JSONNull>() != nullptr) return nullptr;
  const auto* nested = member->as<document::JSONObject>();
  if (nested == nullptr) throw Failure::invalidResponse();
  return nested;
}

WireStatus decodeStatus(const QByteArray& body) {
  const auto read = document::readJSON(std::string_view(body.constData(), std::size_t(body.size())));
  // A failed parse and a root that is no object end the same way. The pointer leads into read,
  // which ends with this function, so the strings are copied out.
  const auto* object = read ? read->root.as<document::JSONObject>() : nullptr;
  if (object == nullptr) throw Failure::invalidResponse();
  WireStatus wire;
  const auto phase = remotePhaseFromText(textOf(*object, "phase"));
  if (!phase) throw Failure::invalidResponse();
  wire.phase = *phase;
  wire.catalogGeneration = integerOf(*object, "catalog_generation");
  if (const auto* route = optionalObject(*object, "route")) {
    wire.route = WireRoute{textOf(*route, "route_id"), integerOf(*route, "catalog_generation")};
  }
  // A malformed reservation fails the whole reply, even for status and completeBootstrap, which
  // make no use of a well-formed one.
  if (const auto* reservation = optionalObject(*object, "reservation")) {
    const auto* expiresIn = reservation->find("expires_in");
    const auto seconds = expiresIn ? finiteNumber(*expiresIn) : std::nullopt;
    if (!seconds) throw Failure::invalidResponse();
    wire.reservation = WireReservation{textOf(*reservation, "id"), textOf(*reservation, "secret"), *seconds,
                                       integerOf(*reservation, "catalog_generation"),
                                       textOf(*reservation, "intended_commit")};
  }
  return wire;
}

// Turns a decoded reply into a status for the account. Without a route only the uninitialized
// phase is accepted; with one, the route's generation must repeat the reply's: 4 and 4 pass, 4 and
// 5 are an invalid response. The wire reservation is not carried over, so reserveBootstrap reads
// it from the wire value.
RemoteStatus converted(const WireStatus& wire, const AccountKey& account) {
  const std::int64_t generation = wire.catalogGeneration;
  if (generation < 0) throw Failure::invalidResponse();
  if (!wire.route) {
    if (wire.phase != RemotePhase::uninitialized) throw Failure::invalidResponse();
    return RemoteStatus{RemotePhase::uninitialized, std::nullopt, std::nullopt, generation};
  }
  if (!AccountRoute::isValidID(wire.route->routeID) || wire.route->catalogGeneration != generation) {
    throw Failure::invalidResponse();
  }
  return RemoteStatus{wire.phase, AccountRoute{account, wire.route->routeID, generation}, std::nullopt, generation};
}

std::string utf8(const QString& text) { return text.toStdString(); }

std::string lowerHex(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

}  // namespace

HTTPAccountSyncProvisioning::HTTPAccountSyncProvisioning(BackendEnvironment environment,
                                                         platform::HttpClient& transport,
                                                         std::function<LibraryDate()> now)
    : environment_(std::move(environment)), transport_(&transport), now_(std::move(now)) {
  // Checks the member, since the parameter has been moved from. The client is kept as a plain
  // pointer and must outlive this object.
  if (!isAcceptableSyncOrigin(environment_)) throw Failure::invalidConfiguration();
}

bool HTTPAccountSyncProvisioning::isIdentifier(std::string_view text) { return AccountRoute::isValidID(text); }

// Derives the key from account, device, source and commit, so repeating the same reservation
// request sends the same key even with a renewed access token. The result is 64 lowercase hex
// digits.
std::string HTTPAccountSyncProvisioning::idempotencyKey(const AccountKey& account, const APISession& session,
                                                        BootstrapSource source, const std::string& intendedCommit) {
  // The array keeps neighbouring fields apart: "ab", "c" and "a", "bc" would join to the same text
  // but differ as JSON. Changing the order or the slash escaping can change the key of an
  // otherwise identical request.
  document::JSONWriter writer(document::SlashEscaping::escaped);
  writer.beginArray()
      .string(account.backendEnvironmentID)
      .string(account.userID)
      .string(utf8(session.deviceID))
      .string(bootstrapSourceWireValue(source))
      .string(intendedCommit)
      .endArray();
  platform::Sha256 hasher;
  hasher.update(QByteArrayView(writer.text().data(), qsizetype(writer.text().size())));
  return lowerHex(hasher.finish());
}

QCoro::Task<QByteArray> HTTPAccountSyncProvisioning::send(Call call, APISession session, AccountKey account,
                                                          platform::CancellationToken token) {
  // Refused before anything is sent: the account must belong to this environment and to the
  // session's user, so one user's token is not used for another's account. A session with
  // expiresIn 0 is refused, 1 passes.
  if (!account.isValid() || !document::unicode::canonicallyEqual(account.backendEnvironmentID, environment_.id) ||
      !document::unicode::canonicallyEqual(account.userID, utf8(session.userID)) || session.expiresIn < 1) {
    throw Failure::invalidAccount();
  }
  platform::HttpRequest outgoing;
  // An empty body selects GET; the requests that write a JSON object go as POST.
  outgoing.method = call.body.empty() ? "GET" : "POST";
  outgoing.url = environment_.syncOrigin;
  // setPath replaces the origin's own path, so an origin ending in "/" still gives
  // "/v1/account-sync/status".
  outgoing.url.setPath(QString::fromStdString("/v1/account-sync/" + call.path));
  outgoing.timeout = kRequestTimeout;
  outgoing.maxResponseBytes = kMaximumResponseBytes;
  outgoing.setBearerToken(session.accessToken);
  outgoing.setHeader("Accept", "application/json");
  if (!call.body.empty()) {
    outgoing.body = QByteArray::fromStdString(call.body);
    outgoing.setHeader("Content-Type", "application/json");
  }
  if (!call.idempotencyKey.empty()) {
    outgoing.setHeader("Idempotency-Key", QByteArray::fromStdString(call.idempotencyKey));
  }
  platform::HttpResponse response;
  try {
    response = co_await transport_->send(std::move(outgoing), token);
  } catch (const platform::HttpError& error) {
    // The body cap is this client's check; every other transfer failure passes unchanged.
    if (error.kind() != platform::HttpError::Kind::responseTooLarge) throw;
    throw Failure::invalidResponse();
  }
  // A status outside 200 to 299, redirects included, fails with its code before the body is looked
  // at.
  if (response.status < 200 || response.status > 299) throw Failure::http(response.status);
  // Repeats the cap for a client that returns an oversized body instead of throwing; a body of
  // exactly the cap passes.
  if (response.body.size() > kMaximumResponseBytes) throw Failure::invalidResponse();
  co_return response.body;
}

QCoro::Task<RemoteStatus> HTTPAccountSyncProvisioning::status(APISession session, AccountKey account,
                                                              platform::CancellationToken token) {
  Call call{"status", {}, {}};
  // The account is copied into the call, not moved, because converted needs it after the wait.
  const QByteArray body = co_await send(std::move(call), session, account, token);
  co_return converted(decodeStatus(body), account);
}

QCoro::Task<BootstrapReservation> HTTPAccountSyncProvisioning::reserveBootstrap(APISession session,
                                                                                AccountKey account,
                                                                                BootstrapSource source,
                                                                                std::string intendedCommit,
                                                                                platform::CancellationToken token) {
  document::JSONWriter request;
  request.beginObject()
      .key("intended_commit")
      .string(intendedCommit)
      .key("source")
      .string(bootstrapSourceWireValue(source))
      .endObject();
  // Only this one of the three requests carries an idempotency key.
  Call call{"bootstrap/reservations", request.text(), idempotencyKey(account, session, source, intendedCommit)};
  const QByteArray body = co_await send(std::move(call), session, account, token);
  const WireStatus wire = decodeStatus(body);
  const RemoteStatus status = converted(wire, account);
  const auto& reservation = wire.reservation;
  // The reply must answer this very request, so its commit is compared with the one sent. The
  // initializing phase also implies a route, since converted refuses that phase without one. A
  // lifetime of 0 is refused, and the reservation must be of the same generation as the status.
  if (status.phase != RemotePhase::initializing || !reservation || reservation->intendedCommit != intendedCommit ||
      !isIdentifier(reservation->id) || reservation->secret.empty() || !(reservation->expiresIn > 0) ||
      reservation->expiresIn > kMaximumReservationSeconds ||
      reservation->catalogGeneration != status.catalogGeneration) {
    throw Failure::invalidResponse();
  }
  // The service sends a lifetime, not a date. The clock is read after the reply has arrived, so
  // expires_in 600 means ten minutes from then.
  co_return BootstrapReservation{reservation->id, platform::SecretText(QByteArray::fromStdString(reservation->secret)),
                                 now_() + std::chrono::duration<double>(reservation->expiresIn),
                                 reservation->catalogGeneration};
}

QCoro::Task<RemoteStatus> HTTPAccountSyncProvisioning::completeBootstrap(APISession session, AccountKey account,
                                                                         BootstrapReservation reservation,
                                                                         std::string intendedCommit,
                                                                         platform::CancellationToken token) {
  // The id becomes part of the request path, so it is checked before the URL is built.
  if (!isIdentifier(reservation.id)) throw Failure::invalidResponse();
  const QByteArray& secret = reservation.secret.reveal();
  document::JSONWriter request;
  request.beginObject()
      .key("intended_commit")
      .string(intendedCommit)
      .key("secret")
      .string(std::string_view(secret.constData(), std::size_t(secret.size())))
      .endObject();
  Call call{"bootstrap/reservations/" + reservation.id + "/complete", request.text(), {}};
  const QByteArray body = co_await send(std::move(call), session, account, token);
  // Whatever phase converted accepts is returned, so the caller must look at it to learn where the
  // bootstrap stands.
  co_return converted(decodeStatus(body), account);
}

}  // namespace pallimer
