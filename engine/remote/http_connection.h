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
// The whole response: up to the last byte its Content-Length announces (its head alone for a
// status without a body, or one the parser will refuse), else until the server closes (with TLS,
// by its close_notify; an end without it is a read failure). SQLITE_OK, SQLITE_IOERR (read failure
// or deadline; what arrived is kept), SQLITE_TOOBIG (over the response limit) or SQLITE_NOMEM.
// *data is NUL-terminated, from sqlite3_malloc, the caller's.
int vaskmereConnReadResponse(HttpConnection* connection, uint8_t** data, int64_t* length);
// Starts another exchange on a connection that carried one, under a deadline of timeoutMs of its
// own. False when it cannot carry one: its last response was not whole by its own length, asked
// to close, or was followed by more bytes; or the server has closed it or sent something since.
bool vaskmereConnReuse(HttpConnection* connection, uint32_t timeoutMs);
// Whether the connection ended before the last response was whole (also before any of it came).
bool vaskmereConnAnswerCut(const HttpConnection* connection);
// Whether the current exchange's deadline has passed.
bool vaskmereConnOutOfTime(const HttpConnection* connection);
void vaskmereConnClose(HttpConnection* connection);
