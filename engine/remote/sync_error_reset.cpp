/*
 * Keeps one sync-error state per connection, stored as SQLite client data under
 * kSyncErrorStateKey. The state is fetched or created first, then reset for the statement that now
 * owns it, its record's leading words written at fixed byte offsets.
 */
#include "remote/sync_error_reset.h"

#include <cstdint>
#include <cstring>

namespace {

// Offsets of the record's leading words.
constexpr size_t kVersionAt = 0;
constexpr size_t kSizeAt = 4;
constexpr size_t kOperationAt = 12;
constexpr size_t kRetryAfterAt = 32;

void freeState(void* state) {
  auto* sync = static_cast<SyncErrorState*>(state);
  syncErrorFreeStrings(sync);
  sqlite3_free(sync);
}

void putWord(unsigned char* record, size_t at, int32_t value) { std::memcpy(record + at, &value, sizeof(value)); }

}  // namespace

int syncErrorStateGet(sqlite3* db, SyncErrorState** state) {
  *state = static_cast<SyncErrorState*>(sqlite3_get_clientdata(db, kSyncErrorStateKey));
  if (*state != nullptr) return SQLITE_OK;
  auto* created = static_cast<SyncErrorState*>(sqlite3_malloc(sizeof(SyncErrorState)));
  if (created == nullptr) return SQLITE_NOMEM;
  // The first reset frees the strings before any have been set, so they must start as null.
  std::memset(static_cast<void*>(created), 0, sizeof(SyncErrorState));
  const int rc = sqlite3_set_clientdata(db, kSyncErrorStateKey, created, freeState);
  // SQLite has already run freeState on the new state when this fails, so freeing it here would be
  // a double free.
  if (rc != SQLITE_OK) return rc;
  *state = created;
  return SQLITE_OK;
}

void syncErrorStateReset(SyncErrorState* state, sqlite3_stmt* statement, RemoteOperation operation) {
  syncErrorFreeStrings(state);
  state->owner = statement;
  state->valid = 0;
  std::memset(state->record, 0, sizeof(state->record));
  putWord(state->record, kVersionAt, 1);
  putWord(state->record, kSizeAt, kSyncErrorRecordSize);
  putWord(state->record, kOperationAt, operation);
  putWord(state->record, kRetryAfterAt, -1);
}
