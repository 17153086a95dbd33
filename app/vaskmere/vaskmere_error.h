// The engine wrapper's one error type, a plain value thrown as an exception: which call failed and
// what the connection said. The wrapper class names it Vaskmere::Error. Its text (what()) is fixed
// per case:
//   open     "vaskmere open failed (<code>): <message>"
//   close    "vaskmere close failed (<code>): <message>"
//   exec     "vaskmere exec failed: <message>"
//   prepare  "vaskmere prepare failed: <message>"
//   sync     the sync error's own text
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "app/vaskmere/vaskmere_sync_error.h"

namespace pallimer {

class VaskmereError : public std::exception {
 public:
  struct Open {
    std::int32_t code = 0;  // the SQLite result code
    std::string message;
    bool operator==(const Open&) const = default;
  };
  struct Close {
    std::int32_t code = 0;
    std::string message;
    bool operator==(const Close&) const = default;
  };
  struct Exec {
    std::string message;
    bool operator==(const Exec&) const = default;
  };
  struct Prepare {
    std::string message;
    bool operator==(const Prepare&) const = default;
  };
  using Case = std::variant<Open, Close, Exec, Prepare, VaskmereSyncError>;

  VaskmereError(Case value);
  // Implicit, so that one case converts where the error is expected.
  template <typename C>
    requires std::constructible_from<Case, C>
  VaskmereError(C value) : VaskmereError(Case(std::move(value))) {}

  const Case& value() const noexcept { return value_; }
  const char* what() const noexcept override { return text_.c_str(); }

  bool operator==(const VaskmereError& other) const { return value_ == other.value_; }

 private:
  Case value_;
  std::string text_;
};

}  // namespace pallimer
