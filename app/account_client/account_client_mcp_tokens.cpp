// The account client's MCP token calls; request conventions and response checks are the
// account client's own.
#include <algorithm>

#include "app/account_client/account_client.h"
#include "app/account_client/account_client_error.h"
#include "app/account_client/json_fields.h"
#include "document/json_writer.h"
#include "document/unicode_text.h"
#include "document/uuid.h"

namespace pallimer {
namespace {

// Listing and creating use this path as it stands; revoking appends the token's id.
constexpr std::string_view kTokensPath = "v1/account/mcp-tokens";
constexpr qsizetype kMaximumClientNameScalars = 80;
constexpr std::int64_t kMinimumDays = 1;
constexpr std::int64_t kMaximumDays = 90;

// Covers the ASCII controls alone; U+0080 to U+009F pass.
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// Trimming serves just to detect a blank name. The other checks run on the untrimmed text, so a
// name ending in a tab is refused even though its trimmed form would pass.
bool isAcceptableClientName(const QString &name) {
    const std::string utf8 = name.toStdString();
    if (document::unicode::trimScalars(utf8, document::unicode::isWhiteSpace).empty()) return false;
    // Counting scalars instead of UTF-16 units lets 80 emoji pass, although such a QString can
    // have a size of 160.
    const QList<uint> scalars = name.toUcs4();
    return scalars.size() <= kMaximumClientNameScalars &&
           std::none_of(scalars.begin(), scalars.end(), [](uint c) { return isControl(c); });
}

// The list answer: {"tokens": [metadata]}, other members ignored.
std::optional<std::vector<MCPTokenMetadata>> tokensFrom(const document::JSONObject &object) {
    const document::JSONValue *tokens = object.find("tokens");
    // A missing member and one that is not an array end the same way, as nothing.
    const auto *array = tokens ? tokens->as<document::JSONArray>() : nullptr;
    if (array == nullptr) return std::nullopt;
    std::vector<MCPTokenMetadata> result;
    for (const document::JSONValue &element : *array) {
        const auto *entry = element.as<document::JSONObject>();
        auto metadata = entry ? MCPTokenMetadata::fromJSON(*entry) : std::nullopt;
        // One unreadable entry fails the whole list, so a caller is not shown a shortened list as
        // if it were complete. An empty array is a valid answer and gives an empty vector.
        if (!metadata) return std::nullopt;
        result.push_back(std::move(*metadata));
    }
    return result;
}

} // namespace

QCoro::Task<std::vector<MCPTokenMetadata>> AccountClient::mcpTokens(platform::SecretText token,
                                                                    platform::CancellationToken cancel) {
    platform::HttpRequest outgoing = request({"GET", kTokensPath, requestTimeout, true}, token);
    const platform::HttpResponse response = co_await send(std::move(outgoing), cancel);
    if (response.status != 200) throw AccountClientError::forStatus(response.status);
    // The view borrows the response's bytes, which stay alive in this coroutine until decoding is
    // done.
    auto tokens = json::decodeObjectBody(std::string_view(response.body.data(), std::size_t(response.body.size())),
                                         tokensFrom);
    if (!tokens) throw AccountClientError::invalidResponse();
    co_return std::move(*tokens);
}

QCoro::Task<MCPTokenReceipt> AccountClient::createMCPToken(platform::SecretText token, QString clientName,
                                                           std::int64_t expiresInDays,
                                                           platform::CancellationToken cancel) {
    // Both limits are inclusive: 1 and 90 pass, 0 and 91 are refused. The caller sees the same
    // error as for a malformed answer, so the kind alone does not tell whether anything was sent.
    if (!isAcceptableClientName(clientName) || expiresInDays < kMinimumDays || expiresInDays > kMaximumDays) {
        throw AccountClientError::invalidResponse();
    }
    platform::HttpRequest post = request({"POST", kTokensPath, requestTimeout, true}, token);
    post.setHeader("Content-Type", "application/json");
    post.body = QByteArray::fromStdString(document::JSONWriter()
                                              .beginObject()
                                              .key("client_name").string(clientName.toStdString())
                                              .key("expires_in_days").integer(expiresInDays)
                                              .endObject()
                                              .text());
    const platform::HttpResponse response = co_await send(std::move(post), cancel);
    // Creation succeeds with 201 alone; a 200 ends as httpStatus(200) and its body is not decoded.
    if (response.status != 201) throw AccountClientError::forStatus(response.status);
    auto receipt = MCPTokenReceipt::decode(response.body);
    // By now the service has answered 201, so a token may exist although the caller gets no
    // receipt; calling again could create a second one.
    if (!receipt) throw AccountClientError::invalidResponse();
    co_return std::move(*receipt);
}

QCoro::Task<> AccountClient::revokeMCPToken(platform::SecretText token, QString id,
                                            platform::CancellationToken cancel) {
    const std::string idText = id.toStdString();
    // The id becomes part of the URL path. Holding it to UUID text means it has no slash, query or
    // fragment mark, so it adds exactly one path segment.
    if (idText.size() != document::Uuid::kTextLength || !document::Uuid::parse(idText)) {
        throw AccountClientError::invalidResponse();
    }
    // Kept in a named string because the Call holds just a view of it while request builds the
    // URL.
    const std::string path = std::string(kTokensPath) + '/' + idText;
    platform::HttpRequest outgoing = request({"DELETE", path, requestTimeout, true}, token);
    const platform::HttpResponse response = co_await send(std::move(outgoing), cancel);
    if (response.status != 204) throw AccountClientError::forStatus(response.status);
}

} // namespace pallimer
