#include "remote/http_exchange.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "remote/http_connection.h"
#include "remote/http_headers.h"
#include "remote/remote_capture.h"

namespace {

constexpr const char* kConnectFailed = "could not connect to remote";
constexpr const char* kTransportFailed = "remote transport error";
constexpr const char* kProtocolFailed = "remote protocol error";

// The head holds the Authorization value: nothing of it may stay behind in freed memory.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

std::string requestUrl(const HttpRemote* remote, const char* path) {
  std::string url = std::string(remote->tls != 0 ? "https" : "http") + "://" + remote->host;
  if (remote->port != (remote->tls != 0 ? 443u : 80u)) url += ":" + std::to_string(remote->port);
  return url + path;
}

// "Authorization: Bearer <token>\r\n" for a TLS remote holding a credential, unless the provider set
// its own; empty when signing fails (the request goes without).
std::string bearerLine(const HttpRemote* remote, const sqlite3_vaskmere_http_headers* headers) {
  if (vaskmereHttpHeadersFind(headers, "Authorization") != nullptr || remote->tls == 0 || remote->creds == nullptr) {
    return {};
  }
  char* token = nullptr;
  if (vaskmereCredsBearerTokenAt(remote->creds, remote->audience, int64_t(std::time(nullptr)), &token) != 0) return {};
  std::string line = std::string("Authorization: Bearer ") + token + "\r\n";
  OPENSSL_cleanse(token, std::strlen(token));
  sqlite3_free(token);
  return line;
}

int captureTransport(HttpRemote* remote, int code, int status, uint32_t kind, const char* text,
                     const HttpResponseMeta* meta) {
  httpSetLastError(remote, text);
  vaskmereSyncErrorRemoteCapture(&remote->base, kFailureTransport, code, status,
                                 meta != nullptr ? meta->retryAfter : -1, kind,
                                 meta != nullptr ? meta->requestId : nullptr);
  return code;
}

// One of the remote's kept-alive connections when it can carry another exchange, else a new one
// (null when none opens); *reused says which.
HttpConnection* connectionFor(HttpRemote* remote, bool* reused) {
  HttpConnection* connection = nullptr;
  for (HttpConnection*& idle : remote->idle) {
    if (idle != nullptr) std::swap(connection, idle);
    if (connection != nullptr) break;
  }
  *reused = connection != nullptr && vaskmereConnReuse(connection, remote->timeoutMs);
  if (*reused) return connection;
  if (connection != nullptr) vaskmereConnClose(connection);
  return vaskmereConnOpenTimeout(remote->host, int(remote->port), remote->tls != 0, remote->timeoutMs);
}

// Keeps a connection whose answer was whole for the remote's next request: one per request that can
// be under way at once.
void keepConnection(HttpRemote* remote, HttpConnection* connection) {
  for (HttpConnection*& idle : remote->idle) {
    if (idle == nullptr) {
      idle = connection;
      return;
    }
  }
  vaskmereConnClose(connection);
}

bool sendRequest(HttpConnection* connection, const std::string& head, const uint8_t* body, int64_t bodyLength) {
  return vaskmereConnWriteAll(connection, reinterpret_cast<const uint8_t*>(head.data()), int64_t(head.size())) == 0 &&
         (body == nullptr || bodyLength <= 0 || vaskmereConnWriteAll(connection, body, bodyLength) == 0);
}

// Reads the answer to the request sent on `connection`, which it takes over: kept by the remote once
// the answer is whole, else closed. *again (nothing recorded then) when the connection failed under a
// request that may go once more on a new one: `mayRepeat` is the first attempt on a kept-alive one.
int receiveAnswer(HttpRemote* remote, HttpConnection* connection, bool reused, bool mayRepeat, HttpResend resend,
                  HttpBodyReader* bodyReader, uint8_t** data, int64_t* length, HttpResponseMeta* meta, bool* again) {
  *again = false;
  int rc = vaskmereConnReadResponse(connection, data, length, bodyReader);
  const bool failed = rc == SQLITE_IOERR || vaskmereConnAnswerCut(connection);
  if (failed && mayRepeat && resend == HttpResend::always && !vaskmereConnOutOfTime(connection)) {
    sqlite3_free(*data);
    *data = nullptr;
    *length = 0;
    vaskmereConnClose(connection);
    *again = true;
    return SQLITE_OK;
  }
  // A kept-alive connection closed before any answer: a transport failure, not an empty answer.
  if (reused && *length == 0 && rc == SQLITE_OK) rc = SQLITE_IOERR;
  if (rc == SQLITE_OK) {
    keepConnection(remote, connection);
    return SQLITE_OK;
  }
  vaskmereConnClose(connection);
  if (rc == SQLITE_IOERR) {
    // What arrived before the failure may still tell the status, Retry-After and request id.
    int partialStatus = 0;
    int64_t ignored = 0;
    if (*length > 0) httpParseResponse(*data, *length, &partialStatus, nullptr, &ignored, meta, false);
    captureTransport(remote, SQLITE_IOERR, partialStatus, 0, kTransportFailed, meta);
  } else if (rc == SQLITE_TOOBIG) {
    httpCaptureProtocol(remote, SQLITE_TOOBIG, 0, nullptr);
  }
  sqlite3_free(*data);
  *data = nullptr;
  *length = 0;
  return rc;
}

// Sends the request on one of the remote's kept-alive connections, or on a new one, and reads the
// answer. A server may close a kept-alive connection at any moment (idle, or at its limit of
// requests): a request it fails under goes once more on a new connection, unless it may have been
// applied or `retried` says it went once more already. SQLITE_OK with the whole answer in *data
// (sqlite3_malloc, the caller's), the connection then kept by the remote; otherwise the failure,
// recorded, and no connection kept.
int roundTrip(HttpRemote* remote, const std::string& head, const uint8_t* body, int64_t bodyLength, HttpResend resend,
              bool publishing, bool retried, HttpBodyReader* bodyReader, uint8_t** data, int64_t* length,
              HttpResponseMeta* meta) {
  for (bool firstAttempt = !retried;; firstAttempt = false) {
    bool reused = false;
    HttpConnection* connection = connectionFor(remote, &reused);
    if (connection == nullptr) return captureTransport(remote, SQLITE_ERROR, 0, kMessageConnect, kConnectFailed, nullptr);
    if (publishing) remoteCaptureSetPublication(&remote->base, kRemoteUnknownOutcome);
    const bool mayRepeat = firstAttempt && reused;
    if (!sendRequest(connection, head, body, bodyLength)) {
      // Not all of it left: the server cannot have applied it.
      const bool again = mayRepeat && !vaskmereConnOutOfTime(connection);
      vaskmereConnClose(connection);
      if (again) continue;
      return captureTransport(remote, SQLITE_IOERR, 0, 0, kTransportFailed, nullptr);
    }
    bool again = false;
    const int rc = receiveAnswer(remote, connection, reused, mayRepeat, resend, bodyReader, data, length, meta, &again);
    if (!again) return rc;
  }
}

void clearAnswer(int* status, uint8_t** response, int64_t* responseLength, HttpResponseMeta* meta) {
  *status = 0;
  *response = nullptr;
  *responseLength = 0;
  meta->retryAfter = -1;
  meta->requestId[0] = '\0';
}

}  // namespace

