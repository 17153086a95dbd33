// One HTTP exchange's connection against a loopback server, plain and over TLS: what it reaches,
// what it refuses, and that a deadline ends a stalled answer.
#include "remote/http_connection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/testing/loopback_listener.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/raw_responder.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/testing/tls_relay.h"
#include "remote/http_response.h"
#include "sqlite3.h"
#include "vc_fixture.h"

namespace {

using platform::testing::LoopbackListener;
using platform::testing::LoopbackResponse;
using platform::testing::LoopbackServer;
using platform::testing::RawResponder;
using platform::testing::RecordedRequest;
using platform::testing::TestCertificateAuthority;
using platform::testing::TlsIdentity;
using platform::testing::TlsRelay;

struct Exchange {
  bool connected = false;
  int rc = SQLITE_OK;
  int status = 0;
  std::string body;
};

Exchange get(const std::string& host, int port, bool tls, uint32_t timeoutMs, const std::string& path = "/ping") {
  Exchange out;
  HttpConnection* connection = vaskmereConnOpenTimeout(host.c_str(), port, tls, timeoutMs);
  if (connection == nullptr) return out;
  out.connected = true;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  if (vaskmereConnWriteAll(connection, reinterpret_cast<const uint8_t*>(request.data()), int64_t(request.size())) !=
      0) {
    vaskmereConnClose(connection);
    out.rc = SQLITE_IOERR;
    return out;
  }
  uint8_t* data = nullptr;
  int64_t length = 0;
  out.rc = vaskmereConnReadResponse(connection, &data, &length);
  vaskmereConnClose(connection);
  if (out.rc == SQLITE_OK) {
    uint8_t* body = nullptr;
    int64_t bodyLength = 0;
    HttpResponseMeta meta{};
    out.rc = httpParseResponse(data, length, &out.status, &body, &bodyLength, &meta, true);
    if (body != nullptr) out.body.assign(reinterpret_cast<char*>(body), size_t(bodyLength));
    sqlite3_free(body);
  }
  sqlite3_free(data);
  return out;
}

LoopbackResponse pong(const RecordedRequest&) { return LoopbackResponse::withStatus(200, "pong"); }

// The trust roots the client is given, as a file named by VASKMERE_CA_FILE.
class TrustedFile {
 public:
  explicit TrustedFile(const std::string& pem) : path_(folder_.file("ca.pem")) {
    std::ofstream(path_) << pem;
    setenv("VASKMERE_CA_FILE", path_.c_str(), 1);
  }
  ~TrustedFile() { unsetenv("VASKMERE_CA_FILE"); }
  const std::string& path() const { return path_; }

 private:
  TempFolder folder_;
  std::string path_;
};

TEST(HttpConnection, PlainHttpCarriesOneExchange) {
  LoopbackServer server;
  server.handle("GET", "/ping", pong);
  const Exchange exchange = get("127.0.0.1", server.port(), false, 5000);
  ASSERT_TRUE(exchange.connected);
  EXPECT_EQ(exchange.rc, SQLITE_OK);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.body, "pong");
}

TEST(HttpConnection, TlsReachesAServerTheTrustRootsVouchFor) {
  const TestCertificateAuthority authority;
  LoopbackServer server(authority.issueServerIdentity());
  server.handle("GET", "/ping", pong);
  const TrustedFile trusted(authority.certificatePem());
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const Exchange exchange = get(host, server.port(), true, 5000);
    ASSERT_TRUE(exchange.connected) << host;
    EXPECT_EQ(exchange.status, 200) << host;
    EXPECT_EQ(exchange.body, "pong") << host;
  }
}

TEST(HttpConnection, RefusesServersItCannotVerify) {
  const TestCertificateAuthority authority;
  const TestCertificateAuthority stranger;
  LoopbackServer otherName(authority.issueServerIdentity("DNS:elsewhere.test"));
  LoopbackServer unknownIssuer(stranger.issueServerIdentity());
  const struct {
    const char* what;
    const char* host;
    int port;
    std::string caFile;  // "" writes the authority's certificate
  } cases[] = {
      {"name not in the certificate", "localhost", otherName.port(), ""},
      {"address not in the certificate", "127.0.0.1", otherName.port(), ""},
      {"unknown authority", "localhost", unknownIssuer.port(), ""},
      {"unreadable trust file", "localhost", unknownIssuer.port(), "/nonexistent/ca.pem"},
  };
  for (const auto& c : cases) {
    const TrustedFile trusted(authority.certificatePem());
    if (!c.caFile.empty()) setenv("VASKMERE_CA_FILE", c.caFile.c_str(), 1);
    EXPECT_FALSE(get(c.host, c.port, true, 5000).connected) << c.what;
  }
  // Without a trust file the system's store decides, and it knows no test authority.
  unsetenv("VASKMERE_CA_FILE");
  LoopbackServer trustedName(authority.issueServerIdentity());
  EXPECT_FALSE(get("localhost", trustedName.port(), true, 5000).connected);
}

