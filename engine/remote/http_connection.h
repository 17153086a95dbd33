// One TCP connection, with TLS 1.3 for "https", carrying HTTP/1.1 exchanges one after another, each
// under one deadline. Writes never raise SIGPIPE; the server is always verified (against
// VASKMERE_CA_FILE when set, else the system's trust store) and must match the host name.
#pragma once

#include <cstdint>

struct HttpConnection;

// Connects and, with TLS, completes the handshake and verifies the server, all within timeoutMs
// (0: no deadline). Null on any failure.
HttpConnection* vaskmereConnOpenTimeout(const char* host, int port, bool tls, uint32_t timeoutMs);
// 0 when every byte went out, 1 on failure or when the deadline passed.
int vaskmereConnWriteAll(HttpConnection* connection, const uint8_t* data, int64_t length);
// Takes the body of a response as it arrives instead of the response's buffer, so that a large
// answer is read straight into the memory its reader hands out, without a copy of the whole body.
class HttpBodyReader {
 public:
  virtual ~HttpBodyReader() = default;
  // Whether it takes the body of this response: `bodyLength` bytes (at least 1) after the head.
  // Asked again for each response read, it starts over.
  virtual bool accepts(const uint8_t* head, int64_t headLength, int64_t bodyLength) = 0;
  // The length of the body it took from the last response read, -1 when it took none.
  int64_t bodyTaken() const { return taken_; }
  // Where the next bytes of the body go: at most *room bytes (at least 1) at the place returned.
  virtual uint8_t* next(int64_t* room) = 0;
  // `count` bytes went to the place next() gave.
  virtual void took(int64_t count) = 0;
  // Hands it `length` bytes that arrived elsewhere, piece by piece as next() places them.
  void takeBytes(const uint8_t* data, int64_t length);

 private:
  friend int vaskmereConnReadResponse(HttpConnection*, uint8_t**, int64_t*, HttpBodyReader*);
  int64_t taken_ = -1;
};

// The whole response: up to the last byte its Content-Length announces (its head alone for a
// status without a body, or one the parser will refuse), else until the server closes (with TLS,
// by its close_notify; an end without it is a read failure). SQLITE_OK, SQLITE_IOERR (read failure
// or deadline; what arrived is kept), SQLITE_TOOBIG (over the response limit) or SQLITE_NOMEM.
// *data is NUL-terminated, from sqlite3_malloc, the caller's. A body of known length that `body`
// accepts goes to it instead, and *data holds the head alone.
int vaskmereConnReadResponse(HttpConnection* connection, uint8_t** data, int64_t* length,
                             HttpBodyReader* body = nullptr);
// Starts another exchange on a connection that carried one, under a deadline of timeoutMs of its
// own. False when it cannot carry one: its last response was not whole by its own length, asked
// to close, or was followed by more bytes; or the server has closed it or sent something since.
bool vaskmereConnReuse(HttpConnection* connection, uint32_t timeoutMs);
// Whether the connection ended before the last response was whole (also before any of it came).
bool vaskmereConnAnswerCut(const HttpConnection* connection);
// Whether the current exchange's deadline has passed.
bool vaskmereConnOutOfTime(const HttpConnection* connection);
void vaskmereConnClose(HttpConnection* connection);
