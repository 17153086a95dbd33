// Whose Authorization a request carries, and that no credential leaks: over HTTPS with an engine
// credential, a provider's Authorization header takes the place of the engine's bearer token, and
// failed pushes with either leave no trace of it in sqlite3_log output, the SQL error or the
// failure record. A binary of its own: the provider slot is process-wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_certificate_authority.h"
#include "remote/creds.h"
#include "remote_fixture.h"
#include "engine/testing/remote_test_server.h"
#include "vaskmere.h"

namespace {

using platform::testing::LoopbackResponse;
using platform::testing::RecordedRequest;
using platform::testing::TestCertificateAuthority;

std::mutex logMutex;
std::string logged;

void captureLog(void*, int code, const char* message) {
  const std::lock_guard lock(logMutex);
  logged += std::to_string(code) + " " + (message != nullptr ? message : "") + "\n";
}

// Installed before the library initialises, so every message of the process is kept.
const bool logInstalled = [] {
  sqlite3_shutdown();
  return sqlite3_config(SQLITE_CONFIG_LOG, captureLog, nullptr) == SQLITE_OK;
}();

std::string providedAuthorization;  // empty: the provider adds none
std::mutex askedMutex;
std::set<std::thread::id> askedFrom;  // the threads the provider was called on

int provider(void*, const sqlite3_vaskmere_http_request*, sqlite3_vaskmere_http_headers* headers) {
  {
    const std::lock_guard lock(askedMutex);
    askedFrom.insert(std::this_thread::get_id());
  }
  sqlite3_vaskmere_http_header_set(headers, "X-Reservation", "r1");
  if (!providedAuthorization.empty()) sqlite3_vaskmere_http_header_set(headers, "Authorization", providedAuthorization.c_str());
  return 0;
}

class ProviderPrecedence : public RemoteFiles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logInstalled);
    static const int registered = sqlite3_vaskmere_http_header_provider_register(provider, nullptr);
    ASSERT_EQ(registered, SQLITE_OK);
    identity_ = authority_.issueServerIdentity();
    std::ofstream(path("ca.pem")) << authority_.certificatePem();
    setenv("VASKMERE_CA_FILE", path("ca.pem").c_str(), 1);
    setenv("VASKMERE_CREDS_DIR", path("creds").c_str(), 1);
    VaskmereCreds* creds = nullptr;
    ASSERT_EQ(vaskmereCredsGenerate(&creds), 0);
    ASSERT_EQ(credsSaveJwk(creds, nullptr, false), 0);
    vaskmereCredsFree(creds);
    server_ = std::make_unique<RemoteTestServer>(path("server.vaskmere"), "/r/acct", &identity_);
    db_ = library("a.vaskmere");
    db_->exec("SELECT vask_remote('add', 'origin', '" + server_->url("localhost") + "')");
  }
  void TearDown() override {
    server_.reset();
    unsetenv("VASKMERE_CA_FILE");
    unsetenv("VASKMERE_CREDS_DIR");
    providedAuthorization.clear();
  }

  // Every text a failed push leaves for the application or a log: the SQL error, the record's
  // texts and whatever sqlite3_log received.
  std::string tracesOfAFailedPush(int expected) {
    {
      const std::lock_guard lock(logMutex);
      logged.clear();
    }
    std::string traces;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_->get(), "SELECT vask_push('origin', 'main')", -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), expected);
    traces += sqlite3_errmsg(db_->get());
    sqlite3_vaskmere_sync_error record{};
    record.size = sizeof(record);
    EXPECT_EQ(sqlite3_vaskmere_sync_error_get(statement, &record), SQLITE_OK);
    for (const char* text : {record.message, record.request_id, record.intended_commit, record.remote_branch}) {
      if (text != nullptr) traces += std::string("\n") + text;
    }
    sqlite3_finalize(statement);
    const std::lock_guard lock(logMutex);
    // SQLite logs every statement that aborts: the capture is live.
    EXPECT_NE(logged.find("vask_push"), std::string::npos) << logged;
    return traces + "\n" + logged;
  }

  TestCertificateAuthority authority_;
  platform::testing::TlsIdentity identity_;
  std::unique_ptr<RemoteTestServer> server_;
  std::unique_ptr<SqlDb> db_;
};

