// What a test expects of a failure, as a value a table of cases can hold.
#pragma once

#include <exception>
#include <functional>

namespace pallimer::testing {

using Expectation = std::function<bool(const std::exception_ptr&)>;

// The error is an Error that matches.
template <typename Error>
Expectation thrown(std::function<bool(const Error&)> matches = [](const Error&) { return true; }) {
  return [matches](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Error& failure) {
      return matches(failure);
    } catch (...) {
      return false;
    }
  };
}

template <typename Error>
Expectation ofKind(typename Error::Kind kind) {
  return thrown<Error>([kind](const Error& failure) { return failure.kind() == kind; });
}

}  // namespace pallimer::testing
