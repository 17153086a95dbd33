// MCP access tokens as the account API lists and issues them ("v1/account/mcp-tokens"):
//
//   metadata  {"id": text, "client_name": text, "issued_at": text, "expires_at": text,
//              "revoked_at": text | null | missing}
//   receipt   the metadata's members and "token": text, in one flat object
//
// The times are carried as the service wrote them. An issued token is mcpTokenPrefix followed by
// 43 characters of the URL-safe base64 alphabet without "=": 49 ASCII characters in all. A
// receipt whose token has any other form does not decode. A receipt prints as
// "MCPTokenReceipt(redacted)" everywhere, whatever it holds.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include <QByteArrayView>
#include <QDebug>
#include <QString>

#include "document/json_value.h"
#include "platform/http/secret_text.h"

namespace pallimer {

inline constexpr std::string_view mcpTokenPrefix = "plmcp_";

struct MCPTokenMetadata {
    QString id;
    QString clientName;
    QString issuedAt;
    QString expiresAt;
    std::optional<QString> revokedAt;

    // Nothing when a required member is missing or any member has the wrong JSON type.
    static std::optional<MCPTokenMetadata> fromJSON(const document::JSONObject &object);
    friend bool operator==(const MCPTokenMetadata &, const MCPTokenMetadata &) = default;
};

struct MCPTokenReceipt {
    static constexpr const char *description = "MCPTokenReceipt(redacted)";

    MCPTokenMetadata metadata;
    platform::SecretText token;

    // Nothing for a body that is no such object, or whose token fails the form test.
    static std::optional<MCPTokenReceipt> decode(QByteArrayView body);
};

// The prefix, then 43 bytes of [A-Za-z0-9_-].
bool hasMCPTokenForm(std::string_view token);

QDebug operator<<(QDebug debug, const MCPTokenReceipt &receipt);
std::ostream &operator<<(std::ostream &out, const MCPTokenReceipt &receipt);

} // namespace pallimer
