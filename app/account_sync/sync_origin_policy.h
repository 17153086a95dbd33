// Whether a sync origin may serve the provisioning client: a host, no user, password, query or
// fragment, no "%" anywhere, no path but "/", and HTTPS, or plain HTTP to "127.0.0.1", "localhost"
// or a host of the private development network when the environment allows insecure development.
#pragma once

#include "app/account_sync/backend_environment.h"

namespace pallimer {

bool isAcceptableSyncOrigin(const BackendEnvironment& environment);

}  // namespace pallimer
