// The sync service's answer about an account's remote. Coded as {"catalogGeneration", "phase",
// "reservation"?, "route"?}: the generation key is camel case here, unlike the
// "catalog_generation" of a route or reservation. An absent route or reservation is left out of
// the output; on input a missing key and null both mean absent. Nothing relates the fields to one
// another here: the provisioning client's conversion is what guarantees their agreement.
#pragma once

#include <cstdint>
#include <optional>

#include "app/account_sync/bootstrap_reservation.h"
#include "app/account_sync/remote_phase.h"
#include "app/library_backup/account_route.h"
#include "document/json_value.h"
#include "document/json_writer.h"

namespace pallimer {

struct RemoteStatus {
  RemotePhase phase = RemotePhase::uninitialized;
  std::optional<AccountRoute> route;
  std::optional<BootstrapReservation> reservation;
  std::int64_t catalogGeneration = 0;

  void writeJSON(document::JSONWriter& writer) const;
  // Nothing when a required key is missing or null, a value has the wrong kind, a present route or
  // reservation does not decode, or the phase is not exactly one of the three texts.
  static std::optional<RemoteStatus> fromJSON(const document::JSONValue& value);
};

}  // namespace pallimer
