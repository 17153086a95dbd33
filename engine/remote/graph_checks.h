// The graph checks of the remote layer: that every chunk below some roots is in a store, that a refs
// blob's branch has its whole graph there, and whether one commit is an ancestor of another.
// None changes the store or takes a lock.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"

// SQLITE_OK when every chunk reachable from the roots (all-zero ones skipped) is in the store;
// SQLITE_CORRUPT when one is missing; the read or decode error otherwise.
int remoteValidateGraph(ChunkStore* store, const ProllyHash* roots, int32_t count);

// The check after a transfer: the chunks the transfer wrote (`written`) are read and their children
// followed; any other chunk they reach is only looked up, since a store holds the whole graph below
// each chunk it held before. Null `written` walks the whole graph. Results as remoteValidateGraph.
int remoteValidateWrittenGraph(ChunkStore* store, const ProllyHash* roots, int32_t count,
                               const ProllyHashSet* written);

// The check after a fetch or clone whose walk reached `hashes` (its roots and the children of every
// chunk it read), begun when the store's reloadCount was `reloadsBefore`: SQLITE_OK when each is
// still in the store, SQLITE_CORRUPT when one is gone, the lookup error otherwise. The walk checked
// every chunk it received against its hash and learnt the children from their bytes, so looking them
// up is enough; nothing is read again. Only a collection drops chunks, by replacing the file, which
// the writer lock's refresh reloads: a file store not reloaded since the walk began holds them all,
// and is not looked at (its index pages would be read for every chunk the walk found there).
int remoteCheckReachedChunks(ChunkStore* store, uint32_t reloadsBefore, const ProllyHash* hashes, int32_t count);

// SQLITE_OK when the blob names the branch and the graph under its commit and working set is in the
// store (checked as remoteValidateWrittenGraph checks it); SQLITE_NOTFOUND for an empty blob or one
// without the branch; the decode or walk error otherwise.
int vaskmereValidateRefsTargetGraph(ChunkStore* store, const uint8_t* blob, int32_t length, const char* branch,
                                    const ProllyHashSet* written);

// 1 when `ancestor` is `descendant` or one of its ancestors in the store's commits, 0 when not (or a
// commit on the way cannot be read), -1 when memory runs out. Breadth first.
int syncIsAncestor(ChunkStore* store, const ProllyHash& ancestor, const ProllyHash& descendant);
