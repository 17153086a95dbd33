/*
 * Connects the collector to its SQL and C callers by finding the chunk store behind a database's
 * btree and choosing the options for each use. vaskmereGcFunc collects the connection's first
 * database with every option on and maps the result code to a text or an SQL error; the checkpoint
 * entry takes the quiet path through gc_run. All the entries pass gcSeedOpenSessions, so stored
 * chunks named by open sessions stay reachable.
 */
#include "gc/gc_sql.h"

#include "btree/layer_hooks.h"
#include "btree/open_sessions.h"
#include "btree/prolly_btree.h"
#include "gc/gc_run.h"
#include "gc/vacuum_into.h"
#include "vc/sql_registration.h"

namespace {

constexpr int kResultSize = 128;

// The chunk store of a versioned database, or null.
ChunkStore* storeOf(Btree* bt) {
  ProllyStore* store = prollyStoreOfBtree(bt);
  return store != nullptr ? &store->chunkStore : nullptr;
}

void vaskmereGcFunc(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3* db = sqlite3_context_db_handle(context);
  ChunkStore* store = db->nDb > 0 ? storeOf(db->aDb[0].pBt) : nullptr;
  if (store == nullptr) {
    sqlite3_result_error(context, "no database", -1);
    return;
  }
  // gcRun would also succeed here with both counts 0; testing first lets the text say why.
  if (gcStoreIsInMemory(store)) {
    sqlite3_result_text(context, "0 chunks removed, 0 chunks kept (in-memory)", -1, SQLITE_STATIC);
    return;
  }
  int64_t removed = 0;
  int64_t kept = 0;
  char* message = nullptr;
  const int rc = gcRun(db, store, GcRunOptions{true, true, true, true, gcSeedOpenSessions}, &removed, &kept, &message);
  if (rc == SQLITE_OK) {
    char text[kResultSize];
    sqlite3_snprintf(sizeof text, text, "%lld chunks removed, %lld chunks kept", static_cast<long long>(removed),
                     static_cast<long long>(kept));
    // The text is a local array, so SQLITE_TRANSIENT makes SQLite copy it before this function
    // returns.
    sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
  } else if (rc == SQLITE_NOMEM || rc == SQLITE_IOERR_NOMEM) {
    sqlite3_result_error_nomem(context);
  } else if (rc == SQLITE_FULL) {
    sqlite3_result_error(context, "database or disk is full", -1);
    // Set after the text, because sqlite3_result_error resets the code to SQLITE_ERROR.
    sqlite3_result_error_code(context, SQLITE_FULL);
  } else if (rc == SQLITE_BUSY) {
    // The message is still null when the mark phase itself ended in SQLITE_BUSY, hence the
    // fallback text.
    sqlite3_result_error(context, message != nullptr ? message : "database is locked by another connection", -1);
  } else {
    sqlite3_result_error(context, message != nullptr ? message : sqlite3_errstr(rc), -1);
    sqlite3_result_error_code(context, rc);
  }
  sqlite3_free(message);
}

}  // namespace

int vaskmereGcRegister(sqlite3* db) {
  return vaskmereRegisterFunction(db, "vask_gc", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, vaskmereGcFunc);
}

int vaskmereGcVacuumInto(sqlite3* db, int iDb, const char* target, char** message) {
  if (iDb < 0 || iDb >= db->nDb) return SQLITE_ERROR;
  ChunkStore* store = storeOf(db->aDb[iDb].pBt);
  if (store == nullptr) {
    if (message != nullptr) *message = sqlite3_mprintf("cannot VACUUM an in-memory database INTO a file");
    return SQLITE_ERROR;
  }
  return gcVacuumStoreInto(db, store, target, gcSeedOpenSessions, message);
}

int vaskmereCheckpointCollect(sqlite3* db, ChunkStore* store) {
  return vaskmereGcCompactStoreWithPhase(db, store, gcSeedOpenSessions, nullptr);
}
