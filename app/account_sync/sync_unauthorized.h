// Which failures of a sync call are unauthorized, and worth one more run with a renewed session
// (AccountSession::withSyncSession): exactly the account client's unauthorized, the provisioning
// client's http(401), and the sync transport's sync failure whose engine record carries HTTP status
// 401 (not publicationUnknown, whose push may have landed, nor a sync failure without that status).
// Never throws.
#pragma once

#include <exception>

namespace pallimer {

bool isSyncUnauthorized(const std::exception_ptr& error);

}  // namespace pallimer
