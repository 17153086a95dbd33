// The text of any error as the store's messages show it: its own description.
#pragma once

#include <exception>
#include <string>

namespace pallimer {

inline std::string describeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace pallimer
