// A branch's working state in the store: its working-set chunk (working_set_blob.h), read, written
// and pointed to from the branch in the refs, and the fallback to the branch head's catalog when
// the working set is missing or was recorded against another head. Only the in-memory refs change;
// callers make them durable (serialize the refs, commit the store).
#pragma once

#include "btree/working_set_blob.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// The branch's working set into a cleared state. SQLITE_NOTFOUND for a missing name, a store
// without branches, an unknown branch or a branch without a working set; SQLITE_CORRUPT for a
// blob of the wrong version or size, or one the store lacks; another chunk read error as it is.
int btreeLoadWorkingSetBlob(ChunkStore* store, const char* branch, BranchState* out);

// Stores the state as a version 5 blob and points the branch at it, adding the branch (at the
// state's head) when it does not exist.
int btreeStoreWorkingSetBlob(ChunkStore* store, const char* branch, const BranchState* state);

// Replaces the working catalog and the recorded head (null = none) of the branch's working set,
// keeping every other field as stored (all zero when it has none).
int btreeWriteWorkingState(ChunkStore* store, const char* branch, const ProllyHash* working,
                           const ProllyHash* head);

// The working catalog and recorded head of the branch's working set.
int chunkStoreReadBranchWorkingCatalog(ChunkStore* store, const char* branch, ProllyHash* working,
                                       ProllyHash* head);

// The catalog of the branch's head commit and that head (either output may be null).
// SQLITE_ERROR for a missing store or name; SQLITE_NOTFOUND for an unknown branch; SQLITE_CORRUPT
// for a head commit the store lacks.
int btreeLoadBranchHeadCatalog(ChunkStore* store, const char* branch, ProllyHash* catalog, ProllyHash* head);

// The branch's state, trusting its working set only when it was recorded against the branch's
// current head (or, with acceptWithoutHead, when the branch has no head yet); otherwise the head
// commit's catalog is the working catalog.
int btreeLoadBranchState(ChunkStore* store, const char* branch, int acceptWithoutHead, BranchState* out);

// Puts rebase metadata on the branch's working set (starting from the head's catalog when it has
// none); an empty or missing name does nothing.
int btreePutRebaseMetadataOnBranch(ChunkStore* store, const char* branch, uint8_t rebaseState,
                                   const ProllyHash* rebaseCommit1, const ProllyHash* rebaseCommit2,
                                   const char* rebaseName1, const char* rebaseName2);

// Removes rebase metadata that was put on the branch for another one (rebase state bit 1).
int btreeClearRebaseMetadataOnBranch(ChunkStore* store, const char* branch);

// Stores a copy of the state with the given rebase names in place of its own.
int storeWithRebaseNames(ChunkStore* store, const char* branch, const BranchState& state, const char* name1,
                         const char* name2);

// The same edits on the connection's main database; SQLITE_ERROR when it is not versioned.
int vaskmereUpdateBranchWorkingState(sqlite3* db, const char* branch, const ProllyHash* working,
                                     const ProllyHash* head);
// Stores a working set holding only the working catalog and the recorded head.
int vaskmereWriteBranchCleanWorkingState(sqlite3* db, const char* branch, const ProllyHash* working,
                                         const ProllyHash* head);
