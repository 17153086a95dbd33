/*
 * Drives a collection through its phases and turns failures into message texts. gcRun first
 * answers what needs no lock (stores in memory, the exclusive-access check), then locks through
 * gcLockAndRefresh, hands over to collectLocked and unlocks whatever that returned. collectLocked
 * owns the set of marked hashes, which the mark phase fills and the sweep reads, and frees it on
 * every path once it is set up.
 */
#include "gc/gc_run.h"

#include <cstring>

#include "chunkstore/file/private_memdb_vfs.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "chunkstore/refs/refs_local_edits.h"
#include "gc/gc_sweep.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr int kMessageSize = 256;

// Frees the text already held, so *message must be null or sqlite3_malloc'd on entry; a null
// message pointer means the caller wants no text.
void setMessage(char** message, const char* text) {
  if (message == nullptr) return;
  sqlite3_free(*message);
  *message = sqlite3_mprintf("%s", text);
}

bool inTransaction(sqlite3* db) { return db != nullptr && sqlite3_get_autocommit(db) == 0; }

// Marks and sweeps under the lock the caller holds.
int collectLocked(sqlite3* db, ChunkStore* store, const GcRunOptions& options, int64_t* removed, int64_t* kept,
                  char** message) {
  if (store->readOnly) {
    setMessage(message, "attempt to write a readonly database");
    return SQLITE_READONLY;
  }
  if (store->moved) {
    setMessage(message, "cannot rewrite a database file that was replaced");
    return SQLITE_READONLY;
  }
  int rc = SQLITE_OK;
  if (options.forceRefresh && (rc = chunkStoreForceRefresh(store)) != SQLITE_OK) {
    setMessage(message, "failed to refresh store for gc");
    return rc;
  }
  // Comes before the sweep, which counts the entries of store->index directly and would miss those
  // not loaded yet.
  if ((rc = chunkStoreMaterializeIndex(store)) != SQLITE_OK) {
    setMessage(message, "gc index load failed");
    return rc;
  }
  ProllyHashSet marked{};
  if ((rc = gcMarkSetInit(store, &marked)) != SQLITE_OK) {
    setMessage(message, "gc mark phase failed");
    return rc;
  }
  GcMarkFailure failure{};
  rc = gcMarkReachable(db, store, options.seeder, &marked, &failure);
  if (rc != SQLITE_OK) {
    prollyHashSetFree(&marked);
    // Another connection's session could not be read: the caller's busy answer, not a failed mark.
    if (rc == SQLITE_BUSY) return rc;
    // The record is filled only when reading a chunk gives SQLITE_CORRUPT or SQLITE_NOTFOUND, so
    // other failures get the general text even with detailedMarkFailure.
    if (options.detailedMarkFailure && failure.filled) {
      char text[kMessageSize];
      gcFormatMarkFailure(text, sizeof text, &failure);
      setMessage(message, text);
    } else {
      setMessage(message, "gc mark phase failed");
    }
    return rc;
  }
  rc = gcSweep(store, &marked, removed, kept);
  prollyHashSetFree(&marked);
  if (rc != SQLITE_OK) setMessage(message, "gc sweep phase failed");
  return rc;
}

}  // namespace

bool gcStoreIsInMemory(const ChunkStore* store) {
  return store->path == nullptr || store->path[0] == '\0' || std::strcmp(store->path, ":memory:") == 0 ||
         store->inMemory || store->onPrivateMemdb || vaskmereVfsIsPrivateMemdb(store->vfs);
}

int gcLockAndRefresh(sqlite3* db, ChunkStore* store, bool retryOnBusy) {
  for (int retries = 0;; ++retries) {
    const int rc = chunkStoreLockAndRefreshChanged(store, nullptr);
    if (rc != SQLITE_BUSY || !retryOnBusy || db == nullptr) return rc;
    BusyHandler& handler = db->busyHandler;
    // The handler gets 0 after the first busy answer, 1 after the second and so on; each non-zero
    // return leads to a new attempt, so the handler alone bounds the loop.
    if (handler.xBusyHandler == nullptr || handler.xBusyHandler(handler.pBusyArg, retries) == 0) return SQLITE_BUSY;
  }
}

int gcRun(sqlite3* db, ChunkStore* store, const GcRunOptions& options, int64_t* removed, int64_t* kept,
          char** message) {
  *removed = 0;
  *kept = 0;
  if (gcStoreIsInMemory(store)) return SQLITE_OK;
  // Tested before gcRun takes the lock itself, so a lockDepth above 0 here is a hold from before
  // this call.
  if (options.requireExclusiveAccess && (inTransaction(db) || store->lockDepth > 0)) {
    setMessage(message, "gc requires exclusive access");
    return SQLITE_BUSY;
  }
  int rc = gcLockAndRefresh(db, store, options.retryOnBusy);
  if (rc != SQLITE_OK) {
    setMessage(message, "failed to acquire lock for gc");
    return rc;
  }
  rc = collectLocked(db, store, options, removed, kept, message);
  chunkStoreUnlock(store);
  return rc;
}

int vaskmereGcCompactStoreWithPhase(sqlite3* db, ChunkStore* store, GcSessionSeeder seeder, char** message) {
  if (store == nullptr || gcStoreIsInMemory(store) || inTransaction(db) || store->lockDepth > 0 ||
      store->uncommittedLogChunks > 0) {
    return SQLITE_OK;
  }
  int64_t removed = 0;
  int64_t kept = 0;
  return gcRun(db, store, GcRunOptions{false, false, false, false, seeder}, &removed, &kept, message);
}
