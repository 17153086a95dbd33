// One kept-alive connection per remote and operation: every request of a push, fetch or pull and of a
// small clone goes over one connection (a new one only where the server closes it), a walk with a
// whole batch of chunks beyond the one it reads next asks for it on a second, and when the server
// closes or cuts a kept-alive connection under a request, a read goes again on a new one while a
// write that may have been applied does not.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/testing/remote_test_server.h"
#include "platform/testing/loopback_listener.h"
#include "platform/testing/test_certificate_authority.h"
#include "remote/http_remote.h"
#include "remote/remote_capture.h"
#include "remote/sync_chunks.h"
#include "remote_fixture.h"

namespace {

using platform::testing::LoopbackServer;

// What a scripted server does with one request.
enum class Ending {
  keepOpen,            // answers and waits for the next request on the connection
  closeAfterAnswer,    // answers as if it kept the connection, then closes it
  answerWithClose,     // answers "Connection: close" and still waits (a client must not send more)
  closeWithoutAnswer,  // reads the request and closes
  cutAnswer,           // sends the head and part of the body, then closes
};

// A plain HTTP server on loopback that answers every request 200 with a small body and ends each
// as its script says (by the request's number, from 1, over all connections). It logs each request
// with the number of the connection it came on, and counts the connections it closed itself.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::map<int, Ending> script)
      : script_(std::move(script)), listener_([this](int fd) { serve(fd); }) {}
  ~ScriptedServer() { listener_.stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/r"; }
  // "<method> <path> @<connection>" per request.
  std::vector<std::string> log() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  void waitUntilClosed(int connections) {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_.wait(lock, [&] { return closedByServer_ >= connections; });
  }

 private:
  // The request's head and the body its Content-Length announces; false when the client closed.
  bool readRequest(int fd, std::string* request) {
    size_t wanted = std::string::npos;
    char buffer[4096];
    while (request->size() < wanted) {
      if (!listener_.waitReadable(fd)) return false;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request->append(buffer, size_t(got));
      const size_t headEnd = request->find("\r\n\r\n");
      if (wanted != std::string::npos || headEnd == std::string::npos) continue;
      const size_t at = request->find("Content-Length: ");
      wanted = headEnd + 4 + (at < headEnd ? std::stoul(request->substr(at + 16)) : 0);
    }
    return true;
  }

  void serve(int fd) {
    int connection = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      connection = ++connections_;
    }
    for (std::string request; readRequest(fd, &request); request.clear()) {
      Ending ending = Ending::keepOpen;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(request.substr(0, request.find(" HTTP/1.1")) + " @" + std::to_string(connection));
        const auto found = script_.find(int(log_.size()));
        if (found != script_.end()) ending = found->second;
      }
      const std::string body = "refs";
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      if (ending == Ending::answerWithClose) answer += "Connection: close\r\n";
      answer += "\r\n" + body;
      if (ending == Ending::cutAnswer) answer.resize(answer.size() - 2);
      if (ending != Ending::closeWithoutAnswer) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (ending == Ending::closeAfterAnswer || ending == Ending::closeWithoutAnswer || ending == Ending::cutAnswer) {
        break;
      }
    }
    close(fd);
    const std::lock_guard<std::mutex> lock(mutex_);
    closedByServer_++;
    closed_.notify_all();
  }

  std::map<int, Ending> script_;
  mutable std::mutex mutex_;
  std::condition_variable closed_;
  std::vector<std::string> log_;
  int connections_ = 0;
  int closedByServer_ = 0;
  platform::testing::LoopbackListener listener_;
};

// What follows the first read on the remote.
enum class Then {
  read,    // another read
  push,    // a push's writes: an upload, the refs update, the commit
  commit,  // a commit alone: one write of a head without a body
};