void httpDropConnection(HttpRemote* remote) {
  for (HttpConnection*& idle : remote->idle) {
    vaskmereConnClose(idle);
    idle = nullptr;
  }
}

void httpSetLastError(HttpRemote* remote, const char* text) {
  sqlite3_free(remote->lastError);
  remote->lastError = text != nullptr && text[0] != '\0' ? sqlite3_mprintf("%s", text) : nullptr;
}

int httpCaptureProtocol(HttpRemote* remote, int code, int status, const HttpResponseMeta* meta) {
  httpSetLastError(remote, kProtocolFailed);
  return vaskmereSyncErrorRemoteCapture(&remote->base, kFailureProtocol, code, status,
                                        meta != nullptr ? meta->retryAfter : -1, kMessageProtocol,
                                        meta != nullptr ? meta->requestId : nullptr);
}

int httpRequestHead(HttpRemote* remote, const char* method, const char* path, int64_t bodyLength,
                    std::string* head) {
  head->clear();
  httpSetLastError(remote, nullptr);
  const std::string url = requestUrl(remote, path);
  sqlite3_vaskmere_http_headers* headers = nullptr;
  int rc = vaskmereHttpHeadersFromProvider(&remote->base, method, url.c_str(), &headers);
  if (rc != SQLITE_OK) {
    if ((rc & 0xff) != SQLITE_NOMEM)
      httpSetLastError(remote, remoteMessageText(remote->base.capture != nullptr ? remote->base.capture->messageKind
                                                                                 : kMessageProviderFailed));
    return rc;
  }
  char* provided = nullptr;
  rc = vaskmereHttpHeadersSerialize(headers, &provided);
  if (rc == SQLITE_OK) {
    *head = std::string(method) + " " + path + " HTTP/1.1\r\nHost: " + remote->host + "\r\n" + provided;
    std::string authorization = bearerLine(remote, headers);
    *head += authorization;
    wipe(authorization);
    if (bodyLength > 0) {
      *head += "Content-Length: " + std::to_string(bodyLength) + "\r\nContent-Type: application/octet-stream\r\n";
    } else if (strcasecmp(method, "GET") != 0) {
      *head += "Content-Length: 0\r\n";
    }
    // HTTP/1.1 keeps the connection by default: the operation's requests share it.
    *head += "\r\n";
    OPENSSL_cleanse(provided, std::strlen(provided));
  }
  sqlite3_free(provided);
  vaskmereHttpHeadersDestroy(headers);
  return rc;
}

