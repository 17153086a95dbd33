// The first commit of every repository, "Initialize data repository": no parent, the empty catalog,
// the default author and the current time. It gives a store's first branch its first head; after
// that every seeding attempt finds a head and does nothing.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "objects/commit_object.h"

// Seeds `branch` when the store is writable and either has no branch at all (the branch is added and
// made the default) or has exactly that one branch without a head. The branches are checked again
// under the writer lock, so of two connections seeding the same store only one writes the seed;
// the other finds the seed there and takes it as its own head.
// SQLITE_OK with `*seeded` 1 and the commit hash when the branch got its seed now (written by this
// call, or by another process just before it took the lock), with `*seeded` 0 when nothing was to
// do; the error of locking, building or committing, after which the store is rolled back and no
// head is left behind.
int vaskmereSeedStoreIfNeeded(ChunkStore* store, const VaskmereSessionAuthor& session, const char* branch,
                              ProllyHash* commitHash, int* seeded);