// A read, then another read or writes on one remote, as the script ends each request.
TEST(HttpKeepAlive, AClosedOrCutConnectionSendsAReadAgainButNeverAWriteThatMayHaveLanded) {
  const std::string read = "GET /r/refs";
  const std::string upload = "POST /r/chunks";
  const std::string update = "PUT /r/refs-if";
  const std::string commit = "POST /r/commit";
  const uint32_t untouched = 0;  // the capture's publication as attached
  const struct {
    const char* what;
    std::map<int, Ending> script;
    Then then;
    int rc;
    std::vector<std::string> log;
    uint32_t publication;  // the failure's, when it fails
  } cases[] = {
      {"kept alive: every request on one connection", {}, Then::push, SQLITE_OK,
       {read + " @1", upload + " @1", update + " @1", commit + " @1"}, 0},
      {"closed after an answer: the next read goes on a new connection",
       {{1, Ending::closeAfterAnswer}}, Then::read, SQLITE_OK, {read + " @1", read + " @2"}, 0},
      {"closed after an answer: the next writes go on a new connection",
       {{1, Ending::closeAfterAnswer}}, Then::push, SQLITE_OK,
       {read + " @1", upload + " @2", update + " @2", commit + " @2"}, 0},
      {"closed after an answer: a commit goes on a new connection",
       {{1, Ending::closeAfterAnswer}}, Then::commit, SQLITE_OK, {read + " @1", commit + " @2"}, 0},
      {"an answer saying Connection: close is the connection's last",
       {{1, Ending::answerWithClose}}, Then::read, SQLITE_OK, {read + " @1", read + " @2"}, 0},
      {"a read the server closed on unanswered goes again",
       {{2, Ending::closeWithoutAnswer}}, Then::read, SQLITE_OK, {read + " @1", read + " @1", read + " @2"}, 0},
      {"a read cut mid-answer goes again",
       {{2, Ending::cutAnswer}}, Then::read, SQLITE_OK, {read + " @1", read + " @1", read + " @2"}, 0},
      {"an upload closed on unanswered is not sent again",
       {{2, Ending::closeWithoutAnswer}}, Then::push, SQLITE_IOERR, {read + " @1", upload + " @1"}, untouched},
      {"a refs update closed on unanswered is not sent again",
       {{3, Ending::closeWithoutAnswer}}, Then::push, SQLITE_IOERR, {read + " @1", upload + " @1", update + " @1"},
       kRemoteUnknownOutcome},
      {"a refs update cut mid-answer is not sent again",
       {{3, Ending::cutAnswer}}, Then::push, SQLITE_PROTOCOL, {read + " @1", upload + " @1", update + " @1"},
       kRemoteUnknownOutcome},
      {"a commit closed on unanswered is not sent again",
       {{4, Ending::closeWithoutAnswer}}, Then::push, SQLITE_IOERR,
       {read + " @1", upload + " @1", update + " @1", commit + " @1"}, kRemoteConfirmed},
  };
  const std::string chunk = "chunk";
  ProllyHash hash{};
  prollyHashCompute(chunk.data(), chunk.size(), &hash);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    VaskmereRemote* remote = vaskmereHttpRemoteOpen(server.url().c_str());
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(remote, nullptr, nullptr, kRemotePush), SQLITE_OK);
    uint8_t* blob = nullptr;
    int32_t length = 0;
    ASSERT_EQ(remote->getRefs(remote, &blob, &length), SQLITE_OK);
    sqlite3_free(blob);
    // The server's end of the first connection has reached this side before the next request.
    if (c.script.count(1) != 0 && c.script.at(1) == Ending::closeAfterAnswer) server.waitUntilClosed(1);
    int rc = SQLITE_OK;
    if (c.then == Then::read) {
      rc = remote->getRefs(remote, &blob, &length);
      sqlite3_free(blob);
    } else {
      if (c.then == Then::push) {
        const uint8_t refs[] = {1, 2, 3};
        ASSERT_EQ(
            remote->putChunk(remote, &hash, reinterpret_cast<const uint8_t*>(chunk.data()), int32_t(chunk.size())),
            SQLITE_OK);
        ASSERT_EQ(remote->setRefsIf(remote, nullptr, "main", 0, refs, int32_t(sizeof refs)), SQLITE_OK);
      }
      rc = remote->commit(remote);
    }
    EXPECT_EQ(rc, c.rc);
    if (rc != SQLITE_OK) {
      EXPECT_EQ(remote->capture->publicationAtCapture, c.publication);
    }
    remote->close(remote);
    EXPECT_EQ(server.log(), c.log);
  }
}

// Push, clone, fetch and pull against the remote test server, plain and over TLS: each operation
// opens one connection for all its requests; a server that closes after every second request
// makes the client open the next one and the operation completes all the same.
class OneConnectionPerOperation : public RemoteFiles, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      identity_ = authority_.issueServerIdentity();
      std::ofstream(path("ca.pem")) << authority_.certificatePem();
      setenv("VASKMERE_CA_FILE", path("ca.pem").c_str(), 1);
    }
  }
  void TearDown() override { unsetenv("VASKMERE_CA_FILE"); }

  // The remote test server on a loopback server that closes each connection after
  // `requestsPerConnection` requests, and a library "a" that has it as its origin.
  struct Served {
    std::unique_ptr<LoopbackServer> origin;
    std::unique_ptr<RemoteTestServer> server;
    std::string url;
    std::unique_ptr<SqlDb> a;
  };
  Served serve(size_t requestsPerConnection) const {
    const std::string n = std::to_string(requestsPerConnection);
    Served served;
    served.origin = GetParam() ? std::make_unique<LoopbackServer>(identity_, false, requestsPerConnection)
                               : std::make_unique<LoopbackServer>(requestsPerConnection);
    served.server =
        std::make_unique<RemoteTestServer>(path("server" + n + ".vaskmere"), "/r/acct", *served.origin, GetParam());
    served.url = served.server->url("localhost");
    served.a = library("a" + n + ".vaskmere");
    served.a->exec("SELECT vask_remote('add', 'origin', '" + served.url + "')");
    return served;
  }

  platform::testing::TestCertificateAuthority authority_;
  platform::testing::TlsIdentity identity_;
};

