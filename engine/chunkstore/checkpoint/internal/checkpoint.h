// Checkpoints: the whole chunk index written into the log, so that an open replays only what follows.
//
// "CKP2" (written): the index as pages (index_pages.h), each a chunk record, written consecutively from
// the pages start, then directly the checkpoint root: a root record whose batch previous end and batch
// start both equal the pages start, stamped with kind "CKP2", the root page's record offset and length,
// the checkpoint end (the root's next append position), the pages start, the root page hash and the
// entry count. Page records are not entered in the index themselves.
//
// "CKP1" (read only): one chunk record whose body is a flat array of sorted 32-byte index entries,
// then its checkpoint root (batch previous end and batch start at the root's own offset). When loaded,
// the blob itself is entered in the index.
//
// A checkpoint that cannot be used never fails an open: its region is skipped and the whole log is
// replayed instead.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"

// Writes a "CKP2" checkpoint of the whole index (eager, lazy and recent entries) at fileEnd. written
// is set when one was written; nothing is written for an empty index. On failure the file is cut back
// to where the checkpoint began and the store's indexes are as they were.
int chunkStoreWriteWalCheckpoint(ChunkStore* store, int64_t alignmentUnit, bool* written);

// Finds the newest checkpoint, loads it and replays the log after it. loaded tells whether it did;
// otherwise [skipStart, skipEnd) is the region of an unusable checkpoint (both 0: none).
int chunkStoreTryLoadWalCheckpoint(ChunkStore* store, bool* loaded, int64_t* skipStart, int64_t* skipEnd);
