/*
 * Reads an HTTP/1.1 response held in memory and turns a refused one into an SQLite result code.
 * httpResponseEnd works on a buffer that may still be growing and tells where the response will
 * end, while httpParseResponse expects the complete response, or a complete head when the body
 * went elsewhere. Both walk the head line by line with the same helpers and must agree on which
 * framing headers are refused. The status, body and meta the parser fills in are what httpMapError
 * judges. No state is kept between calls.
 */
#include "remote/http_response.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "remote/remote_capture.h"

namespace {

// The furthest a line's carriage return may lie from the response's start, the longest header line
// and the most header lines.
constexpr int64_t kHeadMaxOffset = 32766;
constexpr int64_t kHeaderLineMax = 8192;
constexpr int kHeaderLinesMax = 100;
// Seven days in seconds; a longer wait is treated as if the header were absent.
constexpr int64_t kRetryAfterMax = 604800;

// The sizes are compared first because the view has no terminating NUL, and so that a mere prefix
// of a header name does not match.
bool nameIs(std::string_view name, const char* text) {
  return name.size() == std::strlen(text) && strncasecmp(name.data(), text, name.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty text is not a number, so a Content-Length without a value is refused instead of being read
// as 0.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The position of the CR of the next CR LF at or after `from`, or -1.
int64_t lineEnd(const uint8_t* data, int64_t length, int64_t from) {
  // A CR in the last byte is no line end yet: its LF may still be on the way.
  for (int64_t i = from; i + 1 < length; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n') return i;
  }
  return -1;
}

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The raw text of the first `"code"` member whose value is a string.
bool findCode(std::string_view body, std::string_view* code) {
  // A text search, not a JSON parse: a hit not followed by a colon and a string is passed over. In
  // {"x":"code","code":"non_ff"} the first hit is followed by a comma, so the second one supplies
  // non_ff.
  for (size_t at = body.find("\"code\""); at != std::string_view::npos; at = body.find("\"code\"", at + 1)) {
    size_t i = at + 6;
    while (i < body.size() && isSpace(uint8_t(body[i]))) ++i;
    if (i >= body.size() || body[i] != ':') continue;
    ++i;
    while (i < body.size() && isSpace(uint8_t(body[i]))) ++i;
    if (i >= body.size() || body[i] != '"') continue;
    // The value ends at a quote without a backslash before it, and escapes are left undecoded.
    // Looking back one byte is in range even at the start, where it finds the opening quote.
    const size_t start = ++i;
    while (i < body.size() && !(body[i] == '"' && body[i - 1] != '\\')) ++i;
    if (i >= body.size()) continue;
    *code = body.substr(start, i - start);
    return true;
  }
  return false;
}

// The first `"sqlite"` member whose value is an integer that fits.
bool findSqlite(std::string_view body, int64_t* value) {
  for (size_t at = body.find("\"sqlite\""); at != std::string_view::npos; at = body.find("\"sqlite\"", at + 1)) {
    size_t i = at + 8;
    while (i < body.size() && isSpace(uint8_t(body[i]))) ++i;
    if (i >= body.size() || body[i] != ':') continue;
    ++i;
    while (i < body.size() && isSpace(uint8_t(body[i]))) ++i;
    const bool negative = i < body.size() && body[i] == '-';
    if (negative) ++i;
    const size_t digits = i;
    int64_t number = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      // Digits stop being added once the number passes INT32_MAX, so a digit run of any length
      // cannot overflow the int64_t; the test below then rejects it.
      if (number <= INT32_MAX) number = number * 10 + (body[i] - '0');
      ++i;
    }
    if (i == digits) continue;
    // The integer must be followed by a space, a comma, a closing brace or the body's end, so 5.5
    // and 12abc do not count as 5 and 12.
    if (i < body.size() && !isSpace(uint8_t(body[i])) && body[i] != ',' && body[i] != '}') continue;
    if (number > INT32_MAX) continue;
    *value = negative ? -number : number;
    return true;
  }
  return false;
}

}  // namespace

// Needs a non-null `body` when `copyBody` is set and no body reader was used. The outputs are
// reset first, so a failure leaves no stale body or request id behind.
int httpParseResponse(const uint8_t* data, int64_t length, int* status, uint8_t** body, int64_t* bodyLength,
                      HttpResponseMeta* meta, bool copyBody, int64_t bodyTaken) {
  *status = 0;
  if (body != nullptr) *body = nullptr;
  *bodyLength = 0;
  meta->retryAfter = -1;
  meta->requestId[0] = '\0';
  if (length < 1) return SQLITE_PROTOCOL;
  // The text before the first space is skipped unchecked; a line break before any space means
  // there is no status code.
  int64_t at = 0;
  while (at < length && data[at] != ' ' && data[at] != '\r' && data[at] != '\n') ++at;
  if (at >= length || data[at] != ' ') return SQLITE_PROTOCOL;
  ++at;
  if (at + 4 > length) return SQLITE_PROTOCOL;
  for (int k = 0; k < 3; ++k) {
    if (data[at + k] < '0' || data[at + k] > '9') return SQLITE_PROTOCOL;
  }
  // The byte after the code must end it, so 2000 is not taken for 200.
  if (data[at + 3] != ' ' && data[at + 3] != '\r' && data[at + 3] != '\n') return SQLITE_PROTOCOL;
  const int code = (data[at] - '0') * 100 + (data[at + 1] - '0') * 10 + (data[at + 2] - '0');
  if (code < 100) return SQLITE_PROTOCOL;
  // Known from here on, also when the rest fails: the failure's record carries it.
  *status = code;
  // The search starts right after the code, since the CR may follow at once when there is no
  // reason phrase.
  int64_t cr = lineEnd(data, length, at + 3);
  if (cr < 0 || cr > kHeadMaxOffset || cr + 2 >= length) return SQLITE_PROTOCOL;
  at = cr + 2;

  int64_t contentLength = -1;
  bool chunked = false;
  bool requestIdSeen = false;
  bool retryAfterSeen = false;
  for (int lines = 0;; ++lines) {
    cr = lineEnd(data, length, at);
    if (cr < 0 || cr > kHeadMaxOffset) return SQLITE_PROTOCOL;
    if (cr == at) {
      at += 2;
      break;
    }
    // The empty line is tested before this, so a head with exactly 100 header lines still passes
    // and the 101st is refused.
    if (lines == kHeaderLinesMax || cr - at > kHeaderLineMax) return SQLITE_PROTOCOL;
    const std::string_view line(reinterpret_cast<const char*>(data + at), size_t(cr - at));
    at = cr + 2;
    if (at >= length) return SQLITE_PROTOCOL;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (nameIs(name, "Content-Length")) {
      // A second Content-Length is refused even when it repeats the first value.
      if (contentLength >= 0 || !allDigits(value)) return SQLITE_PROTOCOL;
      contentLength = 0;
      for (const char c : value) {
        contentLength = contentLength * 10 + (c - '0');
        // Testing after each digit keeps the number near the limit, so it cannot overflow however
        // many digits follow.
        if (contentLength > kHttpMaxResponse) return SQLITE_TOOBIG;
      }
    } else if (nameIs(name, "Transfer-Encoding")) {
      // The coding's name does not matter: no transfer coding is decoded here, so each one is
      // refused after the head.
      chunked = true;
    } else if (nameIs(name, "Retry-After")) {
      // Two Retry-After headers contradict each other, so neither counts. The flag is set for an
      // unusable first value too, which keeps a later one from replacing it.
      if (retryAfterSeen) {
        meta->retryAfter = -1;
      } else if (allDigits(value) && value.size() <= 7) {
        int64_t seconds = 0;
        for (const char c : value) seconds = seconds * 10 + (c - '0');
        if (seconds <= kRetryAfterMax) meta->retryAfter = int32_t(seconds);
      }
      retryAfterSeen = true;
    } else if (nameIs(name, "X-Request-Id") || nameIs(name, "Request-Id")) {
      // Both header names share one flag: a second id under either name clears the first.
      if (requestIdSeen) {
        meta->requestId[0] = '\0';
      } else if (value.size() <= size_t{kHttpRequestIdMax}) {
        bool visible = true;
        // Only printable ASCII without spaces is kept; an id with another byte is recorded as
        // none.
        for (const char c : value) visible = visible && c >= 33 && c <= 126;
        if (visible) {
          std::memcpy(meta->requestId, value.data(), value.size());
          meta->requestId[value.size()] = '\0';
        }
      }
      requestIdSeen = true;
    }
  }
  if (chunked || (bodyTaken >= 0 && at != length)) return SQLITE_PROTOCOL;
  // Without a Content-Length all bytes after the head are the body. With one the count must match
  // exactly: 3 bytes where 5 were announced is a cut-off answer and fails.
  const int64_t remaining = bodyTaken >= 0 ? bodyTaken : length - at;
  if (contentLength >= 0 && remaining != contentLength) return SQLITE_PROTOCOL;
  if (copyBody && bodyTaken < 0 && remaining >= 1) {
    auto* copy = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(remaining)));
    if (copy == nullptr) return SQLITE_NOMEM;
    std::memcpy(copy, data + at, size_t(remaining));
    *body = copy;
  }
  *bodyLength = remaining;
  return SQLITE_OK;
}

