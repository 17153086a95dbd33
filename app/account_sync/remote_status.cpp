/*
 * Converts a remote status to and from JSON. Decoding is all or nothing: the required members are
 * checked before the optional ones, and the first member that does not decode discards the whole
 * status.
 */
#include "app/account_sync/remote_status.h"

#include "app/library_backup/json_integer.h"

namespace pallimer {
namespace {

// A member that may be absent: null counts as missing.
const document::JSONValue* presentMember(const document::JSONObject& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr || value->as<document::JSONNull>() != nullptr) return nullptr;
  return value;
}

}  // namespace

void RemoteStatus::writeJSON(document::JSONWriter& writer) const {
  writer.beginObject().key("catalogGeneration").integer(catalogGeneration).key("phase").string(remotePhaseText(phase));
  if (reservation) {
    writer.key("reservation");
    reservation->writeJSON(writer);
  }
  if (route) {
    writer.key("route");
    route->writeJSON(writer);
  }
  writer.endObject();
}

std::optional<RemoteStatus> RemoteStatus::fromJSON(const document::JSONValue& value) {
  const auto* object = value.as<document::JSONObject>();
  if (object == nullptr) return std::nullopt;
  const auto* phase = object->find("phase");
  const auto* generation = object->find("catalogGeneration");
  // An explicit null gets past this check but is refused below, where the phase must be text and
  // the generation an integer.
  if (phase == nullptr || generation == nullptr) return std::nullopt;
  const auto* phaseText = phase->as<std::string_view>();
  const auto phaseValue = phaseText ? remotePhaseFromText(*phaseText) : std::nullopt;
  const auto generationValue = signedInteger(*generation);
  if (!phaseValue || !generationValue) return std::nullopt;
  RemoteStatus status{*phaseValue, std::nullopt, std::nullopt, *generationValue};
  if (const auto* route = presentMember(*object, "route")) {
    status.route = AccountRoute::fromJSON(*route);
    // Without this check a malformed route would look the same as an absent one, because both
    // leave the field empty. The reservation below needs it for the same reason.
    if (!status.route) return std::nullopt;
  }
  if (const auto* reservation = presentMember(*object, "reservation")) {
    status.reservation = BootstrapReservation::fromJSON(*reservation);
    if (!status.reservation) return std::nullopt;
  }
  return status;
}

}  // namespace pallimer
