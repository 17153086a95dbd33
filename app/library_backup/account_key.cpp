#include "app/library_backup/account_key.h"

namespace pallimer {

void AccountKey::writeJSON(document::JSONWriter& writer) const {
  writer.beginObject()
      .key("backend_environment_id")
      .string(backendEnvironmentID)
      .key("user_id")
      .string(userID)
      .endObject();
}

std::optional<AccountKey> AccountKey::fromJSON(const document::JSONValue& value) {
  const auto* object = value.as<document::JSONObject>();
  if (object == nullptr) return std::nullopt;
  const auto* environment = object->find("backend_environment_id");
  const auto* user = object->find("user_id");
  if (environment == nullptr || user == nullptr) return std::nullopt;
  const auto* environmentText = environment->as<std::string_view>();
  const auto* userText = user->as<std::string_view>();
  if (environmentText == nullptr || userText == nullptr) return std::nullopt;
  return AccountKey{std::string(*environmentText), std::string(*userText)};
}

}  // namespace pallimer
