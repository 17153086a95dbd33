// Moving the current branch of a connection to a new commit. A branch moves only while its tip on
// disk still equals the head the caller read (compare-and-advance); when anything fails on the way
// the saved session and refs are put back, so nothing is left half-moved.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"
#include "vc/txn_state.h"

// Points the current branch (the session's, or kDefaultBranchName) at the new head in the refs (a
// store without branches gets it as its first and default branch), makes the new head and staged
// catalog the session's, with `switchTables` installs the working catalog (the staged one when
// `working` is null or empty) as the connection's tables, and makes the working set durable.
// Always consumes the saved state: on failure it is restored first. SQLITE_NOTFOUND when the store
// has branches but not the current one; the error of a step, or of the restore when that failed.
int vaskmereAdvanceBranchWithState(sqlite3* db, const ProllyHash* newHead, const ProllyHash* staged,
                                   const ProllyHash* working, VaskmereTxnState* state, bool switchTables);

// Saves the state, then advances with the working tables switched.
int vaskmereAdvanceBranch(sqlite3* db, const ProllyHash* newHead, const ProllyHash* staged, const ProllyHash* working);

// Confirms under the writer lock that the current branch still has the expected tip on disk (or
// does not exist there when `expected` is all zero). SQLITE_OK with one lock level held, which the
// caller releases after its own writes; SQLITE_BUSY or another error with the level released.
int vaskmereRefreshAndConfirmHead(sqlite3* db, ChunkStore* store, const ProllyHash* expected);

// The same for a command that built new tables from the stored working ones while it held no lock (a
// merge, a cherry-pick): the branch's stored working tables must also still be `workingCatalog`, or
// what other writers' transactions stored since would be written over. SQLITE_BUSY when they are not.
int vaskmereRefreshAndConfirmWorkingHead(sqlite3* db, ChunkStore* store, const ProllyHash* expected,
                                         const ProllyHash& workingCatalog);

// The compare-and-set of the current branch: confirms the expected head, advances to the new head
// without switching tables, checks that the disk now shows the new head, releases the lock, and
// then installs the working catalog (or the staged one). With `keepSameTables` the install is left
// out when the connection's tables already are that catalog's entry for entry, so the calling
// statement's cursors and writes go on. SQLITE_BUSY when another writer moved the branch first, or
// when the refs could not be made durable; SQLITE_ERROR when the main database is not versioned.
// On failure the caller restores its own saved state.
int vaskmereCompareAndAdvanceBranch(sqlite3* db, const ProllyHash* expected, const ProllyHash* newHead,
                                    const ProllyHash* staged, const ProllyHash* working, bool keepSameTables = false);
