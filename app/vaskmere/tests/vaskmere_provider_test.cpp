// The process's one header provider through the wrapper: registered once before any request, asked
// before every request of a push, and what its failures make of the push. A binary of its own: the
// registration is process-wide and frozen by the first request.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "platform/testing/loopback_server.h"
#include "wrapper_remote_fixture.h"

namespace pallimer {
namespace {

// What the registered provider answers next, and the requests it saw.
struct ProviderScript {
  // The provider callback, SetUp, answerWith and the test that reads seen all lock this mutex, so
  // the fields stay consistent whichever thread the engine calls the provider on.
  std::mutex mutex;
  std::vector<Vaskmere::HTTPHeader> headers;
  bool fails = false;
  std::vector<Vaskmere::HTTPHeaderRequest> seen;
};

// The registered callback captures nothing and reaches its script through this function. That lets
// one registration serve every test while each test changes the answers.
ProviderScript& script() {
  static ProviderScript instance;
  return instance;
}

// SetUp runs before each test, but a second registration throws, so call_once lets only the first
// one through.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Vaskmere::registerHTTPHeaderProvider([](const Vaskmere::HTTPHeaderRequest& request) {
      ProviderScript& s = script();
      const std::lock_guard lock(s.mutex);
      // Recorded before the failure is thrown, so seen also counts the calls that fail.
      s.seen.push_back(request);
      if (s.fails) throw std::runtime_error("no credentials");
      return s.headers;
    });
  });
}

class ProviderTest : public WrapperRemoteTest {
 protected:
  void SetUp() override {
    // Must come first: registration is refused once a request has been made, so nothing that could
    // reach the remote may run before it.
    registerOnce();
    WrapperRemoteTest::SetUp();
    const std::lock_guard lock(script().mutex);
    script().headers.clear();
    script().fails = false;
    script().seen.clear();
  }
  // Headers and flag change under one lock, so the provider cannot see new headers with an old
  // flag. Leaving out fails switches an earlier failure off.
  void answerWith(std::vector<Vaskmere::HTTPHeader> headers, bool fails = false) {
    const std::lock_guard lock(script().mutex);
    script().headers = std::move(headers);
    script().fails = fails;
  }
};

TEST_F(ProviderTest, EveryRequestCarriesTheProvidersHeaders) {
  answerWith({{"Authorization", "Bearer app-token"}, {"X-Reservation", "r1"}, {"x-reservation", "r2"}});
  db_->execute("SELECT vask_push('origin', 'main')");
  const auto requests = server_->loopback().requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), "Bearer app-token") << request.path;
    // A repeated name replaced the earlier value.
    EXPECT_EQ(request.header("X-Reservation"), "r2") << request.path;
  }
  // Taken only after the push has returned: the provider locks the same mutex, so holding it
  // across execute would block the request.
  const std::lock_guard lock(script().mutex);
  // Equal counts show one provider call for each request that arrived.
  ASSERT_EQ(script().seen.size(), requests.size());
  const std::string authority = "http://127.0.0.1:" + std::to_string(server_->loopback().port());
  EXPECT_EQ(script().seen.front(), (Vaskmere::HTTPHeaderRequest{"GET", authority + "/r/acct/refs"}));
  EXPECT_EQ(script().seen.back(), (Vaskmere::HTTPHeaderRequest{"POST", authority + "/r/acct/commit"}));
}

TEST_F(ProviderTest, AFailingProviderFailsTheRequestBeforeItIsSent) {
  // The explicit length 3 keeps the zero byte inside the string. Without it "r\0x" would shrink to
  // "r", a valid value.
  const struct {
    const char* what;
    std::vector<Vaskmere::HTTPHeader> headers;
    bool fails;
    // SQLite extended codes keep the primary code in the low byte. Here it is 4 (SQLITE_ABORT)
    // each time: 25604 = 100 * 256 + 4, 25860 = 101 * 256 + 4, 26116 = 102 * 256 + 4.
    std::int32_t code;
    const char* message;
  } cases[] = {
      {"throws", {}, true, 25604, "HTTP header provider failed"},
      {"zero byte in a value", {{"X-Reservation", std::string("r\0x", 3)}}, false, 25604,
       "HTTP header provider failed"},
      {"zero byte in a name", {{std::string("X\0Y", 3), "v"}}, false, 25604, "HTTP header provider failed"},
      {"reserved name", {{"Host", "elsewhere"}}, false, 26116, "reserved HTTP header"},
      {"control byte", {{"X-Reservation", "a\nb"}}, false, 25860, "invalid HTTP header"},
  };
  for (const auto& c : cases) {
    answerWith(c.headers, c.fails);
    const auto failure = failureOf([&] { db_->execute("SELECT vask_push('origin', 'main')"); });
    ASSERT_TRUE(failure.has_value()) << c.what;
    const auto* sync = std::get_if<Vaskmere::SyncError>(&failure->value());
    ASSERT_NE(sync, nullptr) << c.what << ": " << failure->what();
    EXPECT_EQ(sync->category.name, VaskmereSyncErrorCategoryName::headerProvider) << c.what;
    EXPECT_EQ(sync->sqliteCode, c.code) << c.what;
    EXPECT_EQ(sync->message, c.message) << c.what;
    EXPECT_EQ(sync->httpStatus, std::nullopt) << c.what;
  }
  // Checked after the loop, so it covers all the cases at once.
  EXPECT_TRUE(server_->loopback().requests().empty());
}

// SetUp has already registered a provider, so this call is the second even when the test runs
// alone.
TEST_F(ProviderTest, ASecondRegistrationIsRefused) {
  try {
    Vaskmere::registerHTTPHeaderProvider([](const Vaskmere::HTTPHeaderRequest&) {
      return std::vector<Vaskmere::HTTPHeader>{};
    });
    FAIL() << "registered twice";
  } catch (const Vaskmere::HTTPHeaderProviderRegistrationError& error) {
    EXPECT_EQ(error, Vaskmere::HTTPHeaderProviderRegistrationError(21));
    EXPECT_STREQ(error.what(), "VaskMere HTTP header-provider registration failed (SQLite 21)");
  }
}

}  // namespace
}  // namespace pallimer
