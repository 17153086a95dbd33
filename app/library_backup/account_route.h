// An account's sync route: the account, the sync service's identifier of its remote and the
// catalog generation reported with it. In records it is the JSON object
// {"account": <AccountKey>, "catalog_generation": <integer>, "route_id": <string>}, all three
// required; the generation is a signed 64-bit integer (a negative one decodes). Decoding checks
// only the kinds of the values; holders that need a usable route ask isValidID() themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/library_backup/account_key.h"
#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct AccountRoute {
  AccountKey account;
  std::string routeID;
  std::int64_t catalogGeneration = 0;

  // Account, route identifier and generation; texts compare under canonical equivalence. Routes
  // that differ only in generation are different routes, also as map keys.
  bool operator==(const AccountRoute& other) const;

  // 1 to 128 bytes, each an ASCII letter, digit, "_" or "-": the identifier becomes a path segment
  // of the remote's address. Every allowed character is one byte, so this is also the test per
  // character (a CR LF pair fails like any other byte outside the set).
  static bool isValidID(std::string_view routeID);

  // Keys in sorted order.
  void writeJSON(document::JSONWriter& writer) const;
  // Nothing when a key is missing or null or a value has the wrong kind.
  static std::optional<AccountRoute> fromJSON(const document::JSONValue& value);
};

}  // namespace pallimer

template <>
struct std::hash<pallimer::AccountRoute> {
  std::size_t operator()(const pallimer::AccountRoute& route) const noexcept;
};
