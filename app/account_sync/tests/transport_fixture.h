// The engine transport against the remote test server on a plain-HTTP loopback origin (an
// isolated development environment), with one account, its route "r1" served by a remote that
// admits only the bearer token of the session the tests install, and a folder for library files.
// The transport works on the process's shared route credentials, which the engine's header
// provider reads; each test drains its account on the way out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/account_sync/account_sync_transport.h"
#include "app/account_sync/sql_text_literal.h"
#include "engine/testing/remote_test_server.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {

inline const char* kEnvironmentID = "test-environment";

// An awaited transport call run to its end on this thread.
template <typename Awaitable>
auto run(Awaitable&& awaitable) {
  return platform::testing::awaitBlocking(std::forward<Awaitable>(awaitable));
}

// The transport failure an awaited call ended with, or none.
template <typename Awaitable>
std::optional<AccountSyncTransportFailure> failureOf(Awaitable&& awaitable) {
  try {
    run(std::forward<Awaitable>(awaitable));
  } catch (const AccountSyncTransportFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

class TransportTest : public ::testing::Test {
 protected:
  using Failure = AccountSyncTransportFailure;
  using Kind = Failure::Kind;

  void SetUp() override {
    platform::testing::coreApplication();
    std::string pattern = (std::filesystem::temp_directory_path() / "account-sync-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    environment = BackendEnvironment{kEnvironmentID, QUrl(QString::fromStdString(origin.url("/"))), true};
    transport = std::make_unique<AccountSyncTransport>(environment);
    remote = serve("r1", "token-1");
  }
  void TearDown() override {
    platform::testing::awaitBlocking(transport->drainAndInvalidate(account));
    platform::testing::awaitBlocking(transport->drainAndInvalidate(otherAccount));
    transport.reset();
    remotes.clear();
    std::filesystem::remove_all(folder);
  }

  // A remote for the route that admits requests carrying exactly this bearer token.
  RemoteTestServer* serve(const std::string& routeID, std::string acceptedToken) {
    auto server = std::make_unique<RemoteTestServer>(path(routeID + "-remote.vaskmere"),
                                                     "/v1/account-sync/remotes/" + routeID + "/notes", origin, false);
    server->admitWith([acceptedToken](const platform::testing::RecordedRequest& request)
                          -> std::optional<platform::testing::LoopbackResponse> {
      if (request.header("Authorization") == "Bearer " + acceptedToken) return std::nullopt;
      return platform::testing::LoopbackResponse::withStatus(401, "{}");
    });
    remotes.push_back(std::move(server));
    return remotes.back().get();
  }

  std::string path(const std::string& name) const { return (folder / name).string(); }
  QUrl fileURL(const std::string& name) const { return QUrl::fromLocalFile(QString::fromStdString(path(name))); }
  std::string remoteURL(const std::string& routeID = "r1") const {
    return origin.url("/v1/account-sync/remotes/" + routeID + "/notes");
  }

  APISession session(std::string token = "token-1", std::int64_t expiresIn = 3600, std::string user = "user-1") const {
    return APISession{platform::SecretText(QByteArray::fromStdString(token)), expiresIn, QString::fromStdString(user),
                      "device-1"};
  }


  void installed(const AccountRoute& installedRoute, std::string token = "token-1") {
    run(transport->install(session(std::move(token)), installedRoute.account, installedRoute, std::nullopt));
  }
  // A library with one committed row; its head.
  std::string library(const std::string& name, const std::string& text = "first") {
    Vaskmere database(path(name));
    database.execute("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT); INSERT INTO notes VALUES('n1', '" + text +
                     "')");
    return database.commit("one", true).value();
  }
  static std::string commitRow(const std::string& file, const std::string& id) {
    Vaskmere database(file);
    database.execute("INSERT INTO notes VALUES('" + id + "', 'more')");
    return database.commit("row " + id, true).value();
  }
  static std::optional<std::string> headOf(const std::string& file) {
    Vaskmere database(file);
    return AccountSyncTransport::currentHead(database);
  }
  static std::optional<std::string> remoteAccountURL(const std::string& file) {
    Vaskmere database(file);
    const auto rows = database.query("SELECT url FROM vask_remotes WHERE name = 'pallimer-account-sync'");
    if (rows.empty()) return std::nullopt;
    return rows.front().front();
  }
  // Pushes the library's branch to the route's remote over HTTP as another client of the same
  // route would, carrying the installed route's credentials.
  void pushOver(const std::string& file, const std::string& branch, const std::string& routeID = "r1") const {
    Vaskmere database(file);
    if (database.query("SELECT name FROM vask_remotes WHERE name = 'origin'").empty()) {
      database.execute("SELECT vask_remote('add', 'origin', " + sqlTextLiteral(remoteURL(routeID)) + ")");
    }
    database.execute("SELECT vask_push('origin', " + sqlTextLiteral(branch) + ")");
  }
  // A remote that has refs but no "main": a library's branch "other" pushed there.
  void seedWithoutMain(const std::string& routeID = "r1") {
    const std::string file = path(routeID + "-other.vaskmere");
    library(routeID + "-other.vaskmere", "elsewhere");
    {
      Vaskmere database(file);
      database.execute("SELECT vask_branch('other')");
    }
    pushOver(file, "other", routeID);
  }
  std::size_t requestsTo(const std::string& method, const std::string& suffix, const std::string& routeID = "r1") const {
    std::size_t count = 0;
    for (const auto& request : origin.requests()) {
      if (request.method == method && request.path == "/v1/account-sync/remotes/" + routeID + "/notes" + suffix) ++count;
    }
    return count;
  }

  platform::testing::LoopbackServer origin;
  std::vector<std::unique_ptr<RemoteTestServer>> remotes;
  RemoteTestServer* remote = nullptr;
  std::filesystem::path folder;
  BackendEnvironment environment;
  std::unique_ptr<AccountSyncTransport> transport;
  AccountKey account{kEnvironmentID, "user-1"};
  AccountKey otherAccount{kEnvironmentID, "user-2"};
  AccountRoute route{account, "r1", 0};
};

}  // namespace pallimer::testing
