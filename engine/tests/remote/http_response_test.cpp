// Parsing responses with their limits, and what refused responses mean.
#include "remote/http_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/remote_capture.h"

namespace {

// The outcome of one parse, with the body copied into a string so that a test holds no SQLite
// memory. The status has a meaning only when rc is SQLITE_OK.
struct Parsed {
  int rc;
  int status;
  std::string body;
  HttpResponseMeta meta;
};

// Starts from a zeroed result, so whatever the parser leaves unset reads as 0 or empty.
Parsed parse(const std::string& response) {
  Parsed out{};
  uint8_t* body = nullptr;
  int64_t length = 0;
  out.rc = httpParseResponse(reinterpret_cast<const uint8_t*>(response.data()), int64_t(response.size()), &out.status,
                             &body, &length, &out.meta, true);
  // The copy must come before sqlite3_free. A response without body bytes gives a null pointer,
  // which skips the copy and which sqlite3_free accepts as a no-op.
  if (body != nullptr) out.body.assign(reinterpret_cast<char*>(body), size_t(length));
  sqlite3_free(body);
  return out;
}

// Ends each line with CRLF but leaves out the blank line that closes the head; callers append it.
std::string headers(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

// The cases sit on both sides of each limit. An announced length must match the bytes exactly: for
// "abc", 3 passes while 2 and 4 are refused; with no length, everything after the head is the
// body. A header line may have 8192 bytes before its CRLF ("X: " and 8189 more), and 100 lines
// pass where 101 do not. Five lines of 7005 bytes with CRLF, 35025 in all, are refused although
// each is short enough alone. 134217729 is one byte over 128 MiB and has its own code.
TEST(HttpParse, StatusLineHeadAndBody) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const struct {
    std::string response;
    int rc;
    int status;
    std::string body;
  } cases[] = {
      {ok + "Content-Length: 3\r\n\r\nabc", SQLITE_OK, 200, "abc"},
      {ok + "Content-Length: 4\r\n\r\nabc", SQLITE_PROTOCOL, 0, ""},
      {ok + "Content-Length: 2\r\n\r\nabc", SQLITE_PROTOCOL, 0, ""},
      {ok + "X: y\r\n\r\nabc", SQLITE_OK, 200, "abc"},
      {ok + "\r\n", SQLITE_OK, 200, ""},
      {"XYZ 404 Nope\r\n\r\n", SQLITE_OK, 404, ""},
      {"HTTP/1.1 999\r\n\r\n", SQLITE_OK, 999, ""},
      {"HTTP/1.1 20 OK\r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {"HTTP/1.1 2000 OK\r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {"HTTP/1.1 099 OK\r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {"HTTP/1.1\r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {"", SQLITE_PROTOCOL, 0, ""},
      {"HTTP/1.1 200 OK\r\n", SQLITE_PROTOCOL, 0, ""},
      {ok + "X: y\r\n", SQLITE_PROTOCOL, 0, ""},
      {ok + "X: y", SQLITE_PROTOCOL, 0, ""},
      {ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {ok + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na", SQLITE_PROTOCOL, 0, ""},
      {ok + "Content-Length: \r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {ok + "Content-Length: 1x\r\n\r\na", SQLITE_PROTOCOL, 0, ""},
      {ok + "Content-Length: 134217729\r\n\r\na", SQLITE_TOOBIG, 0, ""},
      {ok + "no colon\r\n: empty name\r\n\r\nz", SQLITE_OK, 200, "z"},
      {ok + "X: " + std::string(8189, 'v') + "\r\n\r\n", SQLITE_OK, 200, ""},
      {ok + "X: " + std::string(8190, 'v') + "\r\n\r\n", SQLITE_PROTOCOL, 0, ""},
      {ok + headers(100, "X: y") + "\r\n", SQLITE_OK, 200, ""},
      {ok + headers(101, "X: y") + "\r\n", SQLITE_PROTOCOL, 0, ""},
      {ok + headers(5, "X: " + std::string(7000, 'v')) + "\r\n", SQLITE_PROTOCOL, 0, ""},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.response);
    EXPECT_EQ(parsed.rc, c.rc) << c.response.substr(0, 60);
    // Rows that expect a refusal carry 0 only as a filler, so their status is not compared.
    if (parsed.rc == SQLITE_OK) {
      EXPECT_EQ(parsed.status, c.status) << c.response.substr(0, 60);
    }
    // Compared after refusals too: a refused response must hand out no body.
    EXPECT_EQ(parsed.body, c.body) << c.response.substr(0, 60);
  }
}

// Where a response ends on its connection, and whether the connection may carry the next one.
TEST(HttpResponseEnd, TheHeadTellsWhereTheAnswerEndsAndWhetherTheConnectionStays) {
  // This head has 17 + 19 + 2 = 38 bytes, so with "abc" the answer ends at offset 41.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  // This head and the next two are refused by httpParseResponse in the table above. Their end is
  // therefore the head's own, without waiting for a body, and the connection is not kept because
  // the bytes that follow belong to no known answer.
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string twoLengthsHead = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n";
  const std::string tooLargeHead = "HTTP/1.1 200 OK\r\nContent-Length: 134217729\r\n\r\n";
  // 40020 bytes with no blank line. A short unfinished head gives 0, meaning read on; past the
  // limit the end is all the bytes so far, so a head that never closes cannot keep a reader
  // waiting.
  const std::string endlessHead = "HTTP/1.1 200 OK\r\nX: " + std::string(40000, 'x');
  const struct {
    const char* what;
    std::string response;
    int64_t end;  // -1: the connection's end; 0: not known yet
    // True needs HTTP/1.1, no close option, and an end known from an accepted length or a status
    // without a body.
    bool persistent;
  } cases[] = {
      {"announced length", head + "abc", int64_t(head.size()) + 3, true},
      {"head not all there", "HTTP/1.1 200 OK\r\nContent-Le", 0, false},
      {"no body: 204", "HTTP/1.1 204 No Content\r\n\r\n", 27, true},
      {"no body: 304", "HTTP/1.1 304 Not Modified\r\n\r\n", 29, true},
      {"no length: up to the connection's end", "HTTP/1.1 200 OK\r\n\r\nabc", -1, false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 41, false},
      {"Connection: close among options", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 0\r\n\r\n",
       69, false},
      {"Connection: keep-alive", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", 62, true},
      {"a transfer coding ends at the head", chunkedHead + "3\r\nabc\r\n0\r\n\r\n", int64_t(chunkedHead.size()), false},
      {"two lengths end at the head", twoLengthsHead + "abc", int64_t(twoLengthsHead.size()), false},
      {"a length over the limit ends at the head", tooLargeHead + "abc", int64_t(tooLargeHead.size()), false},
      {"a head past its limit ends where it is", endlessHead, int64_t(endlessHead.size()), false},
  };
  for (const auto& c : cases) {
    const HttpResponseEnd end =
        httpResponseEnd(reinterpret_cast<const uint8_t*>(c.response.data()), int64_t(c.response.size()));
    EXPECT_EQ(end.end, c.end) << c.what;
    EXPECT_EQ(end.persistent, c.persistent) << c.what;
  }
}

// A bad value in either header costs only that value, never the response. Retry-After goes up to
// 604800 seconds, seven days; a larger number, a trailing letter or a repeated header gives -1.
// The request id may come under two names, and one of each counts as a repeat, which leaves it
// empty, as do a space inside it or 257 characters.
TEST(HttpParse, RetryAfterAndRequestId) {
  const std::string head = "HTTP/1.1 503 Busy\r\n";
  const struct {
    std::string headers;
    int retryAfter;
    std::string requestId;
  } cases[] = {
      {"Retry-After: 120\r\n", 120, ""},
      {"retry-after:  604800 \r\n", 604800, ""},
      {"Retry-After: 604801\r\n", -1, ""},
      {"Retry-After: 10s\r\n", -1, ""},
      {"Retry-After: 1\r\nRetry-After: 1\r\n", -1, ""},
      {"X-Request-Id: " + std::string(256, 'r') + "\r\n", -1, std::string(256, 'r')},
      {"X-Request-Id: " + std::string(257, 'r') + "\r\n", -1, ""},
      {"Request-Id: a b\r\n", -1, ""},
      {"request-id: abc\r\n", -1, "abc"},
      {"X-Request-Id: a\r\nRequest-Id: b\r\n", -1, ""},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(head + c.headers + "\r\n");
    // Stops here on a refusal, since the fields below describe accepted responses only.
    ASSERT_EQ(parsed.rc, SQLITE_OK) << c.headers;
    EXPECT_EQ(parsed.meta.retryAfter, c.retryAfter) << c.headers;
    EXPECT_EQ(std::string(parsed.meta.requestId), c.requestId) << c.headers.substr(0, 40);
  }
}

// The rows fix which source wins. 409 needs no body; a known "code" beats both the status (500
// with "forbidden" is SQLITE_AUTH) and a "sqlite" number beside it. A number alone is taken over
// whole, extended codes included: 1034 is 10 + 4 * 256. An unknown, negative, overflowing or
// malformed number, or a space before the brace, falls back to the status.
TEST(HttpMapError, StatusAndBodyDecideTheCode) {
  const struct {
    int status;
    std::string body;
    int rc;
    // Null where the code comes from the body's "sqlite" number, which brings no fixed text.
    const char* text;
  } cases[] = {
      {409, "anything", SQLITE_BUSY, "remote refs changed; pull and retry"},
      {400, R"({"code":"refs_changed"})", SQLITE_BUSY, "remote refs changed; pull and retry"},
      {401, "", SQLITE_AUTH, "unauthorized"},
      {403, "", SQLITE_AUTH, "forbidden"},
      {500, R"({"code":"forbidden"})", SQLITE_AUTH, "unauthorized"},
      {404, "", SQLITE_NOTFOUND, "not found"},
      {413, "", SQLITE_TOOBIG, "payload too large"},
      {500, R"({"code":"non_ff"})", SQLITE_CONSTRAINT,
       "not a fast-forward of the remote branch (use force to overwrite)"},
      {400, R"({"code":"non_ff","sqlite":19})", SQLITE_CONSTRAINT,
       "not a fast-forward of the remote branch (use force to overwrite)"},
      {400, R"({"sqlite": 6})", 6, nullptr},
      {400, R"({"sqlite":1034})", 1034, nullptr},
      {400, R"({"sqlite":11})", SQLITE_CORRUPT, nullptr},
      {400, R"({"sqlite":29})", SQLITE_ERROR, "remote request failed"},
      {400, R"({"sqlite":99999999999})", SQLITE_ERROR, "remote request failed"},
      {400, R"({"sqlite":-5})", SQLITE_ERROR, "remote request failed"},
      {400, R"({"sqlite":5x})", SQLITE_ERROR, "remote request failed"},
      {400, R"( {"sqlite":6})", SQLITE_ERROR, "remote request failed"},
      {502, "<html>bad gateway</html>", SQLITE_IOERR, "remote server error"},
      {418, "", SQLITE_ERROR, "remote request failed"},
  };
  for (const auto& c : cases) {
    // A new remote for each row, so the capture checked below can only hold this row's failure.
    // Attaching comes first because the mapping records into that capture.
    VaskmereRemote remote{};
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote, nullptr, nullptr, kRemoteHeadOperation), SQLITE_OK);
    HttpResponseMeta meta{7, "rid"};
    // A value no row expects, so a null text afterwards proves that the mapping wrote it.
    const char* text = "unset";
    EXPECT_EQ(httpMapError(&remote, c.status, reinterpret_cast<const uint8_t*>(c.body.data()), int64_t(c.body.size()),
                           meta, &text),
              c.rc)
        << c.status << " " << c.body;
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.body;
    } else {
      EXPECT_STREQ(text, c.text) << c.status << " " << c.body;
    }
    EXPECT_EQ(remote.capture->category, uint32_t{kFailureHttp});
    EXPECT_EQ(remote.capture->sqliteCode, c.rc);
    EXPECT_EQ(remote.capture->httpStatus, c.status);
    EXPECT_EQ(remote.capture->retryAfter, 7);
    EXPECT_NE(remote.capture->requestId, nullptr);
    EXPECT_EQ(remote.capture->messageKind, uint32_t{kMessageHttpError});
    vaskmereSyncErrorRemoteClear(&remote);
  }
}

}  // namespace
