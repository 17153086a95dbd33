// The connection's sync-error state as each sync procedure starts: fetched or created, then reset
// for the call.
#pragma once

#include "remote/remote.h"
#include "sql/sync_error_state.h"
#include "sqlite3.h"

// The connection's state, created (and freed with the connection) when it has none. SQLITE_OK or
// SQLITE_NOMEM.
int syncErrorStateGet(sqlite3* db, SyncErrorState** state);

// No failure recorded, owned by the statement: strings released, record version 1 and size 72, the
// operation, retry-after -1, every other field zero.
void syncErrorStateReset(SyncErrorState* state, sqlite3_stmt* statement, RemoteOperation operation);