// Scans from the start at each call, so it may be called again as bytes arrive. A 120-byte
// HTTP/1.1 head announcing 30 bytes gives end 150, headEnd 120 and persistent true.
HttpResponseEnd httpResponseEnd(const uint8_t* data, int64_t length) {
  // A head that outgrows its limit is refused whatever follows: nothing more is worth reading.
  const HttpResponseEnd incomplete{length > kHeadMaxOffset ? length : 0, false, 0};
  int64_t at = lineEnd(data, length, 0);
  if (at < 0) return incomplete;
  const std::string_view statusLine(reinterpret_cast<const char*>(data), size_t(at));
  const size_t space = statusLine.find(' ');
  const std::string_view version = statusLine.substr(0, space);
  const std::string_view code = space == std::string_view::npos ? std::string_view{} : statusLine.substr(space + 1, 3);
  // These statuses carry no body, so their end is the head's end even if a Content-Length is
  // present.
  const bool bodiless = code.size() == 3 && allDigits(code) && (code[0] == '1' || code == "204" || code == "304");
  int64_t announced = -1;
  bool refused = false;
  bool closes = false;
  for (at += 2;;) {
    const int64_t cr = lineEnd(data, length, at);
    if (cr < 0) return incomplete;
    if (cr == at) {
      const int64_t headEnd = cr + 2;
      // The body is not waited for when the parser will refuse the head, and the connection is not
      // reused because unread body bytes may follow on it.
      if (refused) return {headEnd, false, headEnd};
      const int64_t end = bodiless ? headEnd : announced < 0 ? -1 : headEnd + announced;
      return {end, end > 0 && !closes && version == "HTTP/1.1", headEnd};
    }
    const std::string_view line(reinterpret_cast<const char*>(data + at), size_t(cr - at));
    at = cr + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (nameIs(name, "Transfer-Encoding")) {
      refused = true;
    } else if (nameIs(name, "Content-Length")) {
      // The same conditions as in httpParseResponse; a header refused there must be marked here
      // too, or the end would be computed from a bad length.
      if (announced >= 0 || !allDigits(value)) {
        refused = true;
        continue;
      }
      announced = 0;
      for (const char c : value) {
        announced = announced * 10 + (c - '0');
        if (announced > kHttpMaxResponse) {
          refused = true;
          break;
        }
      }
    } else if (nameIs(name, "Connection")) {
      // A list of options; "close" among them ends the connection after this answer.
      while (!value.empty()) {
        const size_t comma = value.find(',');
        // Without a comma the whole rest is the last option. In "keep-alive, Close" the second
        // round matches, and later Connection headers cannot undo it.
        closes = closes || nameIs(trimmed(value.substr(0, comma)), "close");
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
      }
    }
  }
}

