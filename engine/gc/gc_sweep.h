// The sweep phase of garbage collection: the database file is replaced by a compacted file holding
// only the marked chunks, unless nothing is to be dropped.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"

// Counts the kept and removed chunks and, when any chunk is unmarked or the store has recent chunks,
// writes the compacted file beside the database ("<path>-gc-tmp"), renames it over the database,
// reopens it and installs its state (index, manifest fields, an empty log and staging area). A
// failure before the rename leaves the database file as it was and no temporary file; a failure to
// reopen leaves the store without an open file and is returned.
int gcSweep(ChunkStore* store, const ProllyHashSet* marked, int64_t* removed, int64_t* kept);
