// An account's sync route: the account, the sync service's identifier of its remote and the
// catalog generation reported with it. In records it is the JSON object
// {"account": <AccountKey>, "catalog_generation": <integer>, "route_id": <string>}, all three
// required; the generation is a signed 64-bit integer (a negative one decodes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/library_backup/account_key.h"
#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct AccountRoute {
  AccountKey account;
  std::string routeID;
  std::int64_t catalogGeneration = 0;

  bool operator==(const AccountRoute&) const = default;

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