TEST_F(ProviderPrecedence, TheProvidersAuthorizationReplacesTheEngineToken) {
  providedAuthorization = "Bearer app-token";
  ASSERT_EQ(db_->value("SELECT vask_push('origin', 'main')"), "0");
  const std::vector<RecordedRequest> withProvider = server_->loopback().requests();
  ASSERT_FALSE(withProvider.empty());
  for (const auto& request : withProvider) {
    EXPECT_EQ(request.header("Authorization"), "Bearer app-token") << request.path;
    EXPECT_EQ(request.header("X-Reservation"), "r1") << request.path;
  }
  // Without the provider's header the engine signs its own, a fresh token per request.
  providedAuthorization.clear();
  db_->exec("INSERT INTO notes VALUES('n2', 'second')");
  ASSERT_EQ(db_->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
  ASSERT_EQ(db_->value("SELECT vask_push('origin', 'main')"), "0");
  const std::vector<RecordedRequest> all = server_->loopback().requests();
  for (size_t i = withProvider.size(); i < all.size(); ++i) {
    const std::string authorization = all[i].header("Authorization").value_or("");
    EXPECT_EQ(authorization.rfind("Bearer ", 0), 0u) << all[i].path;
    EXPECT_NE(authorization, "Bearer app-token") << all[i].path;
    EXPECT_EQ(std::count(authorization.begin(), authorization.end(), '.'), 2) << authorization;
  }
}

// A clone reads its next batch of chunks on a thread of its own while it writes the current one; the
// application's provider is still asked only on the thread running the statement, and every batch's
// request carries what it provided.
TEST_F(ProviderPrecedence, TheProviderIsAskedOnlyOnTheStatementsThread) {
  db_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO notes SELECT 'row' || i, randomblob(1000) FROM n");
  ASSERT_EQ(db_->value("SELECT vask_commit('-A', '-m', 'many')").size(), 40u);
  ASSERT_EQ(db_->value("SELECT vask_push('origin', 'main')"), "0");
  const size_t before = server_->loopback().requests().size();
  {
    const std::lock_guard lock(askedMutex);
    askedFrom.clear();
  }
  auto cloner = open("b.vaskmere");
  ASSERT_EQ(cloner->value("SELECT vask_clone('" + server_->url("localhost") + "')"), "0");
  EXPECT_EQ(cloner->value("SELECT count(*) FROM notes"), "3001");
  const std::vector<RecordedRequest> requests = server_->loopback().requests();
  int batches = 0;
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].path != "/r/acct/get-chunks") continue;
    ++batches;
    EXPECT_EQ(requests[i].header("X-Reservation"), "r1");
  }
  EXPECT_GE(batches, 3);
  const std::lock_guard lock(askedMutex);
  EXPECT_EQ(askedFrom, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(ProviderPrecedence, FailedPushesLeaveNoCredentialBehind) {
  const struct {
    const char* what;
    std::string provided;
    LoopbackResponse refusal;
    int rc;
  } cases[] = {
      {"engine token, 401", "", LoopbackResponse::withStatus(401, R"({"code":"unauthorized"})"), SQLITE_AUTH},
      {"engine token, 500", "", LoopbackResponse::withStatus(500, "<html>oops</html>"), SQLITE_IOERR},
      {"provider's secret, 403", "Bearer app-secret-4711", LoopbackResponse::withStatus(403, "{}"), SQLITE_AUTH},
      {"provider's secret, dropped answer", "Bearer app-secret-4711", LoopbackResponse::dropped(3), SQLITE_IOERR},
  };
  for (const auto& c : cases) {
    providedAuthorization = c.provided;
    const size_t before = server_->loopback().requests().size();
    server_->loopback().injectFault(c.refusal);
    const std::string traces = tracesOfAFailedPush(c.rc);
    const std::vector<RecordedRequest> log = server_->loopback().requests();
    ASSERT_EQ(log.size(), before + 1) << c.what;
    const std::string authorization = log.back().header("Authorization").value_or("");
    ASSERT_EQ(authorization.rfind("Bearer ", 0), 0u) << c.what;
    const std::string secret = authorization.substr(7);
    if (!c.provided.empty()) EXPECT_EQ(secret, "app-secret-4711") << c.what;
    EXPECT_EQ(traces.find(secret), std::string::npos) << c.what << ":\n" << traces;
    // The signature, the part of an engine token nobody else could make.
    EXPECT_EQ(traces.find(secret.substr(secret.rfind('.') + 1)), std::string::npos) << c.what;
  }
}

}  // namespace
