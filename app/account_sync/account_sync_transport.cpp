/*
 * Connects a local database to its account's remote: it checks session and route, hands the access
 * token to the shared route credentials, and records the remote's URL in the database. The URL
 * text built by remoteURL is the key throughout, for installing, acquiring and binding alike. A
 * route must be installed before it can be bound or asked for its remote head, and draining an
 * account ends both its credentials and its binding. The public coroutines run this work on the
 * executor; only the remote head query itself moves to the utility pool.
 */
#include "app/account_sync/account_sync_transport.h"

#include <chrono>
#include <utility>

#include "app/account_sync/operation_slot.h"
#include "app/account_sync/sql_text_literal.h"
#include "platform/async/utility_pool.h"

namespace pallimer {
namespace {

constexpr int kDefaultHTTPSPort = 443;
constexpr int kDefaultHTTPPort = 80;
// The remote's name is repeated in the add and set-url statements of bindNow; all three must
// agree, or a stored remote would not be found again.
const std::string kAccountRemoteURLQuery = "SELECT url FROM vask_remotes WHERE name = 'pallimer-account-sync'";

// The session's lifetime from now on the credentials' clock, saturating instead of overflowing.
platform::Clock::TimePoint expiryAfter(const platform::Clock& clock, std::int64_t seconds) {
  const platform::Clock::TimePoint now = clock.now();
  // The cast drops the fraction of a second, so now plus longest stays within max(). A lifetime of
  // 3600 gives now plus one hour, while the largest 64-bit value is cut down to longest.
  const auto longest = std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::TimePoint::max() - now);
  return now + std::chrono::seconds(std::min<std::int64_t>(seconds, longest.count()));
}

}  // namespace

AccountSyncTransport::AccountSyncTransport(BackendEnvironment environment, RouteCredentials& credentials,
                                           std::function<LibraryDate()> now)
    : credentials_(credentials), now_(std::move(now)) {
  // Checked before the move, so that no transport can exist with an invalid environment.
  if (!isValidEnvironment(environment)) throw Failure::invalidEnvironment();
  environment_ = std::move(environment);
  try {
    RouteCredentials::installProviderIfNeeded();
  } catch (const Vaskmere::HTTPHeaderProviderRegistrationError&) {
    throw Failure::providerUnavailable();
  }
}

AccountSyncTransport::~AccountSyncTransport() = default;

// Wall-clock time, the kind of value that installNow compares with a reservation's expiresAt.
// Token lifetimes run on the credentials' clock instead.
LibraryDate AccountSyncTransport::defaultNow() { return std::chrono::system_clock::now(); }

// The route ID goes into the path unescaped, so the methods here run checkRoute before they call
// this. An origin path of /api or /api/ gives the same result, /api/v1/account-sync/remotes/, then
// the ID, then /notes.
std::string AccountSyncTransport::remoteURL(const AccountRoute& route) const {
  QUrl url = environment_.syncOrigin;
  QString path = url.path(QUrl::FullyEncoded);
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + "v1/account-sync/remotes/" + QString::fromStdString(route.routeID) + "/notes",
              QUrl::StrictMode);
  // The engine writes a request's URL without the scheme's default port, and credentials match on
  // the URL's text: an origin that names 443 (or 80) would otherwise never get its token.
  if (url.port() == (url.scheme() == "https" ? kDefaultHTTPSPort : kDefaultHTTPPort)) url.setPort(-1);
  return url.toString(QUrl::FullyEncoded).toStdString();
}

QCoro::Task<void> AccountSyncTransport::install(APISession session, AccountKey account, AccountRoute route,
                                                std::optional<BootstrapReservation> reservation,
                                                platform::CancellationToken token) {
  // Capturing by reference is sound because the parameters are taken by value and live in this
  // coroutine's frame while it is suspended. The token is looked at once, when the job starts, so
  // a cancellation during installNow no longer stops it.
  co_await executor_.run([&] {
    token.throwIfCancelled();
    installNow(session, account, route, reservation);
  });
}

QCoro::Task<void> AccountSyncTransport::bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken token) {
  co_await executor_.run([&] {
    token.throwIfCancelled();
    bindNow(databaseURL, route);
  });
}

