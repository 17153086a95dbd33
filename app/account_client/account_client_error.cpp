/*
 * Maps HTTP statuses to error cases and gives each case its message. The text is made once at
 * construction, so what() can return a pointer into the object.
 */
#include "app/account_client/account_client_error.h"

namespace pallimer {

// errorDescription reads kind_ and status_, so both must stay declared before what_, as members
// are initialised in declaration order.
AccountClientError::AccountClientError(Kind kind, std::int64_t status)
    : kind_(kind), status_(status), what_(errorDescription().toStdString()) {}

AccountClientError AccountClientError::forStatus(std::int64_t status, bool serverErrorsAreUnavailable) {
    if (status == 401) return unauthorized();
    if (serverErrorsAreUnavailable && status >= 500 && status <= 599) return serviceUnavailable();
    return httpStatus(status);
}

QString AccountClientError::errorDescription() const {
    // Without a default label, compilers can warn when a new Kind has no message here.
    switch (kind_) {
    case Kind::httpStatus: return QString("The account API returned HTTP %1.").arg(status_);
    case Kind::invalidOrigin: return "The account API origin is invalid or insecure.";
    case Kind::invalidResponse: return "The account API returned an invalid response.";
    case Kind::unauthorized: return "The account session is invalid or expired.";
    case Kind::deletionOutcomeUnknown:
        return "The deletion response was lost or the account is already inaccessible; sign out locally.";
    case Kind::serviceUnavailable: return "The account service is temporarily unavailable.";
    case Kind::deletionUnavailable: return "Account deletion could not be accepted; retry later.";
    }
    Q_UNREACHABLE();
}

void PrintTo(const AccountClientError &error, std::ostream *out) { *out << error.what(); }

} // namespace pallimer
