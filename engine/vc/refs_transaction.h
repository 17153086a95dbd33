// One guarded transaction over a store's refs: under the writer lock, with the store refreshed,
// every expectation about branch tips on disk is checked, the mutation edits the in-memory refs,
// and the refs are stored and the store committed only when all of that succeeded. On any failure
// the in-memory refs return to what they were and the disk is unchanged. Every change of branches,
// tags, remotes or the default branch runs through here.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// A branch must have exactly this tip on disk, or, with a null tip, must not exist there.
struct VaskmereRefsExpectation {
  const char* branch;
  const ProllyHash* tip;
};

// Edits the store's in-memory refs; a result other than SQLITE_OK abandons the transaction.
using VaskmereRefsMutation = int (*)(sqlite3* db, ChunkStore* store, void* context);

// Whether the branch's stored working set holds unresolved conflicts (false when the branch has no
// working set). The working-set format belongs to the versioned table storage.
using VaskmereWorkingSetConflicts = int (*)(ChunkStore* store, const ChunkStoreBranch& branch, bool* hasConflicts);

// The writer lock is waited for through the busy handler of `db` (when given). SQLITE_MISUSE for a
// null store, mutation or conflict check, a negative count, or a positive count without an array;
// SQLITE_READONLY when the store's file was moved or replaced; SQLITE_BUSY when the lock could not be
// had or an expectation does not hold; SQLITE_CONSTRAINT when any branch's stored working set holds
// unresolved conflicts after the mutation (refs are never committed then); the mutation's result;
// the store's error. `db` is handed to the mutation as it is.
int vaskmereMutateRefsExpectedOnStore(sqlite3* db, ChunkStore* store, const VaskmereRefsExpectation* expectations,
                                      int count, VaskmereRefsMutation mutation, void* context,
                                      VaskmereWorkingSetConflicts workingSetConflicts);

// The refs transaction on the store of the connection's main database, refusing to commit while any
// branch's stored working set records unresolved conflicts. SQLITE_MISUSE also for a connection
// without a versioned store; SQLITE_READONLY for a database opened at a read-only revision.
int vaskmereMutateRefsExpected(sqlite3* db, const VaskmereRefsExpectation* expectations, int count,
                               VaskmereRefsMutation mutation, void* context);
