/*
 * Codes a reservation to and from its JSON object. Both directions use the same four keys and the
 * records' epoch for the date, so they must change together. Reading checks presence and kind
 * only: an expired date or an empty id still gives a reservation, and judging those is left to the
 * caller.
 */
#include "app/account_sync/bootstrap_reservation.h"

#include "app/library_backup/json_integer.h"
#include "app/account_sync/json_number.h"

namespace pallimer {

void BootstrapReservation::writeJSON(document::JSONWriter& writer) const {
  // The secret is written in plain text, so the writer's output must be kept as carefully as the
  // secret itself.
  writer.beginObject()
      .key("catalog_generation")
      .integer(catalogGeneration)
      .key("expires_at")
      .number(secondsSinceRecordEpoch(expiresAt))
      .key("id")
      .string(id)
      .key("secret")
      .string(std::string_view(secret.reveal().constData(), std::size_t(secret.reveal().size())))
      .endObject();
}

std::optional<BootstrapReservation> BootstrapReservation::fromJSON(const document::JSONValue& value) {
  const auto* object = value.as<document::JSONObject>();
  if (object == nullptr) return std::nullopt;
  const auto* id = object->find("id");
  const auto* secret = object->find("secret");
  const auto* expiresAt = object->find("expires_at");
  const auto* generation = object->find("catalog_generation");
  if (id == nullptr || secret == nullptr || expiresAt == nullptr || generation == nullptr) return std::nullopt;
  const auto* idText = id->as<std::string_view>();
  const auto* secretText = secret->as<std::string_view>();
  const auto seconds = finiteNumber(*expiresAt);
  const auto generationValue = signedInteger(*generation);
  if (idText == nullptr || secretText == nullptr || !seconds || !generationValue) return std::nullopt;
  // The id and the secret's bytes are copied, so the reservation does not depend on the JSON
  // value's lifetime.
  return BootstrapReservation{std::string(*idText),
                              platform::SecretText(QByteArray(secretText->data(), qsizetype(secretText->size()))),
                              fromSecondsSinceRecordEpoch(*seconds), *generationValue};
}

}  // namespace pallimer