HttpSentRequest httpSendAhead(HttpRemote* remote, const std::string& head, const uint8_t* body, int64_t bodyLength) {
  HttpSentRequest sent;
  sent.connection = connectionFor(remote, &sent.reused);
  if (sent.connection != nullptr && !sendRequest(sent.connection, head, body, bodyLength)) {
    vaskmereConnClose(sent.connection);
    sent.connection = nullptr;
  }
  return sent;
}

int httpSendRequest(HttpRemote* remote, const std::string& head, const uint8_t* body, int64_t bodyLength,
                    HttpResend resend, int* status, uint8_t** response, int64_t* responseLength,
                    HttpResponseMeta* meta, bool publishing, const HttpSentRequest* sent,
                    HttpBodyReader* bodyReader) {
  clearAnswer(status, response, responseLength, meta);
  uint8_t* data = nullptr;
  int64_t length = 0;
  const bool sentAhead = sent != nullptr && sent->connection != nullptr;
  bool again = !sentAhead;
  int rc = SQLITE_OK;
  if (sentAhead) {
    // Its first attempt: where a kept-alive connection failed under it, it goes once more.
    rc = receiveAnswer(remote, sent->connection, sent->reused, sent->reused, resend, bodyReader, &data, &length, meta,
                       &again);
  }
  if (again) {
    rc = roundTrip(remote, head, body, bodyLength, resend, publishing, sentAhead, bodyReader, &data, &length, meta);
  }
  if (rc != SQLITE_OK) return rc;
  const int64_t bodyTaken = bodyReader != nullptr ? bodyReader->bodyTaken() : -1;
  rc = httpParseResponse(data, length, status, nullptr, responseLength, meta, false, bodyTaken);
  // The body is moved to the front of the buffer it was read into and handed out in it: a fresh
  // copy of an answer of a megabyte costs the copy and the new memory's page faults.
  if (rc == SQLITE_OK && bodyTaken < 0 && *responseLength >= 1) {
    std::memmove(data, data + (length - *responseLength), size_t(*responseLength));
    *response = data;
    data = nullptr;
  }
  sqlite3_free(data);
  if (rc == SQLITE_PROTOCOL || rc == SQLITE_TOOBIG) {
    httpDropConnection(remote);
    httpCaptureProtocol(remote, rc, *status, meta);
  }
  return rc;
}

int httpRequest(HttpRemote* remote, const char* method, const char* path, const uint8_t* body, int64_t bodyLength,
                HttpResend resend, int* status, uint8_t** response, int64_t* responseLength, HttpResponseMeta* meta,
                bool publishing) {
  clearAnswer(status, response, responseLength, meta);
  std::string head;
  int rc = httpRequestHead(remote, method, path, body != nullptr ? bodyLength : 0, &head);
  if (rc == SQLITE_OK) {
    rc = httpSendRequest(remote, head, body, bodyLength, resend, status, response, responseLength, meta, publishing,
                         nullptr);
  }
  wipe(head);
  return rc;
}
