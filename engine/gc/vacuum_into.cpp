/*
 * Writes the reachable chunks of a store to a new file and leaves the store's own file in place.
 * The target is checked first; then, under the store's lock, the index is loaded, reachable chunks
 * are marked, and the marked ones are written out. The lock is held from marking to the end of the
 * write, so both see the same store.
 */
#include "gc/vacuum_into.h"

#include <cstring>
#include <memory>

#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "gc/compacted_file.h"
#include "gc/gc_run.h"

namespace {

// Frees the earlier message, so *message must be null or come from SQLite's allocator.
int fail(char** message, const char* text, int rc) {
  if (message != nullptr) {
    sqlite3_free(*message);
    *message = sqlite3_mprintf("%s", text);
  }
  return rc;
}

// Marks and writes under the lock the caller holds.
int copyLocked(sqlite3* db, ChunkStore* store, const char* target, GcSessionSeeder seeder, char** message) {
  // Runs ahead of marking, and a failure here ends the copy before a mark set exists.
  int rc = chunkStoreMaterializeIndex(store);
  if (rc != SQLITE_OK) return fail(message, "vacuum into index load failed", rc);
  ProllyHashSet marked{};
  rc = gcMarkSetInit(store, &marked);
  if (rc == SQLITE_OK) rc = gcMarkReachable(db, store, seeder, &marked, nullptr);
  if (rc != SQLITE_OK) {
    prollyHashSetFree(&marked);
    // Another connection's session could not be read: the caller's busy answer, not a failed mark.
    return rc == SQLITE_BUSY ? rc : fail(message, "vacuum into mark phase failed", rc);
  }
  // The VFS reads URI parameters after a file name's terminator: give it an empty list.
  std::unique_ptr<char, decltype(&sqlite3_free)> name(sqlite3_mprintf("%s%c", target, 0), sqlite3_free);
  // The extra zero byte makes "a.db" end in two zeros, which reads as a name without parameters.
  if (!name) {
    prollyHashSetFree(&marked);
    return fail(message, "vacuum into write failed", SQLITE_NOMEM);
  }
  CompactedFile written;
  bool targetNotEmpty = false;
  rc = gcWriteCompactedTo(store, &marked, sqlite3_vfs_find(nullptr), name.get(), false, &targetNotEmpty, &written);
  prollyHashSetFree(&marked);
  // Tested before rc, so that an occupied target gets its own message instead of the general write
  // failure.
  if (targetNotEmpty) return fail(message, "output file already exists", SQLITE_ERROR);
  if (rc != SQLITE_OK) return fail(message, "vacuum into write failed", rc);
  gcReleaseCompactedFile(&written);
  return SQLITE_OK;
}

}  // namespace

int gcVacuumStoreInto(sqlite3* db, ChunkStore* store, const char* target, GcSessionSeeder seeder, char** message) {
  if (store == nullptr || gcStoreIsInMemory(store)) {
    return fail(message, "cannot VACUUM an in-memory database INTO a file", SQLITE_ERROR);
  }
  if (target == nullptr || target[0] == '\0') return fail(message, "non-text filename", SQLITE_ERROR);
  if (std::strcmp(target, ":memory:") == 0) {
    return fail(message, "cannot VACUUM a vaskmere database INTO an in-memory target", SQLITE_ERROR);
  }
  int rc = gcLockAndRefresh(db, store, true);
  if (rc != SQLITE_OK) return fail(message, "failed to acquire lock for vacuum into", rc);
  rc = copyLocked(db, store, target, seeder, message);
  // Reached whether the copy worked or not, since copyLocked leaves the lock to this function.
  chunkStoreUnlock(store);
  return rc;
}
