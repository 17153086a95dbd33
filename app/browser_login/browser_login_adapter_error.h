// A failed browser login as the application sees it, each case with its one fixed message. The
// adapter raises it and maps the browser login's own errors into it; the presenter raises it for
// every failed presentation.
#pragma once

#include <exception>
#include <ostream>

#include <QString>

#include "app/account_client/browser_login_error.h"

namespace pallimer {

class BrowserLoginAdapterError : public std::exception {
 public:
  enum class Kind {
    loginInProgress,
    cancelled,
    expired,
    invalidCallback,
    tokenExchangeFailed,
    serviceUnavailable,
    authorizationFailed,
    browserUnavailable,
    presentationUnavailable,
  };

  explicit BrowserLoginAdapterError(Kind kind) : kind_(kind) {}

  // The adapter's reading of any failure: its own errors unchanged, the browser login's by their
  // meaning, anything else browserUnavailable.
  static BrowserLoginAdapterError map(std::exception_ptr error);
  static BrowserLoginAdapterError map(const BrowserLoginError& error);

  Kind kind() const noexcept { return kind_; }
  QString errorDescription() const;
  const char* what() const noexcept override;

  friend bool operator==(const BrowserLoginAdapterError&, const BrowserLoginAdapterError&) = default;

 private:
  Kind kind_;
};

// For test failures.
void PrintTo(const BrowserLoginAdapterError& error, std::ostream* out);

}  // namespace pallimer
