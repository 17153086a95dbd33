// Push, remote head, clone, fetch and pull against the test server over HTTPS and plain HTTP, with
// the request log and the failure record the application reads.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/test_certificate_authority.h"
#include "platform/testing/tls_relay.h"
#include "remote/creds.h"
#include "remote/http_remote.h"
#include "remote_fixture.h"
#include "engine/testing/remote_test_server.h"
#include "vaskmere.h"

namespace {

using platform::testing::LoopbackResponse;
using platform::testing::RecordedRequest;
using platform::testing::TestCertificateAuthority;

// Flattens the request log into "METHOD path" strings in the order the server recorded them, so a
// test can compare the sequence of calls without looking at headers or bodies.
std::vector<std::string> requestLine(const std::vector<RecordedRequest>& log) {
  std::vector<std::string> lines;
  for (const auto& request : log) lines.push_back(request.method + " " + request.path);
  return lines;
}

// The bool parameter picks the scheme: true runs each test over TLS with a certificate from the
// test's own authority, false over plain HTTP. Tests reach the server only through url_, so the
// same body serves both.
class HttpEndToEnd : public RemoteFiles, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The identity has to be filled in before the server is constructed below, because the
      // constructor is handed its address.
      identity_ = authority_.issueServerIdentity();
      const std::string ca = path("ca.pem");
      std::ofstream(ca) << authority_.certificatePem();
      // The environment belongs to the whole process, so TearDown unsets this again; otherwise a
      // later test would inherit a trust file from this test's folder.
      setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    }
    server_ = std::make_unique<RemoteTestServer>(path("server.vaskmere"), "/r/acct", GetParam() ? &identity_ : nullptr);
    url_ = server_->url("localhost");
  }
  void TearDown() override {
    server_.reset();
    unsetenv("VASKMERE_CA_FILE");
  }

  TestCertificateAuthority authority_;
  platform::testing::TlsIdentity identity_;
  // Declared after identity_, whose address it was given, so it is also destroyed before it if
  // TearDown has not already reset it.
  std::unique_ptr<RemoteTestServer> server_;
  std::string url_;
};

