// The provisioning client's one error, each case with its fixed message. The client class names it
// HTTPAccountSyncProvisioning::Failure. http carries the refused answer's status unchanged: the
// account session renews after http(401), the sync controller and the library recovery read the
// status of the others.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

namespace pallimer {

class HTTPAccountSyncProvisioningFailure : public std::exception {
 public:
  enum class Kind {
    http,  // carries the status
    invalidConfiguration,
    invalidAccount,
    invalidResponse,
  };

  static HTTPAccountSyncProvisioningFailure http(std::int64_t status) { return {Kind::http, status}; }
  static HTTPAccountSyncProvisioningFailure invalidConfiguration() { return {Kind::invalidConfiguration}; }
  static HTTPAccountSyncProvisioningFailure invalidAccount() { return {Kind::invalidAccount}; }
  static HTTPAccountSyncProvisioningFailure invalidResponse() { return {Kind::invalidResponse}; }

  Kind kind() const noexcept { return kind_; }
  // The HTTP status, for http; 0 otherwise.
  std::int64_t status() const noexcept { return status_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case and, for http, the same status.
  friend bool operator==(const HTTPAccountSyncProvisioningFailure& a, const HTTPAccountSyncProvisioningFailure& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  HTTPAccountSyncProvisioningFailure(Kind kind, std::int64_t status = 0);

  Kind kind_;
  std::int64_t status_;
  std::string description_;
};

// For test failures.
void PrintTo(const HTTPAccountSyncProvisioningFailure& failure, std::ostream* out);

}  // namespace pallimer
