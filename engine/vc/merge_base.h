// The merge base of two commits: their best common ancestor. Every commit reachable from either
// side is loaded once into an ancestor graph; the common ancestors that are not ancestors of another
// common ancestor are the candidates, and ties (a criss-cross history has several) are broken by
// the smaller sum of distances, then the distance from the first commit, then the order in which
// the first and then the second commit's breadth-first search met them, then the smaller hash.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"

// SQLITE_OK with the merge base (a commit itself when the two are equal or one descends from the
// other); SQLITE_NOTFOUND when either hash is empty or the histories share no commit; SQLITE_NOMEM;
// the load error of any commit on the way. The output is cleared first.
int vaskmereFindAncestorOnStore(ChunkStore* store, const ProllyHash& a, const ProllyHash& b, ProllyHash* base);
