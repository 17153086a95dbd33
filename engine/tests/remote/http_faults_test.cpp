// What the HTTP remote does with servers it must refuse, answers that never end, refs that move
// during a push and bad answers: each failure its code, message and record, the local file unchanged.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "chunkstore/refs/refs_operations.h"
#include "platform/testing/raw_responder.h"
#include "platform/testing/test_certificate_authority.h"
#include "remote/http_remote.h"
#include "remote/remote_capture.h"
#include "remote/sync_chunks.h"
#include "remote_fixture.h"
#include "engine/testing/remote_test_server.h"
#include "vaskmere.h"

namespace {

using platform::testing::LoopbackResponse;
using platform::testing::LoopbackServer;
using platform::testing::RawResponder;
using platform::testing::RecordedRequest;
using platform::testing::TestCertificateAuthority;

// One statement's result, message and the numbers and message of its record, read before finalising.
struct Outcome {
  int rc = SQLITE_OK;
  std::string error;
  bool recorded = false;
  sqlite3_vaskmere_sync_error record{};
  std::string recordMessage;
};

// Steps the statement once and reads everything a test compares while it is still open: first the
// connection's message, which a later call on the same connection could replace, then the
// statement's own record.
Outcome run(const SqlDb& db, const std::string& sql) {
  Outcome out;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  out.rc = sqlite3_step(statement);
  // A SELECT that succeeds stops at its first row, so SQLITE_ROW is folded into SQLITE_OK and
  // tests compare rc with one success code.
  if (out.rc == SQLITE_ROW) out.rc = SQLITE_OK;
  out.error = sqlite3_errmsg(db.get());
  out.record.size = sizeof(out.record);
  out.recorded = sqlite3_vaskmere_sync_error_get(statement, &out.record) == SQLITE_OK;
  if (out.recorded && out.record.message != nullptr) out.recordMessage = out.record.message;
  // An Outcome outlives its statement, so the record's pointers are dropped here instead of being
  // carried past sqlite3_finalize. Only the message is kept, as a copy; a test that needs another
  // of these strings must copy it above this line.
  out.record.message = out.record.request_id = out.record.intended_commit = out.record.remote_branch = nullptr;
  sqlite3_finalize(statement);
  return out;
}

class HttpFaults : public RemoteFiles {
 protected:
  // Environment variables belong to the process, not to the fixture. Left set, a 500 ms timeout or
  // a trust file from one test would reach the next; this also runs when an ASSERT ends a test
  // early.
  void TearDown() override {
    unsetenv("VASKMERE_CA_FILE");
    unsetenv("VASKMERE_HTTP_TIMEOUT_MS");
  }
  // Binary mode keeps DER bytes as they are. The temporary stream closes at the end of its
  // statement, so the file is complete before the variable names it.
  void trust(const std::string& bytes, const std::string& name = "ca.pem") {
    std::ofstream(path(name), std::ios::binary) << bytes;
    setenv("VASKMERE_CA_FILE", path(name).c_str(), 1);
  }
  // A library pushing to `url` as origin.
  std::unique_ptr<SqlDb> pusher(const std::string& name, const std::string& url) {
    auto db = library(name);
    db->exec("SELECT vask_remote('add', 'origin', '" + url + "')");
    return db;
  }

