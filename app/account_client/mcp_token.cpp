/*
 * Turns the account API's JSON into token metadata and receipts, and keeps an issued token out of
 * printed output. A receipt body passes through decodeObjectBody to receiptFrom, which reads the
 * metadata and the token from the same flat object and gives a receipt when both are good. Both
 * stream operators print the fixed description and ignore the receipt they are given.
 */
#include "app/account_client/mcp_token.h"

#include <algorithm>

#include "app/account_client/json_fields.h"
#include "app/account_client/wire_text.h"

namespace pallimer {
namespace {

// The six characters of the prefix plus 43 more; change it together with mcpTokenPrefix.
constexpr std::size_t kTokenBytes = 49;

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::optional<MCPTokenReceipt> receiptFrom(const document::JSONObject &object) {
    auto metadata = MCPTokenMetadata::fromJSON(object);
    const auto token = json::text(object, "token");
    // The form is tested before the token is copied into a SecretText, so a receipt made here
    // holds a token of the right shape.
    if (!metadata || !token || !hasMCPTokenForm(*token)) return std::nullopt;
    return MCPTokenReceipt{std::move(*metadata),
                           platform::SecretText(QByteArray(token->data(), qsizetype(token->size())))};
}

} // namespace

std::optional<MCPTokenMetadata> MCPTokenMetadata::fromJSON(const document::JSONObject &object) {
    const auto id = json::text(object, "id");
    const auto clientName = json::text(object, "client_name");
    const auto issuedAt = json::text(object, "issued_at");
    const auto expiresAt = json::text(object, "expires_at");
    if (!id || !clientName || !issuedAt || !expiresAt) return std::nullopt;
    MCPTokenMetadata metadata{qText(*id), qText(*clientName), qText(*issuedAt), qText(*expiresAt), std::nullopt};
    const document::JSONValue *revokedAt = object.find("revoked_at");
    // Missing and null both mean not revoked. Text sets the revocation time, while a number, for
    // example, fails the whole metadata.
    if (revokedAt != nullptr && revokedAt->as<document::JSONNull>() == nullptr) {
        const auto *text = revokedAt->as<std::string_view>();
        if (text == nullptr) return std::nullopt;
        metadata.revokedAt = qText(*text);
    }
    return metadata;
}

bool hasMCPTokenForm(std::string_view token) {
    // The prefix test also guarantees that substr below starts within the text.
    if (!token.starts_with(mcpTokenPrefix) || token.size() != kTokenBytes) return false;
    const std::string_view rest = token.substr(mcpTokenPrefix.size());
    return std::all_of(rest.begin(), rest.end(), isTokenCharacter);
}

std::optional<MCPTokenReceipt> MCPTokenReceipt::decode(QByteArrayView body) {
    return json::decodeObjectBody(std::string_view(body.data(), std::size_t(body.size())), receiptFrom);
}

QDebug operator<<(QDebug debug, const MCPTokenReceipt &) {
    // The saver restores the caller's stream settings, which noquote would otherwise leave
    // changed.
    QDebugStateSaver saver(debug);
    debug.noquote() << MCPTokenReceipt::description;
    return debug;
}

std::ostream &operator<<(std::ostream &out, const MCPTokenReceipt &) { return out << MCPTokenReceipt::description; }

} // namespace pallimer