QCoro::Task<void> AccountSyncTransport::drainAndInvalidate(AccountKey account) {
  // Takes no cancellation token, unlike install and bind, so a caller cannot abandon the cleanup
  // through one.
  co_await executor_.run([&] { drainNow(account); });
}

QCoro::Task<std::optional<std::string>> AccountSyncTransport::remoteHead(AccountRoute route,
                                                                          platform::CancellationToken token) {
  const std::string url = co_await executor_.run([&] {
    token.throwIfCancelled();
    // Runs before the slot is taken because it also validates the route and tells a draining route
    // from an expired one.
    requireInstalled(route);
    acquireOperation(route);
    return remoteURL(route);
  });
  // Off the executor: a replace or drain waiting there for this slot is released by the pool
  // thread, which then hands the result back. The job only refers to this frame: GCC 12 destroys
  // a closure that owns strings twice when it is a temporary of a co_await.
  const auto query = [&url, &credentials = credentials_]() -> std::optional<std::string> {
    // Takes over the operation acquired on the executor and stands outside the try block, so it is
    // given back whether the query returns or throws.
    const OperationSlot slot(credentials, url);
    try {
      return Vaskmere::remoteHead(url, kBranch, kRemoteHeadTimeoutMilliseconds);
    } catch (const Vaskmere::Error& error) {
      // Only errors that carry a SyncError are translated; others leave with their original type.
      const auto* native = std::get_if<Vaskmere::SyncError>(&error.value());
      if (native != nullptr) throw Failure::sync(*native, std::nullopt);
      throw;
    }
  };
  std::optional<std::string> head = co_await platform::runOnUtilityPool(query);
  co_return head;
}

// Every check comes before credentials_.replace, so a rejected request leaves the installed
// credentials untouched. The order also decides which failure a caller sees when several things
// are wrong.
void AccountSyncTransport::installNow(const APISession& session, const AccountKey& account, const AccountRoute& route,
                                      const std::optional<BootstrapReservation>& reservation) {
  if (!account.isValid()) throw Failure::invalidAccount();
  if (session.userID.toStdString() != account.userID) throw Failure::mismatchedSession();
  // Zero and negative lifetimes count as expired, which also means expiryAfter gets at least 1.
  if (session.expiresIn < 1) throw Failure::expiredSession();
  checkRoute(route);
  if (!(route.account == account)) throw Failure::invalidRoute();
  // A reservation is optional, but one that is given must be complete, expire strictly later than
  // now, and belong to the route's catalog generation: one for generation 6 is refused with a
  // route of generation 7.
  if (reservation && !(reservation->expiresAt > now_() && !reservation->id.empty() && !reservation->secret.isEmpty() &&
                       reservation->catalogGeneration == route.catalogGeneration)) {
    throw Failure::invalidRoute();
  }
  if (session.accessToken.isEmpty()) throw Failure::expiredSession();
  RouteCredentials::Snapshot snapshot{account, session.accessToken, expiryAfter(credentials_.clock(), session.expiresIn),
                                      std::nullopt};
  // Only the secret travels on with the credentials; the reservation's id, expiry and generation
  // serve just for the check above.
  if (reservation) snapshot.reservation = reservation->secret;
  if (!credentials_.replace(std::move(snapshot), remoteURL(route))) throw Failure::routeDraining();
}

