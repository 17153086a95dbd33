// The refs side of a rebase: the working branch "vask_rebase_<branch>" on which the new history is
// built, created, finalized (the rebased branch moved to its head) and removed inside refs
// transactions, and the two ways of putting the session on a branch's head.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// The working branch's name for a rebased branch (null: "main"), as a new sqlite3_malloc string;
// null when out of memory.
char* rebaseWorkingBranchName(const char* branch);

// Context of rebaseCreateWorkingBranchRefs and rebaseDeleteWorkingBranchRefs (the latter reads
// only the name).
struct RebaseWorkingBranchRefs {
  const char* name;
  ProllyHash commit;
  ProllyHash catalog;
};

// Context of the finalize and abort callbacks.
struct RebaseFinalizeRefs {
  const char* rebasedBranch;
  const char* workingBranch;
  ProllyHash expectedHead;  // the rebased branch's head when the rebase started
  ProllyHash newHead;
  ProllyHash newCatalog;  // for an abort: the catalog the rebased branch's working set goes back to
};

// Refs mutations for vaskmereMutateRefsExpected. Create: SQLITE_CONSTRAINT when the branch exists;
// else the branch at the commit with a working set of that catalog and head. Finalize:
// SQLITE_NOTFOUND without the rebased branch, SQLITE_BUSY when it left the expected head; else it
// moves to the new head with a clean working set at the new catalog (the linear form also deletes
// the working branch). Abort: SQLITE_NOTFOUND without the rebased branch; its working set is
// written clean at the catalog only while it is still at the expected head; the working branch is
// deleted. Delete: a missing branch counts as deleted. Remove stale (reads only the name): deletes
// the branch unless its working set records an interactive rebase in progress; a missing branch
// counts as removed.
int rebaseCreateWorkingBranchRefs(sqlite3* db, ChunkStore* store, void* context);
int rebaseFinalizeContinueRefs(sqlite3* db, ChunkStore* store, void* context);
int rebaseFinalizeLinearRefs(sqlite3* db, ChunkStore* store, void* context);
int rebaseAbortLinearRefs(sqlite3* db, ChunkStore* store, void* context);
int rebaseDeleteWorkingBranchRefs(sqlite3* db, ChunkStore* store, void* context);
int rebaseRemoveStaleWorkingBranchRefs(sqlite3* db, ChunkStore* store, void* context);

// Removes a working branch that no rebase in progress owns, left behind by a rebase that was
// killed. The caller holds the writer lock that every running rebase holds from before its working
// branch exists to its end (an interactive rebase between its calls is known by its working set),
// so a branch found here without interactive state has no live owner.
int rebaseRemoveStaleWorkingBranch(sqlite3* db, const char* workingBranch);

// Puts the session on the branch's head: branch, head, staged catalog and tables from the head
// commit, merge state cleared, no constraint violations. SQLITE_NOTFOUND for a missing branch,
// SQLITE_ERROR without a versioned main database, else the first failing step's code. The
// working-branch form sets the session fields before switching the tables; the restoring form
// switches the tables first (it is the fallback when a normal checkout fails).
int rebaseSwitchToWorkingBranch(sqlite3* db, const char* branch);
int rebaseRestoreBranchState(sqlite3* db, const char* branch);

// The branch's head commit catalog; SQLITE_NOTFOUND for a missing branch.
int rebaseBranchHead(sqlite3* db, const char* branch, ProllyHash* head, ProllyHash* catalog);
