// How the enrollment client reads a refusal (a status outside 200 to 299). The body is optional:
//   {"detail": "<text>"}                                  a message detail
//   {"detail": {"code": "<text>", "message": "<text>"}}   a coded detail, both members optional
// Any other body (empty, not JSON, "detail" an array or number, a member of another type) counts
// as no detail: the status alone decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <QByteArrayView>

#include "app/account_client/enrollment_error.h"

namespace pallimer {

struct CodedServerErrorDetail {
    std::optional<std::string> code;
    std::optional<std::string> message;
};

// A message detail (the JSON string) or a coded one.
using ServerErrorDetail = std::variant<std::string, CodedServerErrorDetail>;

std::optional<ServerErrorDetail> readServerErrorDetail(QByteArrayView body);

// The service's structured codes and fixed conflict messages decide 409 and the Apple refusal;
// everything else goes to EnrollmentServerError::map with the detail's text.
EnrollmentServerError mapServerError(std::int64_t statusCode, const std::optional<ServerErrorDetail> &detail);

} // namespace pallimer
