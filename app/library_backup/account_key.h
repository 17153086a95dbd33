// One account in one service environment. In records it is the JSON object
// {"backend_environment_id": ..., "user_id": ...}, both keys required and strings.
#pragma once

#include <optional>
#include <string>

#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct AccountKey {
  std::string backendEnvironmentID;
  std::string userID;

  // Both fields name something.
  bool isValid() const { return !backendEnvironmentID.empty() && !userID.empty(); }
  bool operator==(const AccountKey&) const = default;

  void writeJSON(document::JSONWriter& writer) const;
  // Nothing when the value is not an object with both keys as strings.
  static std::optional<AccountKey> fromJSON(const document::JSONValue& value);
};

}  // namespace pallimer