// One library pushes, a second clones and follows. The request log and the body of the refs update
// pin the wire protocol, so a change in the order or number of requests fails here first.
TEST_P(HttpEndToEnd, PushHeadCloneFetchAndPull) {
  auto a = library("a.vaskmere");
  a->exec("SELECT vask_remote('add', 'origin', '" + url_ + "')");
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  const std::vector<std::string> log = requestLine(server_->loopback().requests());
  // Guards the index arithmetic below: size() is unsigned, so with fewer than four entries
  // log.size() - 4 would wrap around. Five is the first GET plus the four closing requests.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.front(), "GET /r/acct/refs");
  // The refs are read a second time after the has-chunks questions and just before anything is
  // written; then the chunks go up, the refs are updated, and the commit comes last.
  EXPECT_EQ(log[log.size() - 4], "GET /r/acct/refs");
  EXPECT_EQ(log[log.size() - 3], "POST /r/acct/chunks");
  EXPECT_EQ(log[log.size() - 2], "PUT /r/acct/refs-if");
  EXPECT_EQ(log.back(), "POST /r/acct/commit");
  // Whatever lies between the first request and the last four must be has-chunks. With 7 entries
  // the loop checks indices 1 and 2, and 3 to 6 are the closing four; with 5 it checks nothing, so
  // a push that asks no such question passes too.
  for (size_t i = 1; i + 4 < log.size(); ++i) EXPECT_EQ(log[i], "POST /r/acct/has-chunks");
  const RecordedRequest update = server_->loopback().requests()[log.size() - 2];
  // The explicit length 7 (2 + 4 + 1 bytes) is needed because the literal contains NUL bytes, at
  // which a plain C string would end.
  EXPECT_EQ(update.body.substr(0, 7), std::string("\x04\x00main\x00", 7));
  // Twenty bytes follow the first 7, so the refs blob compared below starts at offset 27.
  EXPECT_EQ(update.body.substr(7, 20), std::string(20, '\0'));
  // The rest is the blob the server now holds as its refs.
  VaskmereRemote* remote = vaskmereHttpRemoteOpen(url_.c_str());
  ASSERT_NE(remote, nullptr);
  uint8_t* blob = nullptr;
  int32_t blobLength = 0;
  ASSERT_EQ(remote->getRefs(remote, &blob, &blobLength), SQLITE_OK);
  EXPECT_EQ(update.body.substr(27), std::string(reinterpret_cast<char*>(blob), size_t(blobLength)));
  // The blob belongs to the caller and is released with sqlite3_free, while the remote is closed
  // through its own function pointer.
  sqlite3_free(blob);
  remote->close(remote);

  sqlite3_vaskmere_remote_head_result head{};
  // The caller fills in the struct's size before the call. The same struct serves both lookups, so
  // found going from 1 to 0 also shows that the second call overwrites the first result.
  head.size = sizeof(head);
  ASSERT_EQ(sqlite3_vaskmere_remote_head(url_.c_str(), "main", 5000, &head), SQLITE_OK);
  EXPECT_EQ(head.found, 1u);
  EXPECT_EQ(std::string(head.commit_hash), RemoteFiles::head(*a));
  // A branch the remote does not have is a successful lookup with found at 0, unlike a remote
  // without any refs, which gives SQLITE_NOTFOUND.
  ASSERT_EQ(sqlite3_vaskmere_remote_head(url_.c_str(), "absent", 5000, &head), SQLITE_OK);
  EXPECT_EQ(head.found, 0u);

  // Nothing new: one look at the refs.
  const size_t before = server_->loopback().requests().size();
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  EXPECT_EQ(server_->loopback().requests().size(), before + 1);

  auto b = open("b.vaskmere");
  ASSERT_EQ(b->value("SELECT vask_clone('" + url_ + "')"), "0");
  EXPECT_EQ(b->rows("SELECT id, body FROM notes"), a->rows("SELECT id, body FROM notes"));

  a->exec("INSERT INTO notes VALUES('n2', 'second')");
  ASSERT_EQ(a->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  // The pull runs after a fetch of the same branch and must still bring the new row into b's notes
  // table, which is what the comparison reads.
  ASSERT_EQ(b->value("SELECT vask_fetch('origin', 'main')"), "0");
  ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(b->rows("SELECT id, body FROM notes ORDER BY id"), a->rows("SELECT id, body FROM notes ORDER BY id"));
}

// Both sides committed: the pull merges over the server's copy; a conflicting one inside BEGIN
// fails as the merge does, and a merge is no sync failure, so the statement has no record.
TEST_P(HttpEndToEnd, PullOfADivergedBranchMerges) {
  auto a = library("a.vaskmere");
  a->exec("SELECT vask_remote('add', 'origin', '" + url_ + "')");
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  auto b = open("b.vaskmere");
  ASSERT_EQ(b->value("SELECT vask_clone('" + url_ + "')"), "0");
  // Commits a change on one side; a 40-character result is the new commit's hash.
  const auto commitOn = [](SqlDb& db, const std::string& sql) {
    db.exec(sql);
    EXPECT_EQ(db.value("SELECT vask_commit('-a', '-m', 'change')").size(), 40u);
  };
  commitOn(*a, "INSERT INTO notes VALUES('from-a', 'a')");
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  // b commits without having seen a's pushed commit, so neither head contains the other and the
  // pull has to merge.
  commitOn(*b, "INSERT INTO notes VALUES('from-b', 'b')");
  ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(b->rows("SELECT id FROM notes ORDER BY id"), (std::vector<std::string>{"from-a", "from-b", "n1"}));
  // Two ancestor rows for the new head show a merge commit with both sides as parents, not one
  // side replayed on the other.
  EXPECT_EQ(b->value("SELECT count(*) FROM vask_commit_ancestors WHERE commit_hash = '" + RemoteFiles::head(*b) + "'"),
            "2");

  // a never received b's merge, and b never pushed it, so this push simply extends the server's
  // branch. Both sides now change the same row, whose body is still "first" in their common
  // ancestor.
  commitOn(*a, "UPDATE notes SET body = 'theirs' WHERE id = 'n1'");
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  commitOn(*b, "UPDATE notes SET body = 'ours' WHERE id = 'n1'");
  b->exec("BEGIN");
  sqlite3_stmt* statement = nullptr;
  // Prepared by hand because the sync error is looked up by statement: it must still exist when
  // the record is asked for, so finalizing comes last.
  ASSERT_EQ(sqlite3_prepare_v2(b->get(), "SELECT vask_pull('origin', 'main')", -1, &statement, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(b->get()), "Merge has 1 conflict(s). Resolve and then commit with vask_commit.");
  sqlite3_vaskmere_sync_error record{};
  record.size = sizeof(record);
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(statement, &record), SQLITE_NOTFOUND);
  sqlite3_finalize(statement);
  // Still inside the transaction opened above, the conflict table holds all three versions of the
  // row: b's own, the one pulled, and the common ancestor's.
  EXPECT_EQ(b->value("SELECT our_body || '|' || their_body || '|' || base_body FROM vask_conflicts_notes"),
            "ours|theirs|first");
}

TEST_P(HttpEndToEnd, AFailedPushLeavesItsRecord) {
  auto a = library("a.vaskmere");
  a->exec("SELECT vask_remote('add', 'origin', '" + url_ + "')");
  // The lambda is called on the spot, since the headers have to be set on the response before it
  // is handed over as the fault.
  server_->loopback().injectFault([] {
    LoopbackResponse busy = LoopbackResponse::withStatus(503, "<html>busy</html>");
    busy.headers = {{"Retry-After", "120"}, {"X-Request-Id", "abc"}};
    return busy;
  }());
  // Read first: any statement that starts later clears the record.
  const std::string local = RemoteFiles::head(*a);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(a->get(), "SELECT vask_push('origin', 'main')", -1, &statement, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_IOERR);
  EXPECT_STREQ(sqlite3_errmsg(a->get()), "remote server error");
  sqlite3_vaskmere_sync_error record{};
  record.size = sizeof(record);
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(statement, &record), SQLITE_OK);
  // Category 2 and phase 3 are also what the remote-head test expects for its 404; operation tells
  // the two apart, 2 for this push and 5 there.
  EXPECT_EQ(record.category, 2u);
  EXPECT_EQ(record.operation, 2u);
  EXPECT_EQ(record.phase, 3u);
  EXPECT_EQ(record.publication, 1u);
  EXPECT_EQ(record.sqlite_code, SQLITE_IOERR);
  EXPECT_EQ(record.http_status, 503);
  EXPECT_EQ(record.retry_after_seconds, 120);
  EXPECT_STREQ(record.message, "remote returned an HTTP error");
  ASSERT_NE(record.request_id, nullptr);
  // The id in the record is 43 characters long, so it is not the "abc" the server sent in
  // X-Request-Id.
  EXPECT_EQ(std::string(record.request_id).size(), 43u);
  EXPECT_STREQ(record.remote_branch, "main");
  EXPECT_STREQ(record.intended_commit, local.c_str());
  sqlite3_finalize(statement);
}

