// The one process-wide provider of request headers that the engine asks before each HTTP request
// it sends to a remote (the account sync client's credentials). The wrapper class names these types
// Vaskmere::HTTPHeader, Vaskmere::HTTPHeaderRequest and so on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace pallimer {

struct VaskmereHTTPHeader {
  std::string name;
  std::string value;
  bool operator==(const VaskmereHTTPHeader&) const = default;
};

struct VaskmereHTTPHeaderRequest {
  std::string method;  // "GET", "POST" or "PUT"
  std::string url;     // scheme, "://", host, the port unless the scheme's default, the full path
  bool operator==(const VaskmereHTTPHeaderRequest&) const = default;
};

// May throw (the request then fails) and may be called from several threads at once.
using VaskmereHTTPHeaderProvider = std::function<std::vector<VaskmereHTTPHeader>(const VaskmereHTTPHeaderRequest&)>;

// The engine refused the registration: a provider is registered already, or the process has sent
// an HTTP request already. Text: "VaskMere HTTP header-provider registration failed (SQLite <code>)".
class VaskmereHTTPHeaderProviderRegistrationError : public std::exception {
 public:
  explicit VaskmereHTTPHeaderProviderRegistrationError(std::int32_t code);
  std::int32_t code() const noexcept { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }
  bool operator==(const VaskmereHTTPHeaderProviderRegistrationError& other) const { return code_ == other.code_; }

 private:
  std::int32_t code_;
  std::string text_;
};

// Registers the provider with the engine for the life of the process; throws the error above.
void registerVaskmereHTTPHeaderProvider(VaskmereHTTPHeaderProvider provider);

}  // namespace pallimer
