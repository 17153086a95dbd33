/*
 * Looks up a member, checks that it is a string and parses it; a failure at each step ends in the
 * same invalidValue.
 */
#include "document/json_uuid.h"

namespace document {

Expected<Uuid, SemanticDocumentError> uuidMember(const JSONObject& object, std::string_view key, std::string_view label) {
  const JSONValue* value = object.find(key);
  const std::string_view* text = value ? value->as<std::string_view>() : nullptr;
  const std::optional<Uuid> uuid = text ? Uuid::parse(*text) : std::nullopt;
  if (!uuid) return Unexpected(SemanticDocumentError::invalidValue(std::string(label)));
  return *uuid;
}

}  // namespace document
