// The engine transport of account sync: binds one open notes database to an account's route as
// the engine remote "pallimer-account-sync" (branch "main"), installs and drains the route's
// credentials in RouteCredentials, clones, pulls, pushes exactly the intended commit, settles a
// push of uncertain outcome by asking the remote, and reads the remote's head.
//
// Every call runs on the transport's own serial executor, one at a time; the bound connection is
// only used there. replace() and drain() of the credentials may block that thread until running
// operations release their slots; the only operation that can be running then is a remote-head
// query, which runs on a utility-pool thread and releases its slot there, so such a wait ends.
//
// The remote URL of a route is the sync origin with "v1/account-sync/remotes/<route id>/notes"
// appended, without the scheme's default port; its fully encoded text is the route's key in
// RouteCredentials and the URL the engine is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>
#include <QUrl>

#include "app/account_sync/account_sync_transport_failure.h"
#include "app/account_sync/account_syncing.h"
#include "app/account_sync/backend_environment.h"
#include "app/account_sync/route_credentials.h"
#include "app/library_backup/library_date.h"
#include "app/vaskmere/vaskmere_database.h"
#include "platform/async/serial_executor.h"

namespace pallimer {

class AccountSyncTransport final : public AccountSyncing {
 public:
  using Failure = AccountSyncTransportFailure;

  static constexpr const char* kRemoteName = "pallimer-account-sync";
  static constexpr const char* kBranch = "main";
  static constexpr std::int32_t kRemoteHeadTimeoutMilliseconds = 5000;

  // Throws invalidEnvironment for an environment that fails isValidEnvironment, and
  // providerUnavailable when the engine refuses the process's header provider. `credentials` is
  // the table the engine's header provider reads in production; `now` is the wall clock that
  // reservations expire on.
  explicit AccountSyncTransport(BackendEnvironment environment,
                                RouteCredentials& credentials = RouteCredentials::shared(),
                                std::function<LibraryDate()> now = defaultNow);
  ~AccountSyncTransport() override;

  QCoro::Task<void> install(APISession session, AccountKey account, AccountRoute route,
                            std::optional<BootstrapReservation> reservation,
                            platform::CancellationToken token = {}) override;
  QCoro::Task<void> bind(QUrl databaseURL, AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> drainAndInvalidate(AccountKey account) override;
  QCoro::Task<std::optional<std::string>> remoteHead(AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> clone(QUrl destinationURL, AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> pull(AccountRoute route, platform::CancellationToken token = {}) override;
  QCoro::Task<void> push(AccountRoute route, std::string intendedCommit, platform::CancellationToken token = {}) override;
  QCoro::Task<PushReconciliation> reconcilePush(AccountRoute route, std::string intendedCommit,
                                                platform::CancellationToken token = {}) override;

  // An "https" origin, or "http" on localhost, 127.0.0.1 or a private-network host when the
  // environment allows insecure development HTTP; canonical, with no path but "/"; a non-empty id.
  static bool isValidEnvironment(const BackendEnvironment& environment);
  // http(s) with a host; no user, password, query or fragment; no "%" in the text; no "//", "/./"
  // or "/../" in the path; not relative, and its fully encoded text is its text.
  static bool isCanonicalURL(const QUrl& url);
  // 4 to 64 characters, each 0-9 or a-f: the commit hashes the account registry keeps.
  static bool isCommitHash(std::string_view text);
  // The head commit of the connection's current branch; absent without commits. Engine failures
  // become database.
  static std::optional<std::string> currentHead(Vaskmere& database);

  // The route's remote URL as text: the key of its credentials and the URL given to the engine.
  std::string remoteURL(const AccountRoute& route) const;

 private:
  struct Binding {
    QUrl databaseURL;
    AccountRoute route;
    std::unique_ptr<Vaskmere> database;
  };

  static LibraryDate defaultNow();

  // On the executor.
  void installNow(const APISession& session, const AccountKey& account, const AccountRoute& route,
                  const std::optional<BootstrapReservation>& reservation);
  void bindNow(const QUrl& databaseURL, const AccountRoute& route);
  void drainNow(const AccountKey& account);
  void cloneNow(const QUrl& destinationURL, const AccountRoute& route);
  void pullNow(const AccountRoute& route);
  void pushNow(const AccountRoute& route, const std::string& intendedCommit);
  PushReconciliation reconcileNow(const AccountRoute& route, const std::string& intendedCommit);

  void checkRoute(const AccountRoute& route) const;
  void requireInstalled(const AccountRoute& route);
  Vaskmere& requireBound(const AccountRoute& route);
  void acquireOperation(const AccountRoute& route);
  // The first column of the first row: absent without a row, with an empty row or for NULL.
  static std::optional<std::string> firstColumn(const std::vector<Vaskmere::Row>& rows);
  // The standardized file URL's path, or routeNotBound.
  static std::string localPath(const QUrl& url);

  BackendEnvironment environment_;
  RouteCredentials& credentials_;
  std::function<LibraryDate()> now_;
  std::optional<Binding> binding_;
  // Last, so that it stops, running what is queued, before the binding goes away.
  platform::SerialExecutor executor_{"account-sync-transport"};
};

}  // namespace pallimer
