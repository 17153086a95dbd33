// What sign-in and renewal need of the enrollment service; EnrollmentClient provides it and the
// account session's tests stand in for it.
#pragma once

#include <optional>

#include <QCoro/QCoroTask>

#include "app/account_client/device_identity.h"
#include "app/account_client/enrollment_wire_types.h"
#include "platform/async/cancellation.h"
#include "platform/http/secret_text.h"

namespace pallimer {

// Arguments are taken by value, so an implementation written as a coroutine has its own copies in
// its frame and does not depend on the caller's variables after suspending.
class AccountSessionEnrollmentAPI {
public:
    virtual ~AccountSessionEnrollmentAPI() = default;

    // Default arguments follow the static type of the call, so an override has to repeat this one
    // to offer it to direct callers.
    virtual QCoro::Task<AppleEnrollmentPreparation> appleChallenge(platform::CancellationToken token = {}) = 0;
    virtual QCoro::Task<APISession> completeAppleEnrollment(EnrollmentChallenge challenge,
                                                            platform::SecretText identityToken,
                                                            platform::SecretText authorizationCode,
                                                            DeviceIdentity identity,
                                                            std::optional<EnrollmentReuseIntent> reuse,
                                                            platform::CancellationToken token = {}) = 0;
    // Gives the same session type as completeAppleEnrollment, but from the device identity alone,
    // without identity token or authorization code.
    virtual QCoro::Task<APISession> renew(DeviceIdentity identity, platform::CancellationToken token = {}) = 0;
};

} // namespace pallimer