// Can be repeated for the same database and route: a missing remote is added, an equal one is left
// alone, and one that differs only in host or port is updated.
void AccountSyncTransport::bindNow(const QUrl& databaseURL, const AccountRoute& route) {
  checkRoute(route);
  requireInstalled(route);
  acquireOperation(route);
  const std::string remote = remoteURL(route);
  // Gives the operation back on every way out, including the exceptions thrown below.
  const OperationSlot slot(credentials_, remote);
  try {
    const std::string path = localPath(databaseURL);
    auto database = std::make_unique<Vaskmere>(path);
    const std::optional<std::string> stored = firstColumn(database->query(kAccountRemoteURLQuery));
    if (!stored) {
      database->execute("SELECT vask_remote('add', 'pallimer-account-sync', " + sqlTextLiteral(remote) + ")");
    } else if (*stored != remote) {
      // Only the host or port may differ: the same route's path under the same scheme.
      const QUrl current(QString::fromStdString(*stored), QUrl::StrictMode);
      const QUrl wanted(QString::fromStdString(remote), QUrl::StrictMode);
      // Comparing the re-encoded URL with the stored text refuses a value that parsing would
      // silently alter. A change from port 8443 to 9443 passes, while another route ID changes the
      // path and ends in routeNotBound.
      const bool sameRoutePath = current.isValid() && isCanonicalURL(current) &&
                                 current.toString(QUrl::FullyEncoded).toStdString() == *stored &&
                                 current.scheme() == wanted.scheme() &&
                                 current.path(QUrl::FullyEncoded) == wanted.path(QUrl::FullyEncoded);
      if (!sameRoutePath) throw Failure::routeNotBound();
      database->execute("SELECT vask_remote('set-url', 'pallimer-account-sync', " + sqlTextLiteral(remote) + ", " +
                        sqlTextLiteral(*stored) + ")");
    }
    // Assigned only after the database has accepted the remote, so a failed bind keeps the earlier
    // binding, and a successful one replaces it.
    binding_ = Binding{QUrl::fromLocalFile(QString::fromStdString(path)), route, std::move(database)};
  } catch (const Failure&) {
    // Keeps a specific failure such as routeNotBound from being rewrapped as a database failure by
    // the general handler below.
    throw;
  } catch (const Vaskmere::Error& error) {
    throw Failure::database(error.what());
  } catch (const std::exception& error) {
    throw Failure::database(error.what());
  }
}

void AccountSyncTransport::drainNow(const AccountKey& account) {
  // Credentials go first, and the database is released only once drain has returned. A binding
  // that belongs to another account stays.
  credentials_.drain(account);
  if (binding_ && binding_->route.account == account) binding_.reset();
}

std::string AccountSyncTransport::localPath(const QUrl& url) {
  if (!url.isLocalFile()) throw Failure::routeNotBound();
  // Resolves dot segments, so /a/../b.vaskmere is opened and remembered as /b.vaskmere. Relative
  // paths are refused afterwards, since they would depend on the working directory.
  const QString path = url.adjusted(QUrl::NormalizePathSegments).toLocalFile();
  if (!path.startsWith('/')) throw Failure::routeNotBound();
  return path.toStdString();
}

void AccountSyncTransport::checkRoute(const AccountRoute& route) const {
  // Ties the route to this transport's own environment. Generation 0 is allowed; only negative
  // ones are refused.
  if (!route.account.isValid() || route.account.backendEnvironmentID != environment_.id ||
      route.catalogGeneration < 0 || !AccountRoute::isValidID(route.routeID)) {
    throw Failure::invalidRoute();
  }
}

void AccountSyncTransport::requireInstalled(const AccountRoute& route) {
  checkRoute(route);
  // Only asks about the state and takes nothing; acquireOperation is the step that reserves the
  // route for use.
  switch (credentials_.availability(remoteURL(route))) {
    case RouteCredentials::Availability::available: return;
    case RouteCredentials::Availability::notInstalled: throw Failure::routeNotInstalled();
    case RouteCredentials::Availability::draining: throw Failure::routeDraining();
    case RouteCredentials::Availability::expired: throw Failure::expiredSession();
  }
}

Vaskmere& AccountSyncTransport::requireBound(const AccountRoute& route) {
  requireInstalled(route);
  // The URL carries only the route ID, so the account and catalog generation are compared with the
  // binding here. The returned reference lasts until drainNow clears the binding or bindNow
  // replaces it.
  const bool bound = binding_ && binding_->route.account.backendEnvironmentID == route.account.backendEnvironmentID &&
                     binding_->route.account.userID == route.account.userID &&
                     binding_->route.routeID == route.routeID &&
                     binding_->route.catalogGeneration == route.catalogGeneration;
  if (!bound) throw Failure::routeNotBound();
  return *binding_->database;
}

void AccountSyncTransport::acquireOperation(const AccountRoute& route) {
  // After a successful return the caller must create an OperationSlot for the same URL, since that
  // is what ends the operation. A busy route is reported as draining.
  switch (credentials_.acquire(remoteURL(route))) {
    case RouteCredentials::Acquisition::acquired: return;
    case RouteCredentials::Acquisition::notInstalled: throw Failure::routeNotInstalled();
    case RouteCredentials::Acquisition::busy: throw Failure::routeDraining();
    case RouteCredentials::Acquisition::expired: throw Failure::expiredSession();
  }
}

}  // namespace pallimer
