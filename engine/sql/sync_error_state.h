// The sync-error record of a connection: what the last failed fetch, push, pull or clone left
// for the application to read. One per connection at most, kept as connection client data under
// kSyncErrorStateKey; the sync procedures create it and the connection's close frees it.
#pragma once

#include <cstdint>

#include "sqlite3.h"

inline constexpr const char* kSyncErrorStateKey = "vaskmere.sync-error.v1";
inline constexpr int kSyncErrorRecordSize = 72;
inline constexpr int kSyncErrorStringCount = 4;

struct SyncErrorState {
  sqlite3_stmt* owner;  // the statement whose SQL call ran the procedure that failed
  uint32_t valid;       // 0: no error recorded
  unsigned char record[kSyncErrorRecordSize];  // the public sqlite3_vaskmere_sync_error record
  char* strings[kSyncErrorStringCount];        // sqlite3_malloc texts the record points into
};

// Frees the state's owned strings and sets them to null.
void syncErrorFreeStrings(SyncErrorState* state);
