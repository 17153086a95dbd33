// Opening an HTTP(S) remote from its URL, and the remote-head entry point's own refusals.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "remote/http_remote.h"
#include "vaskmere.h"

namespace {

TEST(HttpRemoteOpen, ParsesSchemeHostPortAndPrefix) {
  const struct {
    const char* url;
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
    const auto* http = reinterpret_cast<const HttpRemote*>(remote);
    EXPECT_EQ(http->tls, c.tls) << c.url;
    EXPECT_STREQ(http->host, c.host) << c.url;
    EXPECT_EQ(http->port, c.port) << c.url;
    EXPECT_STREQ(http->pathPrefix, c.prefix) << c.url;
    EXPECT_EQ(remote->flags, 1u);
    EXPECT_EQ(remote->capture, nullptr);
    remote->close(remote);
  }
}

TEST(HttpRemoteOpen, TimeoutFromTheEnvironment) {
  const struct {
    const char* value;
    uint32_t timeout;
  } cases[] = {{nullptr, 30000}, {"", 30000}, {"0", 30000}, {"25x", 30000}, {"2147483648", 30000}, {"2500", 2500}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("VASKMERE_HTTP_TIMEOUT_MS");
    } else {
      setenv("VASKMERE_HTTP_TIMEOUT_MS", c.value, 1);
    }
    VaskmereRemote* remote = vaskmereHttpRemoteOpen("http://h/r");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(reinterpret_cast<const HttpRemote*>(remote)->timeoutMs, c.timeout) << (c.value ? c.value : "unset");
    remote->close(remote);
  }
  unsetenv("VASKMERE_HTTP_TIMEOUT_MS");
}

TEST(RemoteHead, RefusesBadArgumentsWithAGenericRecord) {
  sqlite3_vaskmere_remote_head_result result{};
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
    result = {};
    result.size = 200;
    EXPECT_EQ(sqlite3_vaskmere_remote_head(c.url, c.branch, c.timeout, &result), c.rc) << c.url;
    EXPECT_EQ(result.size, 200u);
    EXPECT_EQ(result.found, 0u);
    EXPECT_STREQ(result.error.message, "could not read remote head");
    EXPECT_EQ(result.error.operation, 5u);
    EXPECT_EQ(result.error.category, 4u);
    EXPECT_EQ(result.error.phase, 1u);
    EXPECT_EQ(result.error.retry_after_seconds, -1);
    EXPECT_EQ(result.error.sqlite_code, c.rc);
  }
}

}  // namespace
