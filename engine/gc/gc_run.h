// Garbage collection of a store under its writer lock: lock and refresh, load the whole index, mark
// what the roots reach, sweep the rest by rewriting the file. Also the VACUUM of a chunk-store
// database, which runs the same collection quietly when it is safe to.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "gc/gc_mark.h"
#include "sqlite3.h"

// Stores that live in memory have nothing to collect and no file to write: no path, the path
// ":memory:", a memory store, or a store on a private in-memory file system (a deserialized image,
// whose "file" is the live image itself).
bool gcStoreIsInMemory(const ChunkStore* store);

// Takes the writer lock with refresh; while it is busy and retryOnBusy is set, asks the connection's
// busy handler (with the running retry count) whether to try again. Without a handler, or when it
// says stop, SQLITE_BUSY. db may be null (no handler).
int gcLockAndRefresh(sqlite3* db, ChunkStore* store, bool retryOnBusy);

struct GcRunOptions {
  bool requireExclusiveAccess;  // refuse inside an open transaction or while the lock is held
  bool forceRefresh;            // reload from disk before marking, keeping this connection's refs edits
  bool retryOnBusy;             // wait for the lock through the busy handler
  bool detailedMarkFailure;     // name the missing chunk, its parent and source in the message
  GcSessionSeeder seeder;       // the connection's open sessions, or null
};

// Collects the store. removed and kept are set to 0 first. On failure message (when given) receives an
// sqlite3_malloc'd text the caller frees: "gc requires exclusive access" (SQLITE_BUSY), "failed to
// acquire lock for gc", "attempt to write a readonly database" and "cannot rewrite a database file
// that was replaced" (SQLITE_READONLY), "failed to refresh store for gc", "gc index load failed",
// "gc mark phase failed" (or the detailed text), "gc sweep phase failed". A store in memory is left
// alone: SQLITE_OK with nothing counted.
int gcRun(sqlite3* db, ChunkStore* store, const GcRunOptions& options, int64_t* removed, int64_t* kept,
          char** message);

// VACUUM of a chunk-store database: a collection without exclusive-access check, forced refresh,
// busy retries or detailed message. Nothing is done (SQLITE_OK) for a null or in-memory store, inside
// an open transaction, while this store holds its writer lock or has uncommitted log chunks.
int vaskmereGcCompactStoreWithPhase(sqlite3* db, ChunkStore* store, GcSessionSeeder seeder, char** message);
