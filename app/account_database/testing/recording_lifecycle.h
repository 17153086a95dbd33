// An AccountDatabaseLifecycle that records each call in order and answers as the test sets it: the
// checkpoint's hash and a failure for the next call of an operation. Given a real lifecycle (the
// note store), it passes each call that is not failed on to it and answers with its result.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/account_database/values/account_database_lifecycle.h"

namespace pallimer::testing {

class RecordingLifecycle final : public AccountDatabaseLifecycle {
 public:
  QCoro::Task<std::optional<std::string>> checkpoint(std::string message) override {
    calls.push_back("checkpoint " + message);
    failIfScripted("checkpoint");
    if (forwardTo) {
      const std::optional<std::string> hash = co_await forwardTo->checkpoint(message);
      co_return hash;
    }
    co_return checkpointHash;
  }
  QCoro::Task<void> drain(bool preservingPresentation) override {
    calls.push_back(preservingPresentation ? "drain preserving" : "drain");
    failIfScripted("drain");
    if (forwardTo) co_await forwardTo->drain(preservingPresentation);
  }
  QCoro::Task<void> reopen(QUrl databaseURL) override {
    calls.push_back("reopen " + databaseURL.toLocalFile().toStdString());
    failIfScripted("reopen");
    if (forwardTo) co_await forwardTo->reopen(databaseURL);
  }

  void failNext(const std::string& operation, std::exception_ptr failure) { failures[operation] = failure; }

  std::vector<std::string> calls;
  AccountDatabaseLifecycle* forwardTo = nullptr;
  std::optional<std::string> checkpointHash = std::string("abcd1234");

 private:
  void failIfScripted(const std::string& operation) {
    const auto found = failures.find(operation);
    if (found == failures.end()) return;
    const std::exception_ptr failure = found->second;
    failures.erase(found);
    std::rethrow_exception(failure);
  }

  std::map<std::string, std::exception_ptr> failures;
};

}  // namespace pallimer::testing
