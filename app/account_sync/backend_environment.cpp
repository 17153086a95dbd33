/*
 * Compares, hashes and codes the service environment. Equality and hash must agree, because hashed
 * containers rely on equal values hashing alike, so a field added to one has to be considered in
 * the other. writeJSON and fromJSON use the same three keys and must change together.
 */
#include "app/account_sync/backend_environment.h"

#include <QHashFunctions>

#include "document/hash_combine.h"
#include "document/unicode_text.h"

namespace pallimer {

bool BackendEnvironment::operator==(const BackendEnvironment& other) const {
  return document::unicode::canonicallyEqual(id, other.id) && syncOrigin == other.syncOrigin &&
         allowsInsecureHTTPForIsolatedDev == other.allowsInsecureHTTPForIsolatedDev;
}

void BackendEnvironment::writeJSON(document::JSONWriter& writer) const {
  writer.beginObject()
      .key("allowsInsecureHTTPForIsolatedDev")
      .boolean(allowsInsecureHTTPForIsolatedDev)
      .key("id")
      .string(id)
      .key("syncOrigin")
      .string(syncOrigin.toString(QUrl::FullyEncoded).toStdString())
      .endObject();
}

std::optional<BackendEnvironment> BackendEnvironment::fromJSON(const document::JSONValue& value) {
  const auto* object = value.as<document::JSONObject>();
  if (object == nullptr) return std::nullopt;
  const auto* id = object->find("id");
  const auto* origin = object->find("syncOrigin");
  const auto* insecure = object->find("allowsInsecureHTTPForIsolatedDev");
  if (id == nullptr || origin == nullptr || insecure == nullptr) return std::nullopt;
  // A value of another kind, null included, gives no pointer here and ends in nothing, as a
  // missing key does.
  const auto* idText = id->as<std::string_view>();
  const auto* originText = origin->as<std::string_view>();
  const auto* insecureFlag = insecure->as<bool>();
  if (idText == nullptr || originText == nullptr || insecureFlag == nullptr) return std::nullopt;
  // Strict parsing refuses malformed text instead of repairing it, and an empty origin is invalid
  // as well, so both give nothing.
  QUrl url(QString::fromUtf8(originText->data(), qsizetype(originText->size())), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return BackendEnvironment{std::string(*idText), std::move(url), *insecureFlag};
}

}  // namespace pallimer

std::size_t std::hash<pallimer::BackendEnvironment>::operator()(
    const pallimer::BackendEnvironment& environment) const noexcept {
  // Hashes the id under the equivalence operator== uses: a composed and a decomposed é compare
  // equal, so they must hash alike.
  std::size_t seed = document::unicode::canonicalHash(environment.id);
  seed = document::hashCombine(seed, std::size_t(qHash(environment.syncOrigin)));
  return document::hashCombine(seed, std::hash<bool>()(environment.allowsInsecureHTTPForIsolatedDev));
}
