// How long a sync error stays readable: until the statement that recorded it is reset or
// finalised, or until the next top-level statement of the connection starts. Statements run
// from inside another one (the sync procedures' own queries) never clear it.
#include <cstring>

#include "sql/sync_error_state.h"

extern "C" {
#include "sqliteInt.h"
#include "vdbeInt.h"
}

namespace {

// The hooks run inside SQLite's step, reset and delete, which hold the connection's mutex: the
// client-data list is walked as sqlite3_get_clientdata walks it, without entering that mutex again
// (two mutex round trips on every statement otherwise).
SyncErrorState* syncErrorStateOf(sqlite3* db) {
  for (const DbClientData* data = db->pDbData; data != nullptr; data = data->pNext) {
    if (std::strcmp(data->zName, kSyncErrorStateKey) == 0) return static_cast<SyncErrorState*>(data->pData);
  }
  return nullptr;
}

void clearSyncErrorState(SyncErrorState* state) {
  syncErrorFreeStrings(state);
  state->owner = nullptr;
  state->valid = 0;
  std::memset(state->record, 0, sizeof(state->record));
}

}  // namespace

void syncErrorFreeStrings(SyncErrorState* state) {
  for (char*& text : state->strings) {
    sqlite3_free(text);
    text = nullptr;
  }
}

extern "C" void vaskmereSyncErrorOnStatementStart(Vdbe* p) {
  sqlite3* db = p->db;
  if (db->nVdbeExec != 0) return;
  SyncErrorState* state = syncErrorStateOf(db);
  if (state != nullptr) clearSyncErrorState(state);
}

extern "C" void vaskmereSyncErrorOnStatementRelease(Vdbe* p) {
  SyncErrorState* state = syncErrorStateOf(p->db);
  if (state != nullptr && state->owner == reinterpret_cast<sqlite3_stmt*>(p)) clearSyncErrorState(state);
}