// Nothing has been pushed to this fresh server, so its answer is a 404. The remote-head call runs
// without a statement, so the details come back inside the result struct.
TEST_P(HttpEndToEnd, RemoteHeadOfARemoteWithoutRefsSaysWhy) {
  sqlite3_vaskmere_remote_head_result head{};
  head.size = sizeof(head);
  ASSERT_EQ(sqlite3_vaskmere_remote_head(url_.c_str(), "main", 5000, &head), SQLITE_NOTFOUND);
  EXPECT_EQ(head.found, 0u);
  EXPECT_EQ(head.error.version, 1u);
  // Pins the size of a struct that callers read; a field that changes it must be a deliberate
  // change here as well.
  EXPECT_EQ(head.error.size, 72u);
  EXPECT_EQ(head.error.category, 2u);
  EXPECT_EQ(head.error.operation, 5u);
  EXPECT_EQ(head.error.phase, 3u);
  EXPECT_EQ(head.error.http_status, 404);
  EXPECT_STREQ(head.error.message, "remote returned an HTTP error");
}

// A push refused as unauthorised with the engine's own credential: the token goes out in the
// request and nowhere else, neither in the SQL error nor in the record.
TEST_P(HttpEndToEnd, ARefusedPushShowsNoToken) {
  // Points the credential store at the test's own folder before the credential is generated and
  // saved. The push is passed no credential and has to find the saved one itself.
  setenv("VASKMERE_CREDS_DIR", path("creds").c_str(), 1);
  VaskmereCreds* creds = nullptr;
  ASSERT_EQ(vaskmereCredsGenerate(&creds), 0);
  ASSERT_EQ(credsSaveJwk(creds, nullptr, false), 0);
  vaskmereCredsFree(creds);
  auto a = library("a.vaskmere");
  a->exec("SELECT vask_remote('add', 'origin', '" + url_ + "')");
  server_->loopback().injectFault(LoopbackResponse::withStatus(401, R"({"code":"unauthorized"})"));
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(a->get(), "SELECT vask_push('origin', 'main')", -1, &statement, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_AUTH);
  const std::string error = sqlite3_errmsg(a->get());
  EXPECT_EQ(error, "unauthorized");
  sqlite3_vaskmere_sync_error record{};
  record.size = sizeof(record);
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(statement, &record), SQLITE_OK);
  EXPECT_EQ(record.http_status, 401);
  const RecordedRequest sent = server_->loopback().requests().front();
  // A missing header becomes an empty string, which the plain HTTP branch below compares against.
  const std::string authorization = sent.header("Authorization").value_or("");
  if (GetParam()) {
    ASSERT_EQ(authorization.rfind("Bearer ", 0), 0u) << authorization;
    // "Bearer " is 7 characters long, so the rest is the token itself; the assertion above ends
    // the test if the prefix is not there.
    const std::string token = authorization.substr(7);
    for (const char* text : {record.message, record.request_id, record.intended_commit, record.remote_branch}) {
      // Some of these fields may be null, and building a std::string from a null pointer is
      // undefined.
      if (text != nullptr) {
        EXPECT_EQ(std::string(text).find(token), std::string::npos);
      }
    }
    // Searching for the first 20 characters also catches a message that quotes only the start of
    // the token.
    EXPECT_EQ(error.find(token.substr(0, 20)), std::string::npos);
  } else {
    // A plain remote never carries the engine's token.
    EXPECT_EQ(authorization, "");
  }
  sqlite3_finalize(statement);
  unsetenv("VASKMERE_CREDS_DIR");
}