  // GoogleTest builds a new fixture object for each test, so an authority's certificates count
  // only within the test that wrote them to its trust file.
  TestCertificateAuthority authority_;
};

TEST_F(HttpFaults, ServersThatCannotBeVerifiedAreNeverReached) {
  // A second authority whose certificate is not written to a trust file: its identities are
  // properly issued, but lead to a root the client does not know.
  const TestCertificateAuthority stranger;
  const std::string good = authority_.certificatePem();
  const struct {
    const char* what;
    platform::testing::TlsIdentity identity;
    bool tls12Only;
    std::string trusted;  // empty: the trust file does not exist
  } cases[] = {
      {"another host's name", authority_.issueServerIdentity("DNS:elsewhere.test"), false, good},
      {"self-signed", TestCertificateAuthority::selfSignedIdentity(), false, good},
      {"unknown authority", stranger.issueServerIdentity(), false, good},
      {"unreadable trust file", authority_.issueServerIdentity(), false, ""},
      {"TLS 1.2 at most", authority_.issueServerIdentity(), true, good},
  };
  int round = 0;
  for (const auto& c : cases) {
    LoopbackServer server(c.identity, c.tls12Only);
    // The path lies in a directory that is not created here, so the variable is set but names a
    // file that cannot be opened.
    if (c.trusted.empty()) {
      setenv("VASKMERE_CA_FILE", path("missing/ca.pem").c_str(), 1);
    } else {
      trust(c.trusted);
    }
    auto db = pusher("a" + std::to_string(round++) + ".vaskmere",
                     "https://localhost:" + std::to_string(server.port()) + "/r/acct");
    const Outcome out = run(*db, "SELECT vask_push('origin', 'main')");
    // Each cause gives the same code and message, so the caller cannot tell them apart. The code
    // is SQLITE_ERROR, while a connection that is made and then runs out of time gives
    // SQLITE_IOERR in the timeout test below, both under the transport category.
    EXPECT_EQ(out.rc, SQLITE_ERROR) << c.what;
    EXPECT_EQ(out.error, "could not connect to remote") << c.what;
    ASSERT_TRUE(out.recorded) << c.what;
    EXPECT_EQ(out.record.category, uint32_t{kFailureTransport}) << c.what;
    EXPECT_EQ(out.record.sqlite_code, SQLITE_ERROR) << c.what;
    EXPECT_EQ(out.recordMessage, "could not connect to remote") << c.what;
    // The failure has to come before any HTTP is sent: a request recorded here would mean that the
    // push had already spoken to a server it could not verify.
    EXPECT_TRUE(server.requests().empty()) << c.what;
  }
}

// Uses the same default identity as the refusals above and succeeds, which also shows that those
// refusals come from the flaw in each case and not from the identity.
TEST_F(HttpFaults, ADerTrustFileVerifiesAsWellAsPem) {
  const platform::testing::TlsIdentity identity = authority_.issueServerIdentity();
  RemoteTestServer server(path("server.vaskmere"), "/r/acct", &identity);
  trust(authority_.certificateDer(), "ca.der");
  auto db = pusher("a.vaskmere", server.url("localhost"));
  EXPECT_EQ(run(*db, "SELECT vask_push('origin', 'main')").rc, SQLITE_OK);
}

TEST_F(HttpFaults, TheTimeoutEndsAStallAndAnAnswerThatNeverCloses) {
  // The limit has to be far below the twenty seconds of the stall, here a fortieth of it, so that
  // only the client's deadline can end the push.
  setenv("VASKMERE_HTTP_TIMEOUT_MS", "500", 1);
  RemoteTestServer stalled(path("server.vaskmere"), "/r/acct");
  stalled.loopback().injectFault(LoopbackResponse::stalled(std::chrono::seconds(20)));
  // Promises ten bytes, sends two and holds the connection.
  const RawResponder endless("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", true);
  const struct {
    const char* what;
    std::string url;
    int status;  // what the partial answer told
  } cases[] = {
      {"stall", stalled.url("127.0.0.1"), 0},
      {"never closes", "http://127.0.0.1:" + std::to_string(endless.port()) + "/r/acct", 200},
  };
  int round = 0;
  for (const auto& c : cases) {
    auto db = pusher("a" + std::to_string(round++) + ".vaskmere", c.url);
    const Outcome out = run(*db, "SELECT vask_push('origin', 'main')");
    // Ended by the deadline: the stalled server would have answered after its twenty seconds, and
    // the other holds the connection as long as it lives.
    EXPECT_EQ(out.rc, SQLITE_IOERR) << c.what;
    EXPECT_EQ(out.error, "remote transport error") << c.what;
    ASSERT_TRUE(out.recorded) << c.what;
    EXPECT_EQ(out.record.category, uint32_t{kFailureTransport}) << c.what;
    // The status is recorded as soon as the head has been read: the stall sends nothing and leaves
    // 0, while the endless answer has delivered its 200 before its body stops at two of ten bytes.
    EXPECT_EQ(out.record.http_status, c.status) << c.what;
  }
}

TEST_F(HttpFaults, RefsMovedBetweenThePushsTwoReadsRefuseItsUpdate) {
  RemoteTestServer server(path("server.vaskmere"), "/r/acct");
  auto a = pusher("a.vaskmere", server.url("127.0.0.1"));
  auto b = pusher("b.vaskmere", server.url("127.0.0.1"));
  // Counts the refs reads of both pushes. b's push runs inside the hook and its own reads come
  // through the same hook, but they count from 3 on, so the test for exactly 2 keeps it from
  // starting another push.
  int refsReads = 0;
  server.beforeEachRequest([&](const RecordedRequest& request) {
    // The second read of a's push: b's push lands first.
    if (request.method == "GET" && request.path == "/r/acct/refs" && ++refsReads == 2) {
      EXPECT_EQ(b->value("SELECT vask_push('origin', 'main')"), "0");
    }
  });
  const Outcome out = run(*a, "SELECT vask_push('origin', 'main')");
  // The hook holds b and refsReads by reference, and both are destroyed before the server.
  // Removing it also keeps the head query below out of the count.
  server.beforeEachRequest(nullptr);
  // A 409 becomes SQLITE_BUSY, a result worth retrying after a pull. The category is HTTP and not
  // transport, because the server did answer.
  EXPECT_EQ(out.rc, SQLITE_BUSY);
  EXPECT_EQ(out.error, "remote refs changed; pull and retry");
  ASSERT_TRUE(out.recorded);
  EXPECT_EQ(out.record.category, uint32_t{kFailureHttp});
  EXPECT_EQ(out.record.operation, 2u);
  EXPECT_EQ(out.record.phase, uint32_t{kRemotePhaseRefs});
  // The record calls the outcome unknown even though the server answered with a refusal, so the
  // head is read back from the server below to show what really happened.
  EXPECT_EQ(out.record.publication, uint32_t{kRemoteUnknownOutcome});
  EXPECT_EQ(out.record.http_status, 409);
  // The server kept b's head.
  sqlite3_vaskmere_remote_head_result head{};
  head.size = sizeof(head);
  ASSERT_EQ(sqlite3_vaskmere_remote_head(server.url("127.0.0.1").c_str(), "main", 5000, &head), SQLITE_OK);
  EXPECT_EQ(std::string(head.commit_hash), RemoteFiles::head(*b));
}

// Every /get-chunks answer replaced by a bad one: clone and fetch fail with its code and leave the
// receiving file as it was.
TEST_F(HttpFaults, BadChunkAnswersLeaveTheLocalFileUnchanged) {
  // The truncated answer announces 16 bytes (0x10) and brings two, six bytes in all with the
  // length. The oversize one is a single byte past the limit, 134217729. Each kind of damage has
  // its own result code.
  const struct {
    const char* what;
    std::function<LoopbackResponse(const RecordedRequest&)> answer;
    int rc;
  } cases[] = {
      {"chunks that do not hash",
       [](const RecordedRequest& request) {
         std::string body;
         // One well-formed entry for each hash asked for: a four-byte length of 3, then "abc".
         // Framing and count are right, so only the hash check can reject it. The explicit 7 is
         // needed because the literal begins with zero bytes, at which a plain C string would end.
         for (size_t i = 0; i < request.body.size() / kProllyHashSize; ++i) body += std::string("\0\0\0\3abc", 7);
         return LoopbackResponse::withStatus(200, body);
       },
       SQLITE_CORRUPT},
      {"truncated", [](const RecordedRequest&) { return LoopbackResponse::withStatus(200, std::string("\0\0\0\x10" "ab", 6)); },
       SQLITE_ERROR},
      {"over 128 MiB", [](const RecordedRequest&) { return LoopbackResponse::oversize((size_t{128} << 20) + 1); },
       SQLITE_TOOBIG},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string n = std::to_string(round++);
    RemoteTestServer server(path("server" + n + ".vaskmere"), "/r/acct");
    auto a = pusher("a" + n + ".vaskmere", server.url("127.0.0.1"));
    ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0") << c.what;
    auto fetcher = open("b" + n + ".vaskmere");
    ASSERT_EQ(fetcher->value("SELECT vask_clone('" + server.url("127.0.0.1") + "')"), "0") << c.what;
    a->exec("INSERT INTO notes VALUES('n2', 'second')");
    ASSERT_EQ(a->value("SELECT vask_commit('-A', '-m', 'two')").size(), 40u);
    ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0") << c.what;

    // Replaced only now: the pushes and the first clone needed real answers. The fetcher already
    // holds the first commit and lacks the second, so its fetch has to ask for chunks and meets
    // the bad answer.
    server.loopback().handle("POST", "/r/acct/get-chunks", c.answer);
    // Taken before the fetch, so that the comparison shows the tracking branch still at the old
    // commit and not moved to one whose chunks did not arrive.
    const std::vector<std::string> tracking = fetcher->rows("SELECT name, hash FROM vask_remote_branches");
    const Outcome fetched = run(*fetcher, "SELECT vask_fetch('origin', 'main')");
    EXPECT_EQ(fetched.rc, c.rc) << c.what << ": " << fetched.error;
    EXPECT_EQ(fetcher->rows("SELECT name, hash FROM vask_remote_branches"), tracking) << c.what;
    ASSERT_TRUE(fetched.recorded) << c.what;
    EXPECT_EQ(fetched.record.operation, 1u) << c.what;

    auto cloner = open("c" + n + ".vaskmere");
    const std::vector<std::string> fresh = cloner->rows("SELECT name, hash FROM vask_branches");
    const Outcome cloned = run(*cloner, "SELECT vask_clone('" + server.url("127.0.0.1") + "')");
    EXPECT_EQ(cloned.rc, c.rc) << c.what << ": " << cloned.error;
    EXPECT_EQ(cloner->rows("SELECT name, hash FROM vask_branches"), fresh) << c.what;
    // A successful clone sets up origin by itself, as the fetcher uses it without adding it. An
    // empty list shows that the failed clone left no such entry behind.
    EXPECT_EQ(cloner->rows("SELECT name FROM vask_remotes"), std::vector<std::string>{}) << c.what;
  }
}

// A batch of chunks that do not hash while the request for the next batch, sent ahead, is refused:
// the damaged batch is the clone's failure, its message and its record alike; nothing of the
// refused request read ahead remains, and nothing is installed.
TEST_F(HttpFaults, ADamagedBatchIsTheFailureWhenTheRequestReadAheadFailsToo) {
  RemoteTestServer server(path("server.vaskmere"), "/r/acct");
  auto a = pusher("a.vaskmere", server.url("127.0.0.1"));
  // About 3 MB of random bytes, which do not repeat and so cannot be shared between chunks. The
  // commit needs enough chunks to fill a whole batch and leave more to ask for.
  a->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
          "INSERT INTO notes SELECT 'bulk' || i, randomblob(1024) FROM n");
  ASSERT_EQ(a->value("SELECT vask_commit('-A', '-m', 'bulk')").size(), 40u);
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  // -1 until the damaged batch is answered, 0 from then on, and after that the number of chunk
  // requests that followed. It is atomic because the server's handler writes it and the test reads
  // it.
  std::atomic<int> afterDamaged{-1};
  server.admitWith([&](const RecordedRequest& request) -> std::optional<LoopbackResponse> {
    if (request.path != "/r/acct/get-chunks") return std::nullopt;
    const size_t count = request.body.size() / kProllyHashSize;
    // The first request after the damaged batch gets the 503; later ones would be served as usual,
    // so the refusal happens once.
    if (afterDamaged >= 0) return ++afterDamaged == 1 ? LoopbackResponse::withStatus(503, "") : std::optional<LoopbackResponse>{};
    // Smaller requests are served properly, so the clone can walk down the tree until it knows
    // enough hashes to ask for a full batch. That first full batch is the one damaged.
    if (count < size_t(kSyncBatchSize)) return std::nullopt;
    afterDamaged = 0;
    std::string body;
    for (size_t i = 0; i < count; ++i) body += std::string("\0\0\0\3abc", 7);
    return LoopbackResponse::withStatus(200, body);
  });
  auto cloner = open("c.vaskmere");
  const Outcome out = run(*cloner, "SELECT vask_clone('" + server.url("127.0.0.1") + "')");
  // Exactly 1 means that the request read ahead did arrive and that no further chunks were asked
  // for after the failure. With 0 the test would not have covered the case it is for.
  ASSERT_EQ(afterDamaged, 1) << "the next batch was asked for while the damaged one was checked";
  EXPECT_EQ(out.rc, SQLITE_CORRUPT);
  EXPECT_EQ(out.error, "remote protocol error");
  ASSERT_TRUE(out.recorded);
  EXPECT_EQ(out.recordMessage, "remote protocol error");
  EXPECT_EQ(out.record.category, uint32_t{kFailureProtocol});
  // Neither the refused request's 503 nor the damaged answer's 200 may show here, since the
  // failure lies in the content and not in a status.
  EXPECT_EQ(out.record.http_status, 0);
  EXPECT_EQ(cloner->rows("SELECT name FROM vask_remotes"), std::vector<std::string>{});
}

