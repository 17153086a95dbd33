// The request headers the application adds through its one provider, and the provider's slot.
#pragma once

#include <cstdint>

#include "remote/remote.h"
#include "vaskmere.h"

inline constexpr int kHttpHeaderMaxCount = 64;
// Longest name plus value of one header, and the most bytes of all of a request's headers.
inline constexpr int kHttpHeaderMaxLength = 8188;
inline constexpr int kHttpHeadersMaxTotal = 32768;

struct HttpHeaderEntry {
  char* name;     // one allocation: name, NUL, value, NUL
  char* value;    // points into the name's allocation
  uint32_t size;  // name length + value length + 4 (": " and CR LF)
};

struct sqlite3_vaskmere_http_headers {
  int32_t code;  // the first failure, returned by every later call; 0 while good
  int32_t count;
  int32_t total;
  HttpHeaderEntry entries[kHttpHeaderMaxCount];
};

// An empty list, or null when memory runs out.
sqlite3_vaskmere_http_headers* vaskmereHttpHeadersCreate();
void vaskmereHttpHeadersDestroy(sqlite3_vaskmere_http_headers* headers);

// The list's sticky failure, or "Name: value\r\n" for each header in insertion order, NUL-terminated,
// in *text (sqlite3_free). SQLITE_MISUSE for a null out pointer; SQLITE_NOMEM (then sticky).
int vaskmereHttpHeadersSerialize(sqlite3_vaskmere_http_headers* headers, char** text);

// The value of the header named `name` (without case), or null.
const char* vaskmereHttpHeadersFind(const sqlite3_vaskmere_http_headers* headers, const char* name);

// Freezes the provider slot, then asks the installed provider (if any) for the request's headers,
// which land in *headers (the caller destroys it; null on failure). A provider or header failure is
// recorded in the remote's capture; memory failures are not. Returns SQLITE_OK or the failure.
int vaskmereHttpHeadersFromProvider(VaskmereRemote* remote, const char* method, const char* url,
                                    sqlite3_vaskmere_http_headers** headers);