// The first matching case wins, and in the named cases the status, the code or the SQLite number
// can be enough alone. A 400 with {"code":"non_ff","sqlite":19} falls through to
// SQLITE_CONSTRAINT. The messages are string literals, so the caller frees nothing.
int httpMapError(VaskmereRemote* remote, int status, const uint8_t* body, int64_t bodyLength,
                 const HttpResponseMeta& meta, const char** lastError) {
  std::string_view code;
  int64_t sqlite = 0;
  bool hasCode = false;
  bool hasSqlite = false;
  // A body that does not begin with a brace is not searched, and the status decides alone.
  if (bodyLength >= 1 && body != nullptr && body[0] == '{') {
    const std::string_view text(reinterpret_cast<const char*>(body), size_t(bodyLength));
    hasCode = findCode(text, &code);
    hasSqlite = findSqlite(text, &sqlite);
  }
  const auto codeIs = [&](const char* name) { return hasCode && code == name; };
  const auto sqliteIs = [&](int64_t value) { return hasSqlite && sqlite == value; };
  int rc = SQLITE_IOERR;
  const char* text = "remote server error";
  if (status == 409 || codeIs("refs_changed") || sqliteIs(SQLITE_BUSY)) {
    rc = SQLITE_BUSY;
    text = "remote refs changed; pull and retry";
  } else if (status == 401 || status == 403 || codeIs("unauthorized") || codeIs("forbidden") || sqliteIs(SQLITE_AUTH)) {
    rc = SQLITE_AUTH;
    text = status == 403 ? "forbidden" : "unauthorized";
  } else if (status == 404 || codeIs("not_found") || sqliteIs(SQLITE_NOTFOUND)) {
    rc = SQLITE_NOTFOUND;
    text = "not found";
  } else if (status == 413 || codeIs("toobig") || sqliteIs(SQLITE_TOOBIG)) {
    rc = SQLITE_TOOBIG;
    text = "payload too large";
  } else if (codeIs("non_ff") || sqliteIs(SQLITE_CONSTRAINT)) {
    rc = SQLITE_CONSTRAINT;
    text = "not a fast-forward of the remote branch (use force to overwrite)";
  } else if (hasSqlite && sqlite >= 1 && (sqlite & 0xff) >= 1 && (sqlite & 0xff) <= 28) {
    // The low byte is the primary code: 266 has 10 and is returned whole, while 100 and 101, row
    // and done, are no errors and fall outside 1 to 28. There is no message of its own for such a
    // code.
    rc = int(sqlite);
    text = nullptr;
  } else if (status < 500) {
    // Other statuses of 500 and above keep the initial SQLITE_IOERR.
    rc = SQLITE_ERROR;
    text = "remote request failed";
  }
  *lastError = text;
  vaskmereSyncErrorRemoteCapture(remote, kFailureHttp, rc, status, meta.retryAfter, kMessageHttpError, meta.requestId);
  return rc;
}