// A server that answers the refs read with a web page (a captive portal, a misconfigured proxy): the
// clone reports the protocol error its record holds, with the corrupt-data code, and takes nothing.
TEST_F(HttpFaults, ARefsAnswerThatIsAWebPageFailsTheCloneAsAProtocolError) {
  LoopbackServer server;
  server.handle("GET", "/r/acct/refs", [](const RecordedRequest&) {
    // The status is 200, so the clone cannot fail on it and has to recognise that the answer
    // itself is not refs.
    LoopbackResponse page = LoopbackResponse::withStatus(200, "<!DOCTYPE html><html><body>Sign in</body></html>");
    page.contentType = "text/html";
    return page;
  });
  auto cloner = open("c.vaskmere");
  const Outcome out = run(*cloner, "SELECT vask_clone('http://127.0.0.1:" + std::to_string(server.port()) + "/r/acct')");
  EXPECT_EQ(out.rc, SQLITE_CORRUPT);
  EXPECT_EQ(out.error, "remote protocol error");
  ASSERT_TRUE(out.recorded);
  EXPECT_EQ(out.recordMessage, "remote protocol error");
  EXPECT_EQ(out.record.category, uint32_t{kFailureProtocol});
  EXPECT_EQ(out.record.operation, 4u);
  EXPECT_EQ(out.record.sqlite_code, SQLITE_CORRUPT);
  EXPECT_EQ(cloner->rows("SELECT name FROM vask_remotes"), std::vector<std::string>{});
}

