// The failures of the account's sync provisioning service as library recovery reads them: only
// the HTTP status of a refused request matters to its messages. No user texts.
#pragma once

#include <exception>

namespace pallimer {

class HttpAccountSyncProvisioningFailure : public std::exception {
 public:
  enum class Kind { http, invalidConfiguration, invalidAccount, invalidResponse };

  HttpAccountSyncProvisioningFailure(Kind kind) : kind_(kind) {}  // implicit: each case but http
  static HttpAccountSyncProvisioningFailure http(int status) { return HttpAccountSyncProvisioningFailure(status); }

  Kind kind() const noexcept { return kind_; }
  // The status of a refused request; meaningful only for http.
  int httpStatus() const noexcept { return httpStatus_; }
  const char* what() const noexcept override;

 private:
  explicit HttpAccountSyncProvisioningFailure(int status) : kind_(Kind::http), httpStatus_(status) {}

  Kind kind_;
  int httpStatus_ = 0;
};

}  // namespace pallimer
