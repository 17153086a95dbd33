#include "remote/http_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "remote/http_response.h"
#include "remote/tls_sessions.h"
#include "sqlite3.h"

struct HttpConnection {
  int fd;
  int64_t deadline;  // monotonic milliseconds, 0 for none
  SSL* ssl;          // null for plain HTTP
  bool keptAlive;    // the last response ended where its head said and left the connection open
  bool answerCut;    // the connection ended before the last response was whole
  int64_t appliedMs;  // the time left the socket's timeouts were last set to, 0 for none yet
};

namespace {

constexpr const char* kBundles[] = {"/etc/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt",
                                    "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem"};
constexpr int64_t kFirstReadBuffer = 4096;
constexpr size_t kTlsReadBuffer = 256 * 1024;
constexpr int64_t kReadSlack = 1024;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds left before the deadline (INT_MAX at most); -1 without a deadline, 0 when none left.
int64_t remainingMs(const HttpConnection* connection) {
  if (connection->deadline == 0) return -1;
  return std::clamp<int64_t>(connection->deadline - nowMs(), 0, INT_MAX);
}

// Gives every socket operation the time that remains. 1 when none does or the socket refuses. A
// response arrives in many reads within one millisecond: the timeouts are set again only when the
// time left has changed, which spares two system calls on most reads.
int connApplyDeadline(HttpConnection* connection) {
  const int64_t left = remainingMs(connection);
  if (left < 0) return 0;
  if (left == 0) return 1;
  if (left == connection->appliedMs) return 0;
  timeval timeout{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
  if (setsockopt(connection->fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0 ||
      setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
    return 1;
  }
  connection->appliedMs = left;
  return 0;
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer that resets the connection mid-write must not
// raise SIGPIPE in the application, and the process-wide signal setting is not ours to change.
int bioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, size_t(length), MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int bioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, size_t(length), 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

long bioCtrl(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD:
      return static_cast<long>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      (void)number;
      return 0;
  }
}

const BIO_METHOD* noSignalSocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vaskmere socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, bioWrite);
      BIO_meth_set_read(made, bioRead);
      BIO_meth_set_ctrl(made, bioCtrl);
    }
    return made;
  }();
  return method;
}

// Adds the certificates of a trust file: its PEM certificates, or else the one DER certificate it
// holds. False when it cannot be read or yields none.
bool addTrustFile(SSL_CTX* context, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) return false;
  if (bytes.empty() || bytes.size() > INT_MAX) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  BIO* memory = BIO_new_mem_buf(bytes.data(), int(bytes.size()));
  STACK_OF(X509_INFO)* infos = memory != nullptr ? PEM_X509_INFO_read_bio(memory, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(memory);
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509* certificate = sk_X509_INFO_value(infos, i)->x509;
    if (certificate != nullptr && X509_STORE_add_cert(store, certificate) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (added == 0) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* certificate = d2i_X509(nullptr, &at, long(bytes.size()));
    if (certificate != nullptr && X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  ERR_clear_error();
  return added > 0;
}

// Loads the trust roots: the CA file when one is named (no fallback when it fails), else the
// system's store, else the first bundle that loads.
bool loadTrustRoots(SSL_CTX* context, const std::string& caFile) {
  if (!caFile.empty()) return addTrustFile(context, caFile);
  if (SSL_CTX_set_default_verify_paths(context) == 1) return true;
  for (const char* bundle : kBundles) {
    if (SSL_CTX_load_verify_locations(context, bundle, nullptr) == 1) return true;
  }
  return false;
}

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextMap = std::map<std::string, std::unique_ptr<SSL_CTX, ContextFree>>;

// One context per trust setting, built once and freed at exit; a setting that fails is tried
// again next time. OpenSSL is initialised first so that its own clean-up runs after the map's.
SSL_CTX* contextFor(const std::string& caFile) {
  static std::mutex mutex;
  static ContextMap contexts = (OPENSSL_init_ssl(0, nullptr), ContextMap{});
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto found = contexts.find(caFile); found != contexts.end()) return found->second.get();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A large answer arrives as hundreds of records: read one at a time, each costs a read of its
  // header and one of its body. Reading ahead into a larger buffer takes many records per read.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, kTlsReadBuffer);
  vaskmereTlsSessionsInstall(context);
  if (!loadTrustRoots(context, caFile)) {
    SSL_CTX_free(context);
    ERR_clear_error();
    return nullptr;
  }
  contexts.emplace(caFile, std::unique_ptr<SSL_CTX, ContextFree>(context));
  return context;
}

bool isIpLiteral(const char* host) {
  in6_addr address{};
  return inet_pton(AF_INET, host, &address) == 1 || inet_pton(AF_INET6, host, &address) == 1;
}

bool connectSocket(HttpConnection* connection, const addrinfo* address) {
  const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (connection->deadline == 0) {
    connected = connect(fd, address->ai_addr, address->ai_addrlen) == 0;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, address->ai_addr, address->ai_addrlen);
    if (rc == 0) {
      connected = true;
    } else if (errno == EINPROGRESS || errno == EAGAIN || errno == EALREADY || errno == EINTR) {
      const int64_t left = remainingMs(connection);
      pollfd waiting{fd, POLLOUT, 0};
      int pending = 0;
      socklen_t size = sizeof(pending);
      connected = left > 0 && poll(&waiting, 1, static_cast<int>(left)) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0;
    }
    fcntl(fd, F_SETFL, flags);
  }
  if (!connected) {
    close(fd);
    return false;
  }
  // A request's head and body, and the next request after an answer, go out as written: waiting
  // for the peer's acknowledgement of the last segment (Nagle) costs a kept-alive exchange the
  // peer's delayed-ACK time.
  const int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  connection->fd = fd;
  return true;
}

