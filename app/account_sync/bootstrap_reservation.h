// A grant from the sync service to publish an account's first database. The secret proves that
// this device holds the reservation: it goes back to the service when the bootstrap completes and
// to the sync transport with the route, and is never stored (the registry keeps only the id and
// the generation). Coded as {"catalog_generation", "expires_at", "id", "secret"}; no record or
// message of the system carries that form. The date is written as seconds since the records'
// epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/library_backup/library_date.h"
#include "document/json_value.h"
#include "document/json_writer.h"
#include "platform/http/secret_text.h"

namespace pallimer {

struct BootstrapReservation {
  std::string id;
  platform::SecretText secret;
  LibraryDate expiresAt;
  std::int64_t catalogGeneration = 0;

  void writeJSON(document::JSONWriter& writer) const;
  // Nothing when a key is missing or null or a value has the wrong kind.
  static std::optional<BootstrapReservation> fromJSON(const document::JSONValue& value);
};

}  // namespace pallimer