TEST_F(HttpFaults, SingleChunksComeByTheirHash) {
  RemoteTestServer server(path("server.vaskmere"), "/r/acct");
  auto a = pusher("a.vaskmere", server.url("127.0.0.1"));
  ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
  VaskmereRemote* remote = vaskmereHttpRemoteOpen(server.url("127.0.0.1").c_str());
  ASSERT_NE(remote, nullptr);
  // Attaching gives the remote the capture that is read at the end of this test; the upload test
  // below reads none and does not attach one.
  ASSERT_EQ(vaskmereSyncErrorRemoteAttach(remote, nullptr, nullptr, kRemoteHeadOperation), SQLITE_OK);
  ProllyHash commit{};
  // A commit is itself stored as a chunk, so main's head is a hash the server must hold after the
  // push.
  ASSERT_EQ(chunkStoreFindBranch(a->store(), "main", &commit), SQLITE_OK);
  uint8_t* data = nullptr;
  int32_t length = 0;
  ASSERT_EQ(remote->getChunk(remote, &commit, &data, &length), SQLITE_OK);
  ProllyHash computed{};
  prollyHashCompute(data, uint64_t(length), &computed);
  EXPECT_TRUE(computed == commit);
  sqlite3_free(data);
  const ProllyHash absent{{1, 2, 3}};
  EXPECT_EQ(remote->getChunk(remote, &absent, &data, &length), SQLITE_NOTFOUND);
  // data still held the address freed above, so this shows that a failed read sets the pointer to
  // null and a caller may free it without checking the result.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(remote->capture->httpStatus, 404);
  remote->close(remote);
}

