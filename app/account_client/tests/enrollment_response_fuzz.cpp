// Answers of the enrollment service and the account API come from the network: whatever the
// bytes, reading them gives a value or nothing, never a crash. A session that reads writes back to
// a record that reads as itself, a conflict maps only to the conflict refusals, a profile claims
// complete platforms only with a device, and a receipt's token always has the token form.
#include <cstdint>
#include <cstdlib>

#include "app/account_client/account_profile.h"
#include "app/account_client/enrollment_wire_types.h"
#include "app/account_client/mcp_token.h"
#include "app/account_client/server_error_mapping.h"
#include "document/json_reader.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkSession(QByteArrayView body) {
    const auto session = pallimer::APISession::decode(body);
    if (!session) return;
    document::JSONWriter writer;
    session->writeJSON(writer);
    const auto again = document::readJSON(writer.text());
    require(again.hasValue());
    require(pallimer::APISession::fromJSON(again->root) == *session);
}

void checkRefusal(QByteArrayView body) {
    using Kind = pallimer::EnrollmentServerError::Kind;
    const auto detail = pallimer::readServerErrorDetail(body);
    const auto conflict = pallimer::mapServerError(409, detail);
    require(conflict.kind() == Kind::deviceBoundToOtherUser || conflict.kind() == Kind::deviceReuseRejected ||
            conflict.kind() == Kind::deletionInProgress || conflict == pallimer::EnrollmentServerError::httpStatus(409));
    require(pallimer::mapServerError(503, detail) == pallimer::EnrollmentServerError::unavailable(503));
    pallimer::mapServerError(401, detail).errorDescription();
}

void checkAccountAnswers(QByteArrayView body) {
    if (const auto profile = pallimer::AccountProfile::decode(body)) {
        require(!profile->platformsComplete || (!profile->devices.empty() && !profile->platforms.empty()));
    }
    if (const auto receipt = pallimer::MCPTokenReceipt::decode(body)) {
        const QByteArray &token = receipt->token.reveal();
        require(pallimer::hasMCPTokenForm(std::string_view(token.data(), std::size_t(token.size()))));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    pallimer::EnrollmentChallenge::decode(body);
    pallimer::UserCounter::decode(body);
    checkSession(body);
    checkRefusal(body);
    checkAccountAnswers(body);
    return 0;
}