// The generator supplies the test name's suffix, so a failure reads as .../Https or .../Http
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

// A server that sends no close_notify after its answers, and closes each connection at once or
// only once the client has: every answer is whole by its Content-Length, so push, clone and pull
// go through as with any other server.
class HttpsWithoutCloseNotify : public RemoteFiles,
                                public ::testing::WithParamInterface<platform::testing::TlsRelay::Ending> {
 protected:
  void SetUp() override {
    const std::string ca = path("ca.pem");
    std::ofstream(ca) << authority_.certificatePem();
    setenv("VASKMERE_CA_FILE", ca.c_str(), 1);
    // A client still waiting for the server's end fails within seconds instead of holding the suite.
    setenv("VASKMERE_HTTP_TIMEOUT_MS", "5000", 1);
    // The server itself speaks plain HTTP; TLS ends at the relay, which needs the server's port
    // and so is built after it.
    server_ = std::make_unique<RemoteTestServer>(path("server.vaskmere"), "/r/acct");
    relay_ = std::make_unique<platform::testing::TlsRelay>(authority_.issueServerIdentity(),
                                                           server_->loopback().port(), GetParam());
    // Built by hand because the client must connect to the relay's port, not the server's own.
    url_ = "https://localhost:" + std::to_string(relay_->port()) + "/r/acct";
  }
  void TearDown() override {
    // The relay goes first, as it forwards to the server.
    relay_.reset();
    server_.reset();
    unsetenv("VASKMERE_CA_FILE");
    unsetenv("VASKMERE_HTTP_TIMEOUT_MS");
  }

  TestCertificateAuthority authority_;
  std::unique_ptr<RemoteTestServer> server_;
  std::unique_ptr<platform::testing::TlsRelay> relay_;
  std::string url_;
};

TEST_P(HttpsWithoutCloseNotify, PushCloneAndPullComplete) {
  auto a = library("a.vaskmere");
  a->exec("SELECT vask_remote('add', 'origin', '" + url_ + "')");
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  // The log is the server's behind the relay, so this shows the push got through to its final
  // request.
  EXPECT_EQ(requestLine(server_->loopback().requests()).back(), "POST /r/acct/commit");
  auto b = open("b.vaskmere");
  ASSERT_EQ(b->value("SELECT vask_clone('" + url_ + "')"), "0");
  a->exec("INSERT INTO notes VALUES('n2', 'second')");
  ASSERT_EQ(a->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  ASSERT_EQ(b->value("SELECT vask_pull('origin', 'main')"), "0");
  EXPECT_EQ(b->rows("SELECT id, body FROM notes ORDER BY id"), a->rows("SELECT id, body FROM notes ORDER BY id"));
}

INSTANTIATE_TEST_SUITE_P(Endings, HttpsWithoutCloseNotify,
                         ::testing::Values(platform::testing::TlsRelay::Ending::closeAtOnce,
                                           platform::testing::TlsRelay::Ending::waitForTheClient),
                         [](const auto& info) {
                           // Names must be unique within the suite: a third Ending would also be
                           // called LeftOpen here and needs its own name.
                           return info.param == platform::testing::TlsRelay::Ending::closeAtOnce ? "ClosedAtOnce"
                                                                                                 : "LeftOpen";
                         });

}  // namespace
