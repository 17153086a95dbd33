// Opening an HTTP(S) remote from its URL, and the remote-head entry point's own refusals.
#include "remote/http_remote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/testing/loopback_server.h"
#include "remote/remote_capture.h"
#include "vaskmere.h"

namespace {

// The accepted rows fix the defaults, port 443 for https and 80 for http, and the trimming of
// trailing slashes: "/r//" becomes "/r". A path is required, so a bare host is refused with or
// without its slash. A port, once its colon is written, must be all digits and within 1 to 65535.
TEST(HttpRemoteOpen, ParsesSchemeHostPortAndPrefix) {
  const struct {
    const char* url;
    // When false, the fields after it are placeholders: the loop moves on before reading them.
    bool opens;
    uint32_t tls;
    const char* host;
    uint32_t port;
    const char* prefix;
  } cases[] = {
      {"https://h.example:8443/a/b/", true, 1, "h.example", 8443, "/a/b"},
      {"https://h.example/r", true, 1, "h.example", 443, "/r"},
      {"http://127.0.0.1:8080/r/acct", true, 0, "127.0.0.1", 8080, "/r/acct"},
      {"http://h/r//", true, 0, "h", 80, "/r"},
      {"https://h.example", false, 0, nullptr, 0, nullptr},
      {"https://h.example/", false, 0, nullptr, 0, nullptr},
      {"https://h.example:0/r", false, 0, nullptr, 0, nullptr},
      {"https://h.example:65536/r", false, 0, nullptr, 0, nullptr},
      {"https://h.example:/r", false, 0, nullptr, 0, nullptr},
      {"https://h.example:8x/r", false, 0, nullptr, 0, nullptr},
      {"https://:443/r", false, 0, nullptr, 0, nullptr},
      {"ftp://h/r", false, 0, nullptr, 0, nullptr},
      {"file:///tmp/x", false, 0, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    VaskmereRemote* remote = vaskmereHttpRemoteOpen(c.url);
    EXPECT_EQ(remote != nullptr, c.opens) << c.url;
    if (remote == nullptr) continue;
    // The cast relies on the VaskmereRemote part lying at the very start of HttpRemote.
    const auto* http = reinterpret_cast<const HttpRemote*>(remote);
    EXPECT_EQ(http->tls, c.tls) << c.url;
    EXPECT_STREQ(http->host, c.host) << c.url;
    EXPECT_EQ(http->port, c.port) << c.url;
    EXPECT_STREQ(http->pathPrefix, c.prefix) << c.url;
    EXPECT_EQ(remote->flags, 1u);
    // Opening attaches no failure record. Code that reads capture has to call
    // vaskmereSyncErrorRemoteAttach first, as CannedRemote does.
    EXPECT_EQ(remote->capture, nullptr);
    remote->close(remote);
  }
}

// Anything but a whole positive number that fits a signed 32-bit integer gives the default of
// 30000. "25x" is not read as 25, and 2147483648 is one more than the largest such integer.
TEST(HttpRemoteOpen, TimeoutFromTheEnvironment) {
  const struct {
    const char* value;
    uint32_t timeout;
  } cases[] = {{nullptr, 30000}, {"", 30000}, {"0", 30000}, {"25x", 30000}, {"2147483648", 30000}, {"2500", 2500}};
  for (const auto& c : cases) {
    // Unset and empty are separate cases, and setenv cannot express the first.
    if (c.value == nullptr) {
      unsetenv("VASKMERE_HTTP_TIMEOUT_MS");
    } else {
      setenv("VASKMERE_HTTP_TIMEOUT_MS", c.value, 1);
    }
    // Opened anew for each value: the variable is read per remote, not once per process.
    VaskmereRemote* remote = vaskmereHttpRemoteOpen("http://h/r");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(reinterpret_cast<const HttpRemote*>(remote)->timeoutMs, c.timeout) << (c.value ? c.value : "unset");
    remote->close(remote);
  }
  // Later tests in this process would otherwise open their remotes with the last case's 2500.
  unsetenv("VASKMERE_HTTP_TIMEOUT_MS");
}

TEST(RemoteHead, RefusesBadArgumentsWithAGenericRecord) {
  sqlite3_vaskmere_remote_head_result result{};
  // A size of 175 is too small for the call to accept, so it must leave the record alone: message
  // is still null afterwards. The loop below passes 200, which is accepted.
  result.size = 175;
  EXPECT_EQ(sqlite3_vaskmere_remote_head("http://h/r", "main", 1000, &result), SQLITE_MISUSE);
  EXPECT_EQ(result.error.message, nullptr);
  EXPECT_EQ(sqlite3_vaskmere_remote_head("http://h/r", "main", 1000, nullptr), SQLITE_MISUSE);
  const struct {
    const char* url;
    const char* branch;
    int timeout;
    int rc;
  } cases[] = {
      {"file:///tmp/x.db", "main", 1000, SQLITE_CANTOPEN},
      {"http://h/r", "", 1000, SQLITE_MISUSE},
      {"http://h/r", nullptr, 1000, SQLITE_MISUSE},
      {"http://h/r", "main", 0, SQLITE_MISUSE},
  };
  for (const auto& c : cases) {
    // Each call fills the record, so it is zeroed and its size set again; otherwise a case could
    // pass on what the previous one left.
    result = {};
    result.size = 200;
    EXPECT_EQ(sqlite3_vaskmere_remote_head(c.url, c.branch, c.timeout, &result), c.rc) << c.url;
    EXPECT_EQ(result.size, 200u);
    EXPECT_EQ(result.found, 0u);
    // The record is the same for each of these refusals, whatever the argument at fault; only
    // sqlite_code varies.
    EXPECT_STREQ(result.error.message, "could not read remote head");
    EXPECT_EQ(result.error.operation, 5u);
    EXPECT_EQ(result.error.category, 4u);
    EXPECT_EQ(result.error.phase, 1u);
    // The record was zeroed before the call, so -1 shows that the call wrote this field.
    EXPECT_EQ(result.error.retry_after_seconds, -1);
    EXPECT_EQ(result.error.sqlite_code, c.rc);
  }
}

using platform::testing::LoopbackResponse;
using platform::testing::LoopbackServer;
using platform::testing::RecordedRequest;

// An HTTP remote on a loopback server whose one route answers with `body`.
struct CannedRemote {
  CannedRemote(const std::string& method, const std::string& endpoint, const std::string& body) {
    // The handler answers requests long after the constructor has returned, so it captures its own
    // copy of the body.
    server.handle(method, "/r" + endpoint,
                  [body](const RecordedRequest&) { return LoopbackResponse::withStatus(200, body); });
    remote = vaskmereHttpRemoteOpen(("http://127.0.0.1:" + std::to_string(server.port()) + "/r").c_str());
    EXPECT_EQ(vaskmereSyncErrorRemoteAttach(remote, nullptr, nullptr, 1), SQLITE_OK);
  }
  // The destructor body runs before the members are destroyed, so the remote is closed while its
  // server still exists.
  ~CannedRemote() { remote->close(remote); }
  LoopbackServer server;
  VaskmereRemote* remote = nullptr;
};

// Two hashes are asked about, so only a body of exactly two bytes, each 0 or 1, is valid. The
// refused ones are a byte short, hold a 2, or are a byte long.
TEST(HttpRemoteBatches, PresenceAnswersMustHaveOneZeroOrOneBytePerHash) {
  const struct {
    std::string body;
    // The length is passed explicitly because the text contains a zero byte: built from the
    // literal alone, the string would end after its first byte and become the short case.
    int rc;
  } cases[] = {{std::string("\x01\x00", 2), SQLITE_OK},
               {std::string("\x01", 1), SQLITE_PROTOCOL},
               {std::string("\x01\x02", 2), SQLITE_PROTOCOL},
               {std::string("\x01\x00\x00", 3), SQLITE_PROTOCOL}};
  // The contents don't matter, as the server gives its canned body to any request.
  const ProllyHash hashes[2] = {};
  for (const auto& c : cases) {
    CannedRemote canned("POST", "/has-chunks", c.body);
    // 9 is not a valid answer, so the checks for 1 and 0 below prove that both entries were
    // written.
    uint8_t present[2] = {9, 9};
    EXPECT_EQ(canned.remote->hasChunks(canned.remote, hashes, 2, present), c.rc);
    if (c.rc == SQLITE_OK) {
      EXPECT_EQ(present[0], 1);
      EXPECT_EQ(present[1], 0);
    } else {
      EXPECT_EQ(canned.remote->capture->category, uint32_t{kFailureProtocol});
      EXPECT_STREQ(canned.remote->errMsg(canned.remote), "remote protocol error");
    }
  }
}

// Each entry is a four-byte length followed by that many bytes, in the order of the hashes. The
// good body is 7 + 4 + 4 = 15 bytes, and what follows the last entry is ignored. Truncation is
// caught in both places: a missing third length, and a length of 4 with three bytes left.
TEST(HttpRemoteBatches, GetChunksReadsBigEndianEntriesAndRefusesTruncation) {
  // This length marks a chunk the server does not have, and no bytes follow it.
  const std::string missing("\xff\xff\xff\xff", 4);
  const std::string empty("\x00\x00\x00\x00", 4);
  // Read in the other byte order this length would be 50331648. "abc" stays a separate literal
  // because its letters are hex digits and would be taken into the \x03 escape.
  const std::string three = std::string("\x00\x00\x00\x03", 4) + "abc";
  const struct {
    std::string body;
    int rc;
  } cases[] = {
      {three + missing + empty, SQLITE_OK},
      {three + missing + empty + "trailing", SQLITE_OK},
      {three + missing, SQLITE_ERROR},
      {std::string("\x00\x00\x00\x04", 4) + "abc", SQLITE_ERROR},
  };
  const ProllyHash hashes[3] = {};
  for (const auto& c : cases) {
    CannedRemote canned("POST", "/get-chunks", c.body);
    // Starting from null lets the loop at the end free every slot, including those a failed call
    // never filled; sqlite3_free ignores null.
    uint8_t* data[3] = {};
    int32_t lengths[3] = {};
    EXPECT_EQ(canned.remote->getChunks(canned.remote, hashes, 3, data, lengths), c.rc);
    if (c.rc == SQLITE_OK) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data[0]), size_t(lengths[0])), "abc");
      EXPECT_EQ(data[1], nullptr);
      // An empty chunk gets a non-null pointer with length 0, which is what tells it from a
      // missing one, whose pointer is null.
      EXPECT_NE(data[2], nullptr);
      EXPECT_EQ(lengths[2], 0);
    } else {
      EXPECT_EQ(canned.remote->capture->category, uint32_t{kFailureProtocol});
      // The answer itself arrived with status 200; it is its body that breaks the protocol. The
      // call returns SQLITE_ERROR here, where hasChunks returns SQLITE_PROTOCOL, though the
      // category is the same.
      EXPECT_EQ(canned.remote->capture->httpStatus, 200);
    }
    // The buffers belong to the caller, who frees them with sqlite3_free whatever the call
    // returned.
    for (uint8_t* chunk : data) sqlite3_free(chunk);
  }
}

}  // namespace
