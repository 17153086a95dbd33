// The version-control session of a connection: the fields of its main database's btree that say
// which branch it is on, who commits, and what a merge or rebase in progress left behind, with
// their getters and setters, and the saving and loading of the branch's working set.
//
// "No btree" below means no connection, no databases, or a main database that is not versioned.
// Setters that align savepoints first open the btree's missing savepoint levels (inside a write
// transaction), so a rollback to a savepoint also restores the field.
#pragma once

#include "btree/btree_ops.h"
#include "chunkstore/store/chunk_store.h"

// Branch name. SQLITE_MISUSE with no btree or no name; the same name (absent counts as "main")
// changes nothing.
int vaskmereSetSessionBranch(sqlite3* db, const char* name);
// First step of a switch that must not fail once the refs changed: a copy of the name, or null
// when it is the current one. Changes nothing.
int vaskmerePrepareSessionBranch(sqlite3* db, const char* name, char** prepared);
// Second step: the session takes the prepared copy (null = "main"). Cannot fail.
void vaskmereInstallPreparedSessionBranch(sqlite3* db, char* prepared);

// Author name and e-mail (null clears). SQLITE_MISUSE with no btree.
int vaskmereSetAuthorName(sqlite3* db, const char* name);
int vaskmereSetAuthorEmail(sqlite3* db, const char* email);

// Hash arguments may be null, meaning the empty hash. No btree: SQLITE_OK, nothing done.
int vaskmereSetSessionStaged(sqlite3* db, const ProllyHash* staged);
int vaskmereSetSessionMergeState(sqlite3* db, int mergeFlag, const ProllyHash* mergeCommit,
                                 const ProllyHash* conflicts);
int vaskmereClearSessionMergeState(sqlite3* db);
int vaskmereSetSessionPendingReplayCommit(sqlite3* db, int pending);
// Both given: keeps a copy of the ref text a merge started from and the commit it resolved to;
// otherwise clears both.
int vaskmereSetSessionMergeSourceSpec(sqlite3* db, const char* sourceRef, const ProllyHash* hash);
// SQLITE_TOOBIG for a name longer than 63 bytes, before anything changes.
int vaskmereSetSessionRebaseState(sqlite3* db, int rebaseState, const ProllyHash* rebaseCommit1,
                                  const ProllyHash* rebaseCommit2, const char* rebaseName1, const char* rebaseName2);
int vaskmereSetSessionConstraintViolationsCatalog(sqlite3* db, const ProllyHash* violations);

int vaskmereSessionHasUnresolvedConflicts(sqlite3* db);
int vaskmereSessionHasConstraintViolations(sqlite3* db);
// Outside any transaction or savepoint the answer comes from the stored working set (empty unless
// its merge flag is set); inside one, from the session field.
void vaskmereGetSessionConflictsCatalog(sqlite3* db, ProllyHash* conflicts);

// Calls the callback with every hash the sessions of the connection's versioned databases on that
// store keep alive: head, staged, merge commit, conflicts, both rebase commits, violations, every
// table root, then what commands running on the connection keep (btree/kept_hashes.h). Returns the
// first non-zero callback result.
int vaskmereSeedSessionHashes(sqlite3* db, ChunkStore* store, int (*callback)(void*, const ProllyHash*),
                              void* context);

// Stores the session branch's working set (working catalog: the given hash, or the btree's catalog
// serialized and stored). Only the in-memory refs change.
int vaskmereSaveWorkingSetWithHash(sqlite3* db, const ProllyHash* working);
// Saves, then commits the store unless conflicts are unresolved. Unless an SQL transaction is
// writing on the btree, what it committed becomes the state a later rollback returns to.
int vaskmerePersistWorkingSetWithHash(sqlite3* db, const ProllyHash* working);
// Loads the named branch's stored merge, conflict, rebase and violation fields into the session.
int vaskmereLoadWorkingSet(sqlite3* db, const char* branch);

// The branch a backup copy should open on: null when the destination's own branch exists in the
// source store, else a copy of the source's default branch.
int vaskmereBtreePrepareBackupBranch(Btree* destination, ChunkStore* source, char** name);
// The btree takes the name (null does nothing).
void vaskmereBtreeInstallBackupBranch(Btree* p, char* name);
