// Why sync stands paused: the sync service said it is unavailable (HTTP 503).
#pragma once

namespace pallimer {

enum class AccountSyncAvailability { unavailable };

}  // namespace pallimer
