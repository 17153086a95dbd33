// Whatever a server sends, the response reader answers with one of its codes and, when it accepts
// the bytes, a status of three digits, a body that is exactly the bytes after the head, a
// Retry-After within its bounds and a request id of visible characters; the error mapping of any
// body gives a result code and a recorded failure.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "remote/http_response.h"
#include "remote/remote_capture.h"
#include "sqlite3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int status = 0;
  uint8_t* body = nullptr;
  int64_t bodyLength = 0;
  HttpResponseMeta meta{};
  const int rc = httpParseResponse(data, int64_t(size), &status, &body, &bodyLength, &meta, true);
  if (rc != SQLITE_OK && rc != SQLITE_PROTOCOL && rc != SQLITE_TOOBIG && rc != SQLITE_NOMEM) std::abort();
  if (rc == SQLITE_OK) {
    if (status < 100 || status > 999) std::abort();
    if (bodyLength < 0 || uint64_t(bodyLength) > size || (bodyLength > 0) != (body != nullptr)) std::abort();
    if (bodyLength > 0 && std::memcmp(body, data + size - size_t(bodyLength), size_t(bodyLength)) != 0) std::abort();
    if (meta.retryAfter < -1 || meta.retryAfter > 604800) std::abort();
    const size_t idLength = strnlen(meta.requestId, sizeof meta.requestId);
    if (idLength > size_t(kHttpRequestIdMax)) std::abort();
    for (size_t i = 0; i < idLength; ++i) {
      if (meta.requestId[i] < 33 || meta.requestId[i] > 126) std::abort();
    }
  }
  sqlite3_free(body);

  // The whole input as the body of a refused answer.
  VaskmereRemote remote{};
  if (vaskmereSyncErrorRemoteAttach(&remote, nullptr, nullptr, kRemoteHeadOperation) != SQLITE_OK) return 0;
  const char* text = nullptr;
  const HttpResponseMeta none{-1, {}};
  const int mapped = httpMapError(&remote, 400 + int(size % 200), data, int64_t(size), none, &text);
  if (mapped == SQLITE_OK || remote.capture->captured == 0 || remote.capture->sqliteCode != mapped) std::abort();
  vaskmereSyncErrorRemoteClear(&remote);
  return 0;
}