TEST_F(HttpFaults, UploadsGoInBatchesOfAtMost32MiB) {
  LoopbackServer server;
  std::vector<size_t> batches;
  server.handle("POST", "/r/chunks", [&](const RecordedRequest& request) {
    batches.push_back(request.body.size());
    return LoopbackResponse::withStatus(204);
  });
  server.handle("POST", "/r/commit", [](const RecordedRequest&) { return LoopbackResponse::withStatus(204); });
  const int64_t mib = 1 << 20;
  // What each chunk adds to a request besides its bytes: its hash and four more.
  const int64_t entry = kProllyHashSize + 4;
  // Two entries of 16 MiB would pass 32 MiB by their overhead alone, so the second put sends the
  // first chunk by itself. The one-byte chunk joins the second, and the commit sends both. A 40
  // MiB chunk is over the limit but cannot be split: it goes alone, and only at the commit, as no
  // later put pushes it out.
  const struct {
    std::vector<int64_t> chunks;
    std::vector<size_t> afterPuts;   // batches sent while putting
    std::vector<size_t> afterCommit;
  } cases[] = {
      {{16 * mib, 16 * mib, 1}, {size_t(16 * mib + entry)}, {size_t(16 * mib + entry), size_t(16 * mib + 1 + 2 * entry)}},
      {{40 * mib}, {}, {size_t(40 * mib + entry)}},
  };
  // One buffer as long as the largest chunk serves all cases; each put sends its first bytes.
  const std::string bytes(size_t(40 * mib), 'c');
  for (const auto& c : cases) {
    batches.clear();
    VaskmereRemote* remote = vaskmereHttpRemoteOpen(server.url("/r").c_str());
    ASSERT_NE(remote, nullptr);
    // The same hash goes with each chunk, which is enough here because the handler only notes body
    // sizes. The second batch still counts two entries, so equal hashes are not merged.
    const ProllyHash hash{};
    for (const int64_t size : c.chunks) {
      ASSERT_EQ(remote->putChunk(remote, &hash, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(size)),
                SQLITE_OK);
    }
    EXPECT_EQ(batches, c.afterPuts);
    // The commit first uploads what is still waiting and then posts to its own path, which is why
    // afterCommit holds the earlier batches and one more.
    ASSERT_EQ(remote->commit(remote), SQLITE_OK);
    EXPECT_EQ(batches, c.afterCommit);
    remote->close(remote);
  }
}

}  // namespace
