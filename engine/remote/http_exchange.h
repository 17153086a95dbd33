// One HTTP exchange of an HttpRemote: the application's headers, the engine's bearer token, the
// request, the response, and every failure recorded in the remote's capture.
#pragma once

#include <cstdint>
#include <string>

#include "remote/http_connection.h"
#include "remote/http_remote.h"
#include "remote/http_response.h"

// Whether a request may go again on a new connection when the remote's kept-alive one fails under it.
enum class HttpResend {
  // A read: its answer changes nothing on the server, so it goes again whatever became of it.
  always,
  // A write: it goes again only when it cannot have reached the server whole; once it may have been
  // applied, its failure is the operation's.
  unlessDelivered,
};

// Sends one request (a null body or length 0 sends none) and reads the whole response, on the
// remote's kept-alive connection when it still carries exchanges, else on a new one that stays open
// for the next request while the server keeps it. A kept-alive connection that fails under the
// request is replaced once, as `resend` allows. SQLITE_OK with any status; otherwise the failure (1
// no connection, 10 transport, 15 or 18 a bad response, a header code, 7), with the remote's last
// error set. `publishing` marks a refs update: once connected, the capture knows it may have reached
// the remote.
int httpRequest(HttpRemote* remote, const char* method, const char* path, const uint8_t* body, int64_t bodyLength,
                HttpResend resend, int* status, uint8_t** response, int64_t* responseLength, HttpResponseMeta* meta,
                bool publishing);

// The two halves of httpRequest, for a request prepared on one thread and sent from another: the
// head (the provider's headers, the bearer token, the body's length) and the exchange. A failure of
// the first is recorded as httpRequest records it. The head holds credentials: the caller wipes it.
// With `sent` (a read httpSendAhead sent), the exchange only takes its answer, and sends the request
// again as httpRequest would where that connection failed under it. A body `bodyReader` accepts goes
// to it as it arrives: *response stays null and *responseLength is the body's length.
int httpRequestHead(HttpRemote* remote, const char* method, const char* path, int64_t bodyLength,
                    std::string* head);
int httpSendRequest(HttpRemote* remote, const std::string& head, const uint8_t* body, int64_t bodyLength,
                    HttpResend resend, int* status, uint8_t** response, int64_t* responseLength,
                    HttpResponseMeta* meta, bool publishing, const HttpSentRequest* sent,
                    HttpBodyReader* bodyReader = nullptr);

// Sends a read on one of the remote's kept-alive connections, or on a new one, without waiting for
// its answer, so that the server works on it while an earlier answer is read; httpSendRequest takes
// the answer later. Nothing is recorded when it cannot be sent (connection null): it goes again whole.
HttpSentRequest httpSendAhead(HttpRemote* remote, const std::string& head, const uint8_t* body, int64_t bodyLength);

// Closes the remote's kept-alive connections, if any.
void httpDropConnection(HttpRemote* remote);

// Replaces the remote's last error with a copy of the text (none for null or empty).
void httpSetLastError(HttpRemote* remote, const char* text);

// Records a protocol failure of a response: "remote protocol error".
int httpCaptureProtocol(HttpRemote* remote, int code, int status, const HttpResponseMeta* meta);
