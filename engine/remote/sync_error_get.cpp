// sqlite3_vaskmere_sync_error_get: the application's copy of a statement's published failure.
#include <algorithm>
#include <cstring>

#include "sql/sync_error_state.h"
#include "vaskmere.h"

namespace {

// The nine leading words, the least a caller may ask for.
constexpr uint32_t kSyncErrorMinimumSize = offsetof(sqlite3_vaskmere_sync_error, retry_after_seconds) + 4;

}  // namespace

extern "C" int sqlite3_vaskmere_sync_error_get(sqlite3_stmt* statement, sqlite3_vaskmere_sync_error* error) {
  if (statement == nullptr || error == nullptr || error->size < kSyncErrorMinimumSize) return SQLITE_MISUSE;
  sqlite3* db = sqlite3_db_handle(statement);
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  const auto* state = static_cast<const SyncErrorState*>(sqlite3_get_clientdata(db, kSyncErrorStateKey));
  int rc = SQLITE_NOTFOUND;
  if (state != nullptr && state->valid != 0 && state->owner == statement) {
    // The copy brings the engine's own size word; the caller's stays, so a smaller record reused
    // for a later call is never taken for a larger one.
    const uint32_t callerSize = error->size;
    std::memcpy(error, state->record, std::min<size_t>(callerSize, sizeof(state->record)));
    error->size = callerSize;
    rc = SQLITE_OK;
  }
  sqlite3_mutex_leave(mutex);
  return rc;
}