TEST_P(OneConnectionPerOperation, EveryRequestOfAnOperationSharesAConnectionWhileTheServerKeepsIt) {
  for (const size_t requestsPerConnection : {LoopbackServer::kKeptAlive, size_t{2}}) {
    SCOPED_TRACE("requests per connection " + std::to_string(requestsPerConnection));
    const std::string n = std::to_string(requestsPerConnection);
    const Served served = serve(requestsPerConnection);
    const auto& origin = served.origin;
    const std::string& url = served.url;
    SqlDb* a = served.a.get();
    auto b = open("b" + n + ".vaskmere");
    // A's next commit on the server, for the fetch and the pull to bring.
    const auto change = [&] {
      a->exec("INSERT INTO notes SELECT 'n' || (count(*) + 1), 'more' FROM notes");
      EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'more')").size(), 40u);
      EXPECT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
    };
    const struct {
      const char* what;
      std::function<void()> before;
      SqlDb* db;
      std::string sql;
    } operations[] = {
        {"push", nullptr, a, "SELECT vask_push('origin', 'main')"},
        {"clone", nullptr, b.get(), "SELECT vask_clone('" + url + "')"},
        {"fetch", change, b.get(), "SELECT vask_fetch('origin', 'main')"},
        {"pull", change, b.get(), "SELECT vask_pull('origin', 'main')"},
    };
    for (const auto& operation : operations) {
      if (operation.before) operation.before();
      const size_t mark = origin->requests().size();
      EXPECT_EQ(operation.db->value(operation.sql), "0") << operation.what;
      const auto log = origin->requests();
      std::map<int, size_t> perConnection;
      for (size_t r = mark; r < log.size(); ++r) perConnection[log[r].remotePort]++;
      const size_t requests = log.size() - mark;
      ASSERT_GE(requests, 2u) << operation.what;
      const size_t expected = (requests + requestsPerConnection - 1) / requestsPerConnection;
      EXPECT_EQ(perConnection.size(), expected) << operation.what << ": " << requests << " requests";
      for (const auto& [port, carried] : perConnection) EXPECT_LE(carried, requestsPerConnection) << operation.what;
    }
    EXPECT_EQ(b->rows("SELECT id, body FROM notes ORDER BY id"), a->rows("SELECT id, body FROM notes ORDER BY id"));
  }
}

// A clone whose walk holds a whole batch beyond the one it reads next asks for that batch before it
// takes this one's answer, so that the server reads and frames the next batch while this one
// travels. The server answers the second whole batch only once another batch has been asked for (the
// wait's limit, below the client's time-out, only keeps a client that never asks from hanging the
// test). Against a server that closes its connections after every second request, the requests sent
// ahead on a closed connection go again, and the clone is whole all the same.
TEST_P(OneConnectionPerOperation, ALargeCloneAsksForTheNextBatchWhileItReadsThisOne) {
  for (const size_t requestsPerConnection : {LoopbackServer::kKeptAlive, size_t{2}}) {
    SCOPED_TRACE("requests per connection " + std::to_string(requestsPerConnection));
    const Served served = serve(requestsPerConnection);
    SqlDb* a = served.a.get();
    a->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
            "INSERT INTO notes SELECT 'bulk' || i, hex(randomblob(512)) FROM n");
    ASSERT_EQ(a->value("SELECT vask_commit('-A', '-m', 'bulk')").size(), 40u);
    ASSERT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");

    std::mutex mutex;
    std::condition_variable arrival;
    int asked = 0;
    int wholeBatches = 0;
    bool nextAskedMeanwhile = false;
    const bool holding = requestsPerConnection == LoopbackServer::kKeptAlive;
    served.server->beforeEachRequest([&](const platform::testing::RecordedRequest& request) {
      if (request.path != "/r/acct/get-chunks") return;
      std::unique_lock<std::mutex> lock(mutex);
      const int mine = ++asked;
      arrival.notify_all();
      if (request.body.size() != size_t(kSyncBatchSize) * kProllyHashSize || ++wholeBatches != 2 || !holding) return;
      nextAskedMeanwhile = arrival.wait_for(lock, std::chrono::seconds(20), [&] { return asked > mine; });
    });
    auto b = open("b" + std::to_string(requestsPerConnection) + ".vaskmere");
    EXPECT_EQ(b->value("SELECT vask_clone('" + served.url + "')"), "0");
    served.server->beforeEachRequest(nullptr);
    EXPECT_GE(wholeBatches, 3) << "the library fills whole batches";
    if (holding) {
      EXPECT_TRUE(nextAskedMeanwhile);
    }
    EXPECT_EQ(b->rows("SELECT id, body FROM notes ORDER BY id"), a->rows("SELECT id, body FROM notes ORDER BY id"));
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, OneConnectionPerOperation, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

}  // namespace
