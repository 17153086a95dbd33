// A writable file opened with create whose header does not read as a chunk store's: a new store whose
// first commit was interrupted before anything counted, a store whose header was lost after its first
// commit, or some other file, which is never touched. And, for replay, a log whose first batch is
// damaged while nothing shows that its commit returned.
#pragma once

#include "chunkstore/store/chunk_store.h"

enum class InterruptedStoreKind {
  kNeverCommitted,  // only zeros, zeros and the start of a first batch, or a first batch missing
                    // records before its root record with nothing after it: safe to empty
  kHeaderLost,      // a sealed first-commit root record ends a whole first batch: the header can be rebuilt
  kNotAStore,
};

int chunkStoreClassifyUnreadableHeader(ChunkStore* store, InterruptedStoreKind* kind);

// Whether nothing in the log shows a commit that returned: every sealed root record is a first-commit
// one and nothing but zeros follows the first of them. A new file's first commit writes its header,
// records and root record and syncs them once, so a power loss before that sync returned may keep
// any of them, the root record without records under it too; a commit that returned left a durable
// first batch, and a later write, a clean close or another commit, only follows a return.
int chunkStoreLogShowsNoReturnedCommit(ChunkStore* store, bool* none);

// Writes the header of a store whose log starts right after it, sealed with position 0, and syncs.
int chunkStoreRewriteLostHeader(ChunkStore* store);
