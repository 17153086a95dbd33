// What the account session needs of the account API; AccountClient provides it and the account
// session's tests stand in for it. Failures are AccountClientError, or the transport's own error
// where no answer arrived (see account_client.h).
#pragma once

#include <QCoro/QCoroTask>

#include "app/account_client/account_profile.h"
#include "platform/async/cancellation.h"
#include "platform/http/secret_text.h"

namespace pallimer {

class AccountSessionAccountAPI {
public:
    virtual ~AccountSessionAccountAPI() = default;

    virtual QCoro::Task<AccountProfile> profile(platform::SecretText token, platform::CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<AccountDeletionResult> deleteAccount(platform::SecretText token,
                                                             platform::CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<> registerCurrentDevicePlatform(platform::SecretText token, RegisteredDevicePlatform platform,
                                                        platform::CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<> unbindCurrentDevice(platform::SecretText token, platform::CancellationToken cancel = {}) = 0;
};

} // namespace pallimer
