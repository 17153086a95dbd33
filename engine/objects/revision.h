// Revision texts: a base (HEAD, a 40-digit commit hash in either case, a branch, a remote-tracking
// branch, a tag) followed by ancestor steps, each "~" or "^" with an optional decimal count.
// "~n" moves to the first parent n times ("~0" stays); "^n" moves to the n-th parent ("^" alone
// the first, "^0" refused). The text is split from the end, so digits not preceded by a step sign
// belong to the base ("release-2", "abc123").
//
// These routines read a chunk store's refs and commits; the session's head is handed in by the
// caller. They return result codes only: the calling procedure chooses the words.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"

// The commit a revision text names. SQLITE_NOTFOUND when the base names nothing; SQLITE_ERROR for
// a malformed or too large count, an empty base before a step, "^0" or a missing parent; a load
// failure of a commit on the way unchanged; SQLITE_NOMEM. `head` is the session's head commit (all
// zero before the first commit). The out hash must not be used after a failure.
int vaskmereResolveRefOnStore(ChunkStore* store, const ProllyHash& head, const char* revision, ProllyHash* commit);

// The base lookup alone, first rule that applies: "HEAD"; 40 hex digits naming a stored commit; a
// branch with a head; a remote-tracking branch ("origin/main", "remotes/origin/main",
// "refs/remotes/origin/main"); a tag. SQLITE_NOTFOUND otherwise.
int vaskmereResolveBaseRefOnStore(ChunkStore* store, const ProllyHash& head, const char* name, ProllyHash* commit);

// Replaces the hash by the commit's parent at the 0-based index. SQLITE_NOTFOUND when the commit has
// no such parent (or the index is negative); the load error of the commit. Unchanged on failure.
int vaskmereOpenRevisionParent(ChunkStore* store, ProllyHash* commit, int32_t parentIndex);

// The commit and catalog a database file is opened at. The base is a branch with a head (then
// `isBranch` is 1, unless the text carries any step), a tag or 40 hex digits; no HEAD and no
// remote-tracking branches. SQLITE_MISUSE for a null argument; SQLITE_NOTFOUND for anything that
// does not resolve; SQLITE_NOMEM; the load error of the final commit.
int vaskmereResolveOpenRevision(ChunkStore* store, const char* revision, ProllyHash* commit, ProllyHash* catalog,
                                uint8_t* isBranch);

// The base lookup of an open revision.
int vaskmereOpenRevisionBase(ChunkStore* store, const char* name, ProllyHash* commit, uint8_t* isBranch);

// SQLITE_OK when the hash names a commit the store can load, else the load's code.
int vaskmereValidateCommitHashOnStore(ChunkStore* store, const ProllyHash& commit);
