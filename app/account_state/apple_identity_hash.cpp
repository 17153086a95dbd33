/*
 * Reduces an identity token to a digest that stays the same across tokens of one user, since of
 * the claims only issuer and subject enter it. The token is measured, decoded, parsed and checked
 * in turn, and the first step that fails yields nothing.
 */
#include "app/account_state/apple_identity_hash.h"

#include "app/account_state/account_text_rules.h"
#include "app/account_state/credential_item_names.h"
#include "app/browser_login/apple_identity_token.h"
#include "document/json_reader.h"

namespace pallimer {
namespace {

constexpr qsizetype kMaximumTokenBytes = 65536;
constexpr const char* kHashLabel = "bosun-glyphset-v2";

// A missing member and one that is not a string both give nothing. The view owns no text, so the
// parsed document and the payload must outlive it.
std::optional<std::string_view> textMember(const document::JSONObject& object, std::string_view key) {
  const document::JSONValue* value = object.find(key);
  const auto* text = value ? value->as<std::string_view>() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

std::optional<QString> appleIdentityHash(const platform::SecretText& identityToken, const QString& appNamespace,
                                         const std::string& backendEnvironmentID) {
  if (identityToken.reveal().size() > kMaximumTokenBytes) return std::nullopt;
  const auto payload = appleIdentityTokenPayload(identityToken.reveal());
  if (!payload) return std::nullopt;
  const auto document = document::readJSON(std::string_view(payload->constData(), std::size_t(payload->size())));
  const auto* claims = document ? document->root.as<document::JSONObject>() : nullptr;
  if (claims == nullptr) return std::nullopt;
  const auto issuer = textMember(*claims, "iss");
  const auto subject = textMember(*claims, "sub");
  if (!issuer || *issuer != kAppleSignInIssuer) return std::nullopt;
  if (!subject || subject->empty() || account_text::hasControlCharacter(*subject)) return std::nullopt;
  const std::string space = appNamespace.toStdString();
  QByteArray input(kHashLabel);
  for (const std::string_view part : {std::string_view(space), std::string_view(backendEnvironmentID), *issuer, *subject}) {
    // The NUL before each part keeps the boundaries distinct: "ab", "c" and "a", "bc" hash
    // differently. Changing the label or the order changes every digest, and identities stored
    // under the old ones would no longer match.
    input.append('\0').append(QByteArrayView(part.data(), qsizetype(part.size())));
  }
  return credentialDigest(input);
}

}  // namespace pallimer
