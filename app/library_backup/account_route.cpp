/*
 * Compares, hashes, checks and encodes the route under which an account syncs. Equality and the
 * hash rest on the same view of the route identifier, so routes work as keys of a hash map.
 * Neither writeJSON() nor fromJSON() calls isValidID(); a route can exist with an identifier that
 * would fail it.
 */
#include "app/library_backup/account_route.h"

#include "app/library_backup/json_integer.h"
#include "document/hash_combine.h"
#include "document/unicode_text.h"

namespace pallimer {
namespace {

constexpr std::size_t kMaximumRouteIDBytes = 128;

// Written as ranges, the test does not depend on the locale, and a char with a negative value
// simply falls outside them.
bool isRouteIDByte(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' ||
         byte == '-';
}

}  // namespace

bool AccountRoute::operator==(const AccountRoute& other) const {
  return account == other.account && document::unicode::canonicallyEqual(routeID, other.routeID) &&
         catalogGeneration == other.catalogGeneration;
}

bool AccountRoute::isValidID(std::string_view routeID) {
  // 128 bytes pass and 129 fail before the loop starts.
  if (routeID.empty() || routeID.size() > kMaximumRouteIDBytes) return false;
  for (const char byte : routeID) {
    if (!isRouteIDByte(byte)) return false;
  }
  return true;
}

void AccountRoute::writeJSON(document::JSONWriter& writer) const {
  writer.beginObject().key("account");
  account.writeJSON(writer);
  writer.key("catalog_generation").integer(catalogGeneration).key("route_id").string(routeID).endObject();
}

std::optional<AccountRoute> AccountRoute::fromJSON(const document::JSONValue& value) {
  const auto* object = value.as<document::JSONObject>();
  if (object == nullptr) return std::nullopt;
  const auto* account = object->find("account");
  const auto* routeID = object->find("route_id");
  const auto* generation = object->find("catalog_generation");
  if (account == nullptr || routeID == nullptr || generation == nullptr) return std::nullopt;
  auto key = AccountKey::fromJSON(*account);
  const auto* routeText = routeID->as<std::string_view>();
  // The generation must be plain digits with an optional minus: 1.5 or 1e3 gives nothing here, and
  // with it the whole route.
  const auto generationValue = signedInteger(*generation);
  if (!key || routeText == nullptr || !generationValue) return std::nullopt;
  return AccountRoute{std::move(*key), std::string(*routeText), *generationValue};
}

}  // namespace pallimer

std::size_t std::hash<pallimer::AccountRoute>::operator()(const pallimer::AccountRoute& route) const noexcept {
  std::size_t seed = std::hash<pallimer::AccountKey>()(route.account);
  // This has to be the canonical hash: one over the raw bytes could differ for two spellings that
  // operator== calls equal.
  seed = document::hashCombine(seed, document::unicode::canonicalHash(route.routeID));
  return document::hashCombine(seed, std::hash<std::int64_t>()(route.catalogGeneration));
}