bool handshake(HttpConnection* connection, const char* host, int port, const std::string& caFile) {
  SSL_CTX* context = contextFor(caFile);
  const BIO_METHOD* method = noSignalSocketMethod();
  if (context == nullptr || method == nullptr) return false;
  SSL* ssl = SSL_new(context);
  BIO* bio = BIO_new(method);
  if (ssl == nullptr || bio == nullptr) {
    SSL_free(ssl);
    BIO_free(bio);
    return false;
  }
  BIO_set_fd(bio, connection->fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  connection->ssl = ssl;
  bool named = false;
  if (isIpLiteral(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  } else {
    named = SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
  }
  // Sessions are kept apart by everything the verification of the first handshake depended on.
  if (!named || !vaskmereTlsSessionsOffer(ssl, caFile + '\n' + host + '\n' + std::to_string(port))) return false;
  for (;;) {
    if (connApplyDeadline(connection) != 0) return false;
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    const int error = SSL_get_error(ssl, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
  }
  return SSL_get_verify_result(ssl) == X509_V_OK && SSL_get0_peer_certificate(ssl) != nullptr;
}

void closeConnection(HttpConnection* connection, bool notify) {
  if (connection->ssl != nullptr) {
    if (notify) SSL_shutdown(connection->ssl);
    SSL_free(connection->ssl);
  }
  if (connection->fd >= 0) {
    shutdown(connection->fd, SHUT_RDWR);
    close(connection->fd);
  }
  ERR_clear_error();
  sqlite3_free(connection);
}

// One read from the connection into `room` bytes at `to`: the bytes read, 0 at the server's end, -1
// on failure, or -2 when nothing came and the read is to be tried again.
int readSome(HttpConnection* connection, uint8_t* to, int room) {
  if (connection->ssl != nullptr) {
    const int got = SSL_read(connection->ssl, to, room);
    if (got > 0) return got;
    const int error = SSL_get_error(connection->ssl, got);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? -2 : -1;
  }
  const ssize_t received = recv(connection->fd, to, size_t(room), 0);
  if (received < 0) return errno == EINTR ? -2 : -1;
  return static_cast<int>(received);
}

}  // namespace

HttpConnection* vaskmereConnOpenTimeout(const char* host, int port, bool tls, uint32_t timeoutMs) {
  const char* caEnv = std::getenv("VASKMERE_CA_FILE");
  const std::string caFile = caEnv != nullptr ? caEnv : "";
  auto* connection = static_cast<HttpConnection*>(sqlite3_malloc(sizeof(HttpConnection)));
  if (connection == nullptr) return nullptr;
  *connection = HttpConnection{-1, timeoutMs > 0 ? nowMs() + timeoutMs : 0, nullptr, false, false, 0};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &addresses) != 0) {
    closeConnection(connection, false);
    return nullptr;
  }
  for (const addrinfo* address = addresses; address != nullptr && connection->fd < 0; address = address->ai_next) {
    if (connectSocket(connection, address)) break;
    if (connection->deadline != 0 && remainingMs(connection) == 0) break;
  }
  freeaddrinfo(addresses);
  if (connection->fd < 0 || connApplyDeadline(connection) != 0 || (tls && !handshake(connection, host, port, caFile)) ||
      connApplyDeadline(connection) != 0) {
    closeConnection(connection, false);
    return nullptr;
  }
  return connection;
}

int vaskmereConnWriteAll(HttpConnection* connection, const uint8_t* data, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    if (connApplyDeadline(connection) != 0) return 1;
    const int piece = static_cast<int>(std::min<int64_t>(length - done, INT_MAX));
    int wrote = 0;
    if (connection->ssl != nullptr) {
      wrote = SSL_write(connection->ssl, data + done, piece);
      if (wrote <= 0) {
        const int error = SSL_get_error(connection->ssl, wrote);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
        return 1;
      }
    } else {
      const ssize_t sent = send(connection->fd, data + done, size_t(piece), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 1) return 1;
      wrote = static_cast<int>(sent);
    }
    done += wrote;
  }
  return 0;
}

void HttpBodyReader::takeBytes(const uint8_t* data, int64_t length) {
  for (int64_t done = 0; done < length;) {
    int64_t room = 0;
    uint8_t* to = next(&room);
    const int64_t piece = std::min(room, length - done);
    std::memcpy(to, data + done, size_t(piece));
    took(piece);
    done += piece;
  }
}

