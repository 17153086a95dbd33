// The process's one header provider: installed once, frozen by the first request, and what its
// failures do to a request. Its own binary: any HTTP request of another test would freeze the slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "remote/http_headers.h"
#include "remote/remote_capture.h"
#include "vaskmere.h"

namespace {

// One header the scripted provider will set. The strings own their text, so a case can hold a
// 9000-character name or a value with a carriage return in it.
struct HeaderCall {
  std::string name;
  std::string value;
};

// What the process's one provider does on its next call.
struct ProviderScript {
  int result = 0;
  std::vector<HeaderCall> calls;
  // From here on the fields run the other way: the provider fills them from the request it was
  // handed, and the test compares them after the call.
  std::string method;
  std::string url;
  uint32_t version = 0;
  uint32_t size = 0;
};

// The context is the pointer given at registration and is dereferenced unchecked, so it must point
// to a live ProviderScript whenever a request is made.
int scriptedProvider(void* context, const sqlite3_vaskmere_http_request* request,
                     sqlite3_vaskmere_http_headers* headers) {
  auto* script = static_cast<ProviderScript*>(context);
  script->method = request->method;
  script->url = request->url;
  script->version = request->version;
  script->size = request->size;
  // What each set call returns is dropped on purpose of the cases below: a refused header has to
  // be remembered by the list itself for the request to fail.
  for (const auto& call : script->calls)
    sqlite3_vaskmere_http_header_set(headers, call.name.c_str(), call.value.c_str());
  return script->result;
}

TEST(HttpHeaderProvider, InstalledOnceAndFrozenByTheFirstRequest) {
  // Static because the process-wide slot keeps this pointer after the test body has returned.
  static ProviderScript script;
  // A null callback is refused without using up the slot, since the next registration succeeds.
  EXPECT_EQ(sqlite3_vaskmere_http_header_provider_register(nullptr, nullptr), SQLITE_MISUSE);
  ASSERT_EQ(sqlite3_vaskmere_http_header_provider_register(scriptedProvider, &script), SQLITE_OK);
  EXPECT_EQ(sqlite3_vaskmere_http_header_provider_register(scriptedProvider, &script), SQLITE_MISUSE);

  VaskmereRemote remote{};
  ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote, nullptr, nullptr, kRemoteHeadOperation), SQLITE_OK);
  // The provider reads the script through its pointer, so changing it here takes effect on the
  // next call without registering again.
  script.calls = {{"Authorization", "Bearer app"}, {"X-Reservation", "r1"}};
  sqlite3_vaskmere_http_headers* headers = nullptr;
  ASSERT_EQ(vaskmereHttpHeadersFromProvider(&remote, "PUT", "https://h:8443/r/refs", &headers), SQLITE_OK);
  EXPECT_EQ(script.method, "PUT");
  EXPECT_EQ(script.url, "https://h:8443/r/refs");
  EXPECT_EQ(script.version, 1u);
  EXPECT_EQ(script.size, 24u);
  // Set as "Authorization" and found as "authorization": lookup ignores case.
  EXPECT_STREQ(vaskmereHttpHeadersFind(headers, "authorization"), "Bearer app");
  vaskmereHttpHeadersDestroy(headers);
  EXPECT_EQ(remote.capture->captured, 0u);

  // Outcomes: the list's own failure decides before the provider's return value.
  const struct {
    int result;
    std::vector<HeaderCall> calls;
    int expected;
    const char* message;
  } cases[] = {
      {1, {}, VASKMERE_HTTP_HEADER_PROVIDER_FAILED, "HTTP header provider failed"},
      {1, {{"Connection", "close"}}, VASKMERE_HTTP_HEADER_RESERVED, "reserved HTTP header"},
      {0, {{"X-Bad", "a\rb"}}, VASKMERE_HTTP_HEADER_INVALID, "invalid HTTP header"},
      {0, {{std::string(9000, 'n'), ""}}, VASKMERE_HTTP_HEADER_LIMIT, "HTTP header limit exceeded"},
  };
  // The second case shows the precedence: the provider returns 1, yet the expected code is the one
  // for a reserved header, not the one for a failed provider. The last two return 0 and fail all
  // the same.
  for (const auto& c : cases) {
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote, nullptr, nullptr, kRemoteHeadOperation), SQLITE_OK);
    script.result = c.result;
    script.calls = c.calls;
    EXPECT_EQ(vaskmereHttpHeadersFromProvider(&remote, "GET", "http://h/refs", &headers), c.expected);
    // On entering the first case the variable still holds the address of the list destroyed above,
    // so this passes only if the failing call writes null itself.
    EXPECT_EQ(headers, nullptr);
    EXPECT_EQ(remote.capture->category, uint32_t{kFailureHeaderProvider});
    EXPECT_EQ(remote.capture->sqliteCode, c.expected);
    // The failure comes before anything is sent, so there is neither an HTTP status nor a request
    // id to record.
    EXPECT_EQ(remote.capture->httpStatus, 0);
    EXPECT_EQ(remote.capture->requestId, nullptr);
    EXPECT_STREQ(remoteMessageText(remote.capture->messageKind), c.message);
  }
  vaskmereSyncErrorRemoteClear(&remote);
}

TEST(HttpHeaderProvider, RegisteringAfterARequestFailsEvenWithoutAProvider) {
  // A fresh process: the slot is process-wide and the other test installs a provider.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the binary again for this statement instead of just forking, so no
  // provider is inherited. The exit code is the only thing that comes back: 0 needs both the
  // header call to succeed with no provider and the later registration to be refused. The null
  // context is harmless only because that registration never takes effect.
  EXPECT_EXIT(
      {
        VaskmereRemote remote{};
        sqlite3_vaskmere_http_headers* headers = nullptr;
        const int asked = vaskmereHttpHeadersFromProvider(&remote, "GET", "http://h/refs", &headers);
        vaskmereHttpHeadersDestroy(headers);
        const int registered = sqlite3_vaskmere_http_header_provider_register(scriptedProvider, nullptr);
        std::exit(asked == SQLITE_OK && registered == SQLITE_MISUSE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
