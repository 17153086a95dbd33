// Loading an opened store file: the header, then the newest checkpoint or the sorted index, the log
// replayed to its last commit boundary, and the refs model of the last commit.
#pragma once

#include "chunkstore/store/chunk_store.h"

// For a store whose file is open: reads the header (SQLITE_NOTADB for a file that is not a chunk
// store, which the caller handles), loads the checkpoint or index, replays the log and installs the
// refs model. Afterwards logDamaged reflects damage found and committedRootHash equals rootHash.
int chunkStoreLoadStoreFile(ChunkStore* store);

// Replaces the refs model by the refs blob that rootHash names (found in the recent table or the
// index and read with its hash checked); an empty root leaves the model as it is. The default branch
// becomes "main" when none is set.
int chunkStoreLoadRefsFromRoot(ChunkStore* store);
