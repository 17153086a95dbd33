// Helpers of the account session tests: operations started now and watched until they end, errors
// as an operation's failure carries them, and an enrollment service whose answers a test scripts
// (every call answers on a later turn, or, for held renewals, when the test releases them).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/account_client/account_session_enrollment_api.h"
#include "platform/async/event_loop.h"
#include "platform/async/next_turn.h"
#include "platform/testing/run_until.h"

namespace pallimer::testing {

template <typename T>
struct Running {
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr error;

  template <typename Error>
  std::optional<Error> errorAs() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Error& failure) {
      return failure;
    } catch (...) {
    }
    return std::nullopt;
  }
};

// Starts the operation; the result tells when and how it ended.
template <typename T>
std::shared_ptr<Running<T>> start(QCoro::Task<T> task) {
  auto running = std::make_shared<Running<T>>();
  [](QCoro::Task<T> task, std::shared_ptr<Running<T>> running) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        running->value.emplace();
      } else {
        T value = co_await std::move(task);
        running->value.emplace(std::move(value));
      }
    } catch (...) {
      running->error = std::current_exception();
    }
    running->done = true;
  }(std::move(task), running);
  return running;
}

// What the keychain holds of a signed-in account (AccountSessionBench::itemKinds), and what a
// session cleared locally leaves: the account's identity and bindings.
inline const std::multiset<std::string> kSignedInItems{"active-account-v1", "apple-identity-binding-v1",
                                                       "identity-binding-v1", "identity:", "session-v1"};
inline const std::multiset<std::string> kClearedItems{"apple-identity-binding-v1", "identity-binding-v1", "identity:"};

// The body of a profile of this user, as the account API answers it.
inline std::string profileBodyOf(const std::string& user) {
  return R"({"devices": [], "features": {"experimental_mcp": "available"}, "identities": [], "platforms": [],)"
         R"( "platforms_complete": false, "user_id": ")" + user + R"("})";
}

// A sign-in's `beforeRetry` that returns at once.
inline QCoro::Task<> noRetry() { co_return; }

template <typename T>
bool finishes(const std::shared_ptr<Running<T>>& running) {
  return platform::testing::runUntil([&] { return running->done; });
}

// The error as an operation that failed with it holds it.
template <typename Error>
std::exception_ptr errorOf(Error error) {
  return std::make_exception_ptr(std::move(error));
}

class ScriptedEnrollment final : public AccountSessionEnrollmentAPI {
 public:
  using Answer = std::function<APISession(const DeviceIdentity& identity)>;

  QCoro::Task<AppleEnrollmentPreparation> appleChallenge(platform::CancellationToken token = {}) override {
    ++challenges;
    co_await platform::NextTurn{};
    token.throwIfCancelled();
    co_return AppleEnrollmentPreparation{EnrollmentChallenge{"nonce", "audience", 0, 300},
                                         QString("%1").arg(challenges, 64, 16, QChar('0'))};
  }
  QCoro::Task<APISession> completeAppleEnrollment(EnrollmentChallenge, platform::SecretText,
                                                  platform::SecretText, DeviceIdentity identity,
                                                  std::optional<EnrollmentReuseIntent>,
                                                  platform::CancellationToken = {}) override {
    ++enrollments;
    co_await platform::NextTurn{};
    co_return enrollAnswer ? enrollAnswer(identity) : session(identity.deviceID());
  }
  QCoro::Task<APISession> renew(DeviceIdentity identity, platform::CancellationToken = {}) override {
    ++renewals;
    if (holdRenewals) {
      struct Hold {
        ScriptedEnrollment* self;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { self->held_.push_back(handle); }
        void await_resume() const noexcept {}
      };
      const Hold hold{this};
      co_await hold;
    } else {
      co_await platform::NextTurn{};
    }
    co_return renewAnswer ? renewAnswer(identity) : session(identity.deviceID());
  }

  // Answers every held renewal, each on a later turn.
  void releaseRenewals() {
    for (auto handle : std::exchange(held_, {})) platform::EventLoop::current().post([handle] { handle.resume(); });
  }
  std::size_t heldRenewals() const { return held_.size(); }

  APISession session(const QString& deviceID, std::int64_t expiresIn = 3600, const QString& user = "user-apple-web") {
    return APISession{platform::SecretText("token-" + QByteArray::number(++issued)), expiresIn, user, deviceID};
  }

  Answer enrollAnswer;
  Answer renewAnswer;
  bool holdRenewals = false;
  int challenges = 0;
  int enrollments = 0;
  int renewals = 0;
  int issued = 0;

 private:
  std::vector<std::coroutine_handle<>> held_;
};

// An enrollment service that passes every call to the one it points at now, so that a test can
// take the service away from a running session.
class ForwardingEnrollment final : public AccountSessionEnrollmentAPI {
 public:
  explicit ForwardingEnrollment(std::shared_ptr<AccountSessionEnrollmentAPI> target) : target(std::move(target)) {}

  QCoro::Task<AppleEnrollmentPreparation> appleChallenge(platform::CancellationToken token = {}) override {
    return target->appleChallenge(token);
  }
  QCoro::Task<APISession> completeAppleEnrollment(EnrollmentChallenge challenge, platform::SecretText identityToken,
                                                  platform::SecretText authorizationCode, DeviceIdentity identity,
                                                  std::optional<EnrollmentReuseIntent> reuse,
                                                  platform::CancellationToken token = {}) override {
    return target->completeAppleEnrollment(challenge, identityToken, authorizationCode, identity, reuse, token);
  }
  QCoro::Task<APISession> renew(DeviceIdentity identity, platform::CancellationToken token = {}) override {
    return target->renew(identity, token);
  }

  std::shared_ptr<AccountSessionEnrollmentAPI> target;
};

}  // namespace pallimer::testing
