// The session and refs of a connection as a version-control command found them, saved before the
// command changes anything and put back when it fails, so a failed command leaves no branch, head,
// staged catalog, merge state or working table half-moved.
#pragma once

#include <cstdint>

#include "btree/kept_hashes.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// All zero is the empty state. A saved state is consumed exactly once: by a successful advance of
// the branch, by one of the restore operations, or by vaskmereTxnStateClear.
struct VaskmereTxnState {
  ProllyHash refsRoot;         // the store's refs root as loaded
  ProllyHash durableRefsRoot;  // the store's refs root of its last durable commit
  char* branch;                // sqlite3_malloc copy; null in the empty state
  ProllyHash head;
  ProllyHash staged;
  ProllyHash mergeCommit;
  ProllyHash conflicts;
  ProllyHash violations;
  ProllyHash working;    // the connection's tables, flushed to a catalog at save time
  ProllyHash committed;  // the catalog those tables were last loaded from or committed as
  uint8_t merging;
};

// SQLITE_OK with the state; SQLITE_ERROR when the main database is not versioned or has no store;
// SQLITE_NOMEM; the flush's error. On failure the state is left empty.
int vaskmereSaveTxnState(sqlite3* db, VaskmereTxnState* state);

// Puts back, in this order and stopping at the first failure: the refs (when another writer made
// the store durable since the save, its durable refs are kept instead of the saved ones), the
// working tables with the catalog they were loaded from (so that the next transaction still sees
// what others stored since as newer), the branch, then the head, staged catalog, merge state and
// violations. Does not free the state. SQLITE_ERROR when the main database is not versioned or has
// no store.
int vaskmereRestoreTxnState(sqlite3* db, const VaskmereTxnState* state);

// Puts back the head, then (through the setters that align savepoint levels) the staged catalog,
// the merge state and the violations catalog.
int vaskmereRestoreTxnSessionFields(sqlite3* db, const VaskmereTxnState* state);

// Restores, then frees and zeroes the state. The restore's error when it failed (the session may
// then disagree with the refs), else `rc`.
int vaskmereRestoreTxnStateOnFailure(sqlite3* db, VaskmereTxnState* state, int rc);

// Frees the branch name and zeroes the state.
void vaskmereTxnStateClear(VaskmereTxnState* state);

// Keeps the chunks a saved state names (refs, head, staged, merge, conflicts, violations and the
// saved tables) from collections on other connections of this process while it lives: a command
// that waits on others between saving and restoring holds one. The hashes are copied.
class VaskmereKeptTxnState {
 public:
  VaskmereKeptTxnState(sqlite3* db, const ChunkStore* store, const VaskmereTxnState& state);

 private:
  static constexpr int32_t kCount = 8;
  ProllyHash hashes_[kCount];
  ProllyKeptHashes kept_;
};