int vaskmereConnReadResponse(HttpConnection* connection, uint8_t** data, int64_t* length, HttpBodyReader* body) {
  *data = nullptr;
  *length = 0;
  int64_t capacity = kFirstReadBuffer;
  auto* buffer = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(capacity)));
  if (buffer == nullptr) return SQLITE_NOMEM;
  int64_t used = 0;
  // Body bytes the body reader took; once it takes the body, the buffer holds the head alone.
  int64_t taken = 0;
  bool reading = false;
  // Bytes beyond the response that arrived with its head.
  bool overrun = false;
  connection->keptAlive = false;
  connection->answerCut = false;
  if (body != nullptr) body->taken_ = -1;
  // A response complete by its Content-Length ends there: the server need not close the
  // connection, nor send close_notify, for it to count.
  HttpResponseEnd framing{0, false, 0};
  int rc = SQLITE_OK;
  while (framing.end <= 0 || used + taken < framing.end) {
    uint8_t* to = buffer + used;
    int64_t room = 0;
    if (reading) {
      to = body->next(&room);
      room = std::min(room, framing.end - used - taken);
    } else {
      // Once the head tells where the answer ends, the buffer takes all of it at once: doubling
      // towards an answer of a megabyte would copy what came so far at every step.
      const bool whole = framing.end > 0 && framing.end < kHttpMaxResponse;
      if (whole ? capacity <= framing.end : capacity - used < kReadSlack) {
        if (capacity >= kHttpMaxResponse) {
          rc = SQLITE_TOOBIG;
          break;
        }
        const int64_t grownCapacity = whole ? framing.end + 1 : capacity * 2;
        auto* grown = static_cast<uint8_t*>(sqlite3_realloc64(buffer, uint64_t(grownCapacity)));
        if (grown == nullptr) {
          rc = SQLITE_NOMEM;
          break;
        }
        buffer = grown;
        capacity = grownCapacity;
      }
      // One byte stays free for the terminator.
      to = buffer + used;
      room = capacity - used - 1;
    }
    if (connApplyDeadline(connection) != 0) {
      rc = SQLITE_IOERR;
      break;
    }
    const int got = readSome(connection, to, static_cast<int>(std::min<int64_t>(room, INT_MAX)));
    if (got == -2) continue;
    if (got == 0) {
      connection->answerCut = framing.end == 0 || used + taken < framing.end;
      break;
    }
    if (got < 0) {
      rc = SQLITE_IOERR;
      break;
    }
    if (reading) {
      body->took(got);
      taken += got;
      continue;
    }
    used += got;
    if (framing.end != 0) continue;
    framing = httpResponseEnd(buffer, used);
    const int64_t bodyLength = framing.end - framing.headEnd;
    if (body != nullptr && framing.headEnd > 0 && bodyLength > 0 &&
        body->accepts(buffer, framing.headEnd, bodyLength)) {
      body->taken_ = bodyLength;
      reading = true;
      taken = std::min(used - framing.headEnd, bodyLength);
      body->takeBytes(buffer + framing.headEnd, taken);
      overrun = used - framing.headEnd > bodyLength;
      used = framing.headEnd;
    }
  }
  // Anything beyond the response would be read as the start of the next one, also bytes read ahead
  // and not yet taken apart into records.
  connection->keptAlive = rc == SQLITE_OK && framing.persistent && used + taken == framing.end && !overrun &&
                          (connection->ssl == nullptr || SSL_has_pending(connection->ssl) == 0);
  buffer[used] = '\0';
  *data = buffer;
  *length = used;
  return rc;
}

bool vaskmereConnReuse(HttpConnection* connection, uint32_t timeoutMs) {
  if (!connection->keptAlive) return false;
  connection->keptAlive = false;
  pollfd waiting{connection->fd, POLLIN, 0};
  const int ready = poll(&waiting, 1, 0);
  if (ready < 0) return false;
  if (ready > 0) {
    // Plain, any byte is the server's end or an answer nobody asked for. TLS may carry records
    // that hold no data (a session ticket, a key update): they are read without blocking, and the
    // connection stays usable when nothing else came.
    if (connection->ssl == nullptr) return false;
    const int flags = fcntl(connection->fd, F_GETFL);
    if (flags < 0 || fcntl(connection->fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    uint8_t byte = 0;
    const int got = SSL_read(connection->ssl, &byte, 1);
    const int error = got > 0 ? SSL_ERROR_NONE : SSL_get_error(connection->ssl, got);
    fcntl(connection->fd, F_SETFL, flags);
    ERR_clear_error();
    if (error != SSL_ERROR_WANT_READ) return false;
  }
  connection->deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
  return true;
}

bool vaskmereConnAnswerCut(const HttpConnection* connection) { return connection->answerCut; }

bool vaskmereConnOutOfTime(const HttpConnection* connection) { return remainingMs(connection) == 0; }

void vaskmereConnClose(HttpConnection* connection) {
  if (connection != nullptr) closeConnection(connection, true);
}