// A connection to a server it reached before resumes that handshake's session instead of a full
// one, but only under the same host name, port and trust roots: the session stands for what was
// verified then, and for nothing else.
TEST(HttpConnection, ResumesASessionOnlyWhereItWasVerified) {
  const TestCertificateAuthority authority;
  LoopbackServer server(authority.issueServerIdentity());
  LoopbackServer other(authority.issueServerIdentity());
  server.handle("GET", "/ping", pong);
  other.handle("GET", "/ping", pong);
  const TrustedFile trusted(authority.certificatePem());
  const TempFolder folder;
  const std::string sameRoots = folder.file("same-roots.pem");
  std::ofstream(sameRoots) << authority.certificatePem();
  const struct {
    const char* what;
    const char* host;
    const LoopbackServer& server;
    std::string caFile;  // "" keeps the trusted file
    long resumed;        // the server's resumed handshakes after the connection
  } steps[] = {
      {"first connection", "localhost", server, "", 0},
      {"same name again", "localhost", server, "", 1},
      {"and again", "localhost", server, "", 2},
      {"the address instead of the name", "127.0.0.1", server, "", 2},
      {"the address again", "127.0.0.1", server, "", 3},
      {"same name, another port", "localhost", other, "", 0},
      {"same roots, another trust file", "localhost", server, sameRoots, 3},
  };
  for (const auto& step : steps) {
    setenv("VASKMERE_CA_FILE", (step.caFile.empty() ? trusted.path() : step.caFile).c_str(), 1);
    const Exchange exchange = get(step.host, step.server.port(), true, 5000);
    ASSERT_TRUE(exchange.connected) << step.what;
    EXPECT_EQ(exchange.body, "pong") << step.what;
    EXPECT_EQ(step.server.resumedHandshakes(), step.resumed) << step.what;
  }
}

// A TLS server on one loopback port whose certificate and resumption policy change between
// connections, as a server restarted on the same port would: each restart has its own ticket keys,
// so it cannot take a session the one before issued. Every request is answered "pong".
class RestartableTlsServer {
 public:
  RestartableTlsServer() : listener_([this](int connection) { serve(connection); }) {}
  ~RestartableTlsServer() {
    listener_.stop();
    SSL_CTX_free(context_);
  }

