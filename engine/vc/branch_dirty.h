// Whether a branch holds uncommitted work: for the connection's current branch the
// uncommitted-change test, for any other the working and staged catalogs of its stored working set
// against its head commit's catalog.
#pragma once

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// Another branch: false without a working set, or with one recorded against another head than the
// branch's (the branch moved since, and loading it drops that state); with one (it must be a
// well-formed working set, else SQLITE_CORRUPT), true when a non-empty working or staged catalog differs from the head
// commit's catalog, or, for a branch without a head, when either is non-empty. The error of
// reading the working set or loading the head commit.
int vaskmereStoredBranchIsDirty(ChunkStore* store, const ChunkStoreBranch& branch, bool* dirty);

// The branch by name: the current branch of the session through the uncommitted-change test,
// any other as above.
int vaskmereBranchIsDirty(sqlite3* db, const ChunkStoreBranch& branch, bool* dirty);
