/*
 * Checks, compares, hashes and converts to and from JSON the pair of texts that identifies an
 * account. Equality and hashing both work on canonical equivalence, so they have to change
 * together. Reading and writing JSON do not validate, so a decoded key may still fail isValid().
 */
#include "app/library_backup/account_key.h"

#include "document/hash_combine.h"
#include "document/unicode_text.h"
#include "document/utf8.h"

namespace pallimer {
namespace {

// Applies to the bytes as stored: 256 precomposed "é" take 512 and pass, while the same text
// decomposed takes 768 and fails.
constexpr std::size_t kMaximumKeyTextBytes = 512;

bool isUsableKeyText(const std::string& text) {
  // Length and encoding are settled first, so the scalar walk sees only well-formed text of
  // bounded size.
  if (text.empty() || text.size() > kMaximumKeyTextBytes || !document::utf8::isValid(text)) return false;
  return document::unicode::allScalars(text, [](char32_t scalar) { return !document::unicode::isControlOrFormat(scalar); });
}

}  // namespace

bool AccountKey::isValid() const { return isUsableKeyText(backendEnvironmentID) && isUsableKeyText(userID); }

bool AccountKey::operator==(const AccountKey& other) const {
  return document::unicode::canonicallyEqual(backendEnvironmentID, other.backendEnvironmentID) &&
         document::unicode::canonicallyEqual(userID, other.userID);
}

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
  // Copies both views into strings, so the key does not depend on the JSON value's lifetime.
  return AccountKey{std::string(*environmentText), std::string(*userText)};
}

}  // namespace pallimer

// Keys that compare equal must hash equal, so a plain byte hash would break lookups between "é" as
// one scalar and as "e" plus a combining accent.
std::size_t std::hash<pallimer::AccountKey>::operator()(const pallimer::AccountKey& key) const noexcept {
  return document::hashCombine(document::unicode::canonicalHash(key.backendEnvironmentID),
                               document::unicode::canonicalHash(key.userID));
}