  // The server from the next connection on: this identity, and whether it issues and takes sessions.
  void restart(const TlsIdentity& identity, bool resumes) {
    const TempFolder folder;
    std::ofstream(folder.file("cert.pem")) << identity.certificatePem;
    std::ofstream(folder.file("key.pem")) << identity.privateKeyPem;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(SSL_CTX_use_certificate_file(context, folder.file("cert.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, folder.file("key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    if (!resumes) {
      SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
      SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    SSL_CTX_free(context_);
    context_ = context;
  }

  int port() const { return listener_.port(); }
  int full() const { return full_; }
  int resumed() const { return resumed_; }

 private:
  void serve(int connection) {
    SSL* ssl = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ssl = SSL_new(context_);
    }
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      ++(SSL_session_reused(ssl) == 1 ? resumed_ : full_);
      std::string request;
      char buffer[4096];
      for (int got = 0; request.find("\r\n\r\n") == std::string::npos && (got = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
        request.append(buffer, size_t(got));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong";
      SSL_write(ssl, answer.data(), int(answer.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(connection);
  }

  std::mutex mutex_;
  SSL_CTX* context_ = nullptr;
  std::atomic<int> full_{0};
  std::atomic<int> resumed_{0};
  LoopbackListener listener_;
};

// A kept session is only ever an offer: a server that does not take it (one that refuses
// resumption, or another server on the same port) gets a full handshake, verified in full, so a
// certificate the trust roots do not vouch for is refused even with a session in hand.
TEST(HttpConnection, AServerThatDoesNotResumeGetsAFullVerifiedHandshake) {
  const TestCertificateAuthority authority;
  const TrustedFile trusted(authority.certificatePem());
  RestartableTlsServer server;
  const struct {
    const char* what;
    std::optional<TlsIdentity> restart;  // the server's identity from this step on, if it changes
    bool resumes;
    bool connects;
    int full;  // the server's full and resumed handshakes after the step
    int resumed;
  } steps[] = {
      {"first connection", authority.issueServerIdentity(), true, true, 1, 0},
      {"resumed", std::nullopt, true, true, 1, 1},
      {"restarted, refusing resumption: the session offered is not taken", authority.issueServerIdentity(), false,
       true, 2, 1},
      {"still refusing", std::nullopt, false, true, 3, 1},
      {"restarted, resuming again", authority.issueServerIdentity(), true, true, 4, 1},
      {"restarted with a certificate nobody vouches for", TestCertificateAuthority::selfSignedIdentity(), true,
       false, 4, 1},
      {"restarted as it was: nothing of the refused connection is kept", authority.issueServerIdentity(), true,
       true, 5, 1},
      {"and resumed", std::nullopt, true, true, 5, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.restart) server.restart(*step.restart, step.resumes);
    const Exchange exchange = get("localhost", server.port(), true, 5000);
    EXPECT_EQ(exchange.connected, step.connects);
    if (step.connects) {
      EXPECT_EQ(exchange.body, "pong");
    }
    EXPECT_EQ(server.full(), step.full);
    EXPECT_EQ(server.resumed(), step.resumed);
  }
}

TEST(HttpConnection, AClosedPortFailsToConnect) {
  EXPECT_FALSE(get("127.0.0.1", 1, false, 2000).connected);
  EXPECT_FALSE(get("127.0.0.1", 1, true, 2000).connected);
}

TEST(HttpConnection, TheDeadlineEndsAStalledAnswer) {
  LoopbackServer server;
  server.handle("GET", "/ping", pong);
  server.injectFault(LoopbackResponse::stalled(std::chrono::seconds(10)));
  const Exchange exchange = get("127.0.0.1", server.port(), false, 500);
  EXPECT_TRUE(exchange.connected);
  // Ended by the deadline: after its ten seconds the server would have answered.
  EXPECT_EQ(exchange.rc, SQLITE_IOERR);
}

// A response is whole once its Content-Length's worth of body is in, however the server then ends
// the connection; only a response that the connection's end delimits needs TLS's close_notify, as
// without it a cut answer could not be told from a whole one.
TEST(HttpConnection, AnAnnouncedLengthEndsTheResponseAndOnlyAnUnannouncedOneNeedsCloseNotify) {
  const TestCertificateAuthority authority;
  const TrustedFile trusted(authority.certificatePem());
  const std::string announced = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npong";
  const std::string unannounced = "HTTP/1.1 200 OK\r\n\r\npong";
  enum class Server { plainLeftOpen, tlsClosedAtOnce, tlsLeftOpen };
  const struct {
    const char* what;
    const std::string& answer;
    Server server;
    int rc;
  } cases[] = {
      {"announced, plain connection left open", announced, Server::plainLeftOpen, SQLITE_OK},
      {"announced, closed without close_notify", announced, Server::tlsClosedAtOnce, SQLITE_OK},
      {"announced, left open without close_notify", announced, Server::tlsLeftOpen, SQLITE_OK},
      {"unannounced, closed without close_notify", unannounced, Server::tlsClosedAtOnce, SQLITE_IOERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawResponder backend(c.answer, c.server == Server::plainLeftOpen);
    std::unique_ptr<TlsRelay> relay;
    if (c.server != Server::plainLeftOpen) {
      relay = std::make_unique<TlsRelay>(authority.issueServerIdentity(), backend.port(),
                                         c.server == Server::tlsLeftOpen ? TlsRelay::Ending::waitForTheClient
                                                                         : TlsRelay::Ending::closeAtOnce);
    }
    const Exchange exchange =
        relay ? get("localhost", relay->port(), true, 5000) : get("127.0.0.1", backend.port(), false, 5000);
    ASSERT_TRUE(exchange.connected);
    EXPECT_EQ(exchange.rc, c.rc);
    if (c.rc == SQLITE_OK) EXPECT_EQ(exchange.body, "pong");
  }
}

// A server that keeps the connection: an answer without a body by its status is whole at its head,
// and one the parser refuses (a transfer coding) is refused there, without waiting for an end that
// never comes.
TEST(HttpConnection, TheHeadEndsAnAnswerWithoutABodyAndOneThatIsRefused) {
  const struct {
    const char* what;
    std::string answer;
    int rc;
    int status;
  } cases[] = {
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", SQLITE_OK, 204},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npong\r\n0\r\n\r\n", SQLITE_PROTOCOL, 200},
  };
  for (const auto& c : cases) {
    const RawResponder server(c.answer, true);
    const Exchange exchange = get("127.0.0.1", server.port(), false, 5000);
    ASSERT_TRUE(exchange.connected) << c.what;
    EXPECT_EQ(exchange.rc, c.rc) << c.what;
    EXPECT_EQ(exchange.status, c.status) << c.what;
    EXPECT_EQ(exchange.body, "") << c.what;
  }
}

// Keeps what it takes of a 200 answer's body, a few bytes at a time.
class KeptBody final : public HttpBodyReader {
 public:
  bool accepts(const uint8_t* head, int64_t headLength, int64_t) override {
    body.clear();
    return std::string(reinterpret_cast<const char*>(head), size_t(headLength)).rfind("HTTP/1.1 200 ", 0) == 0;
  }
  uint8_t* next(int64_t* room) override {
    *room = sizeof place_;
    return place_;
  }
  void took(int64_t count) override { body.append(reinterpret_cast<const char*>(place_), size_t(count)); }
  std::string body;

 private:
  uint8_t place_[7] = {};
};

// A body of known length that the body reader accepts goes to it as it arrives and the buffer keeps
// the head alone; the connection carries another exchange only when nothing followed the answer.
// Any other answer is read whole, as without a reader.
TEST(HttpConnection, ABodyReaderTakesAnAnnouncedBodyAsItArrives) {
  std::string large;
  for (int i = 0; large.size() < 200000; ++i) large += std::to_string(i) + ",";
  const auto ok = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  };
  const std::string small = "pong";
  const std::string refusal = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
  const struct {
    const char* what;
    std::string answer;
    bool keptOpen;
    std::string taken;  // the body the reader takes, empty when it takes none
    bool reusable;
  } cases[] = {
      {"announced 200", ok(large) + large, true, large, true},
      {"announced 200 and bytes beyond it", ok(large) + large + "HTTP/1.1", true, large, false},
      {"short announced 200 and bytes beyond it", ok(small) + small + "HTTP/1.1", true, small, false},
      {"announced 404", refusal, true, "", true},
      {"unannounced 200", "HTTP/1.1 200 OK\r\n\r\n" + large, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RawResponder server(c.answer, c.keptOpen);
    HttpConnection* connection = vaskmereConnOpenTimeout("127.0.0.1", server.port(), false, 5000);
    ASSERT_NE(connection, nullptr);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(vaskmereConnWriteAll(connection, reinterpret_cast<const uint8_t*>(request.data()), int64_t(request.size())),
              0);
    KeptBody reader;
    uint8_t* data = nullptr;
    int64_t length = 0;
    EXPECT_EQ(vaskmereConnReadResponse(connection, &data, &length, &reader), SQLITE_OK);
    const std::string read(reinterpret_cast<char*>(data), size_t(length));
    sqlite3_free(data);
    if (!c.taken.empty()) {
      EXPECT_EQ(reader.bodyTaken(), int64_t(c.taken.size()));
      EXPECT_EQ(reader.body, c.taken);
      EXPECT_EQ(read, ok(c.taken));
    } else {
      EXPECT_EQ(reader.bodyTaken(), -1);
      EXPECT_EQ(read, c.answer);
    }
    EXPECT_EQ(vaskmereConnReuse(connection, 5000), c.reusable);
    vaskmereConnClose(connection);
  }
}

// The server answers and closes without reading a body it was never told about; the client's further
// writes meet a reset, and SIGPIPE would end the test.
void uploadIntoAReset(LoopbackServer& server, bool tls) {
  server.handle("POST", "/upload", [](const RecordedRequest&) { return LoopbackResponse::withStatus(200); });
  HttpConnection* connection = vaskmereConnOpenTimeout("127.0.0.1", server.port(), tls, 5000);
  ASSERT_NE(connection, nullptr);
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string junk(8 << 20, 'j');
  vaskmereConnWriteAll(connection, reinterpret_cast<const uint8_t*>(head.data()), int64_t(head.size()));
  int failed = 0;
  for (int i = 0; i < 8 && failed == 0; ++i) {
    failed = vaskmereConnWriteAll(connection, reinterpret_cast<const uint8_t*>(junk.data()), int64_t(junk.size()));
  }
  vaskmereConnClose(connection);
  EXPECT_EQ(failed, 1);
}

TEST(HttpConnection, AResetDuringAnUploadRaisesNoSignal) {
  LoopbackServer plain;
  uploadIntoAReset(plain, false);
  const TestCertificateAuthority authority;
  const TrustedFile trusted(authority.certificatePem());
  LoopbackServer secure(authority.issueServerIdentity());
  uploadIntoAReset(secure, true);
}

}  // namespace
