// A writable file opened with create whose header does not read as a chunk store's: a new store whose
// first commit was interrupted before anything counted, a store whose header was lost after its first
// commit, or some other file, which is never touched.
#pragma once

#include "chunkstore/chunk_store.h"

enum class InterruptedStoreKind {
  kNeverCommitted,  // only zeros, zeros and the start of a first batch, or a first batch missing
                    // records before its root record: safe to empty
  kHeaderLost,      // a sealed first-commit root record ends a whole first batch: the header can be rebuilt
  kNotAStore,
};

int csClassifyUnreadableHeader(ChunkStore* store, InterruptedStoreKind* kind);

// Writes the header of a store whose log starts right after it, sealed with position 0, and syncs.
int csRewriteLostHeader(ChunkStore* store);
