// Reading an HTTP/1.1 response with strict limits, and what a response of a status the endpoint does
// not accept means for the remote operation.
#pragma once

#include <cstdint>

#include "remote/remote.h"

// The most bytes a response may carry, and the longest request id recorded.
inline constexpr int64_t kHttpMaxResponse = 134217728;
inline constexpr int kHttpRequestIdMax = 256;

// What every response tells beside its status and body.
struct HttpResponseMeta {
  int32_t retryAfter;                     // seconds, -1 when none
  char requestId[kHttpRequestIdMax + 1];  // empty when none
};

// Parses a whole response (the connection's end delimits it). SQLITE_PROTOCOL when malformed,
// SQLITE_TOOBIG for a Content-Length above the limit, SQLITE_NOMEM; else SQLITE_OK. The status (100
// to 999) is set once the status line parsed, also when the rest fails; with SQLITE_OK and
// `copyBody` the body is in *body (sqlite3_malloc, null when empty). With `bodyTaken` at 0 or more,
// data ends with the head and that many bytes of body went to a body reader as they arrived.
int httpParseResponse(const uint8_t* data, int64_t length, int* status, uint8_t** body, int64_t* bodyLength,
                      HttpResponseMeta* meta, bool copyBody, int64_t bodyTaken = -1);

// Where a response ends on its connection, as its head tells.
struct HttpResponseEnd {
  // The offset just past the response: its head and the body its Content-Length announces (none
  // for 1xx, 204 and 304), or its head alone when the parser will refuse it (a transfer coding, a
  // bad Content-Length, a head over its limit). 0 while the head has not all arrived; -1 when the
  // connection's end delimits the response.
  int64_t end;
  // An HTTP/1.1 answer of known end without "Connection: close": the connection may carry another
  // exchange.
  bool persistent;
  // The offset just past the head's empty line, 0 while the head has not all arrived.
  int64_t headEnd;
};
HttpResponseEnd httpResponseEnd(const uint8_t* data, int64_t length);

// The result of a response the endpoint refuses, from its status and the "code" and "sqlite"
// members of a JSON body; *lastError is the remote's message for it (null for none). The failure is
// recorded in the remote's capture.
int httpMapError(VaskmereRemote* remote, int status, const uint8_t* body, int64_t bodyLength,
                 const HttpResponseMeta& meta, const char** lastError);
