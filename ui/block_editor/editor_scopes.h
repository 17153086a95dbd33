// Small helpers shared by the editor's view and coordinator.
#pragma once

#include <QString>
#include <string>

namespace pallimer {

// Sets a flag for the length of a scope and puts back what it was, so nested scopes leave it as found.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { flag_ = previous_; }

 private:
  bool& flag_;
  bool previous_;
};

// A QString's UTF-16 units, as the edit model counts them.
inline std::u16string toU16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace pallimer
