// One TCP connection, with TLS 1.3 for "https", carrying one HTTP exchange under one deadline.
// Writes never raise SIGPIPE; the server is always verified (against VASKMERE_CA_FILE when set,
// else the system's trust store) and must match the host name.
#pragma once

#include <cstdint>

struct HttpConnection;

// Connects and, with TLS, completes the handshake and verifies the server, all within timeoutMs
// (0: no deadline). Null on any failure.
HttpConnection* vaskmereConnOpenTimeout(const char* host, int port, bool tls, uint32_t timeoutMs);
// 0 when every byte went out, 1 on failure or when the deadline passed.
int vaskmereConnWriteAll(HttpConnection* connection, const uint8_t* data, int64_t length);
// The whole response: up to the last byte its Content-Length announces, else until the server
// closes (with TLS, by its close_notify; an end without it is a read failure). SQLITE_OK,
// SQLITE_IOERR (read failure or deadline; what arrived is kept), SQLITE_TOOBIG (over the response
// limit) or SQLITE_NOMEM. *data is NUL-terminated, from sqlite3_malloc, the caller's.
int vaskmereConnReadResponse(HttpConnection* connection, uint8_t** data, int64_t* length);
void vaskmereConnClose(HttpConnection* connection);
