// One account in one service environment. In records it is the JSON object
// {"backend_environment_id": ..., "user_id": ...}, both keys required and strings. Decoding checks
// only the kinds of the values; holders that need a usable key ask isValid().
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct AccountKey {
  std::string backendEnvironmentID;
  std::string userID;

  // Both texts non-empty, at most 512 bytes of UTF-8, and free of control and format characters
  // (general categories Cc and Cf).
  bool isValid() const;
  // Texts compare under canonical equivalence: spellings that differ only in normalisation form
  // name one account.
  bool operator==(const AccountKey& other) const;

  void writeJSON(document::JSONWriter& writer) const;
  // Nothing when the value is not an object with both keys as strings.
  static std::optional<AccountKey> fromJSON(const document::JSONValue& value);
};

}  // namespace pallimer

template <>
struct std::hash<pallimer::AccountKey> {
  std::size_t operator()(const pallimer::AccountKey& key) const noexcept;
};
