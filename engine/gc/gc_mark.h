// The mark phase of garbage collection: every chunk reachable from the store's roots, found breadth
// first. Roots, in order: the refs blob (rootHash), each branch's commit and working set, each tag's
// commit, each tracking entry's commit, every pending chunk, and the hashes of the connection's open
// sessions. The walk reads each chunk once (a chunk is marked when first queued, so it is queued and
// read only once) and follows the children of its kind (objects/chunk_kinds.h).
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// What was being read when a reachable chunk was missing or corrupt.
struct GcMarkFailure {
  bool filled;
  int rc;
  ProllyHash hash;
  ProllyHash parent;       // all zero for a root
  const char* source;      // "refs-table", "branch-commit", ..., "child"
  const char* parentKind;  // the parent's kind name, null for a root
  int32_t parentLevel;     // -1 unless the parent is a prolly node
  int32_t parentItems;     // -1 unless the parent is a prolly node
  int32_t childIndex;      // position among the parent's children
};

using GcHashCallback = int (*)(void* context, const ProllyHash* hash);

// Supplies the hashes of the connection's sessions over this store (head commit, catalogs, merge and
// conflict state, open table roots), calling the callback for each; the first non-zero callback
// result is returned. The versioned table storage provides it; null means no sessions.
using GcSessionSeeder = int (*)(sqlite3* db, ChunkStore* store, GcHashCallback callback, void* context);

// Decides, for a chunk a walk from given roots reaches, whether it is read and its children followed
// (true) or only looked up (false): a walk that checks what one transfer wrote descends only into
// those chunks, since a store holds the whole graph below any chunk it held before.
using GcDescendFilter = bool (*)(void* context, const ProllyHash& hash);

// A set sized for the store's index (eager entries plus the lazy view's), between 64 and 2^31 - 1.
int gcMarkSetInit(const ChunkStore* store, ProllyHashSet* marked);

// Marks every reachable chunk. A missing (SQLITE_NOTFOUND) or corrupt (SQLITE_CORRUPT) chunk fills the
// failure record and stops with that code; other errors stop without a record. SQLITE_NOTADB for a
// store that holds no chunk store; SQLITE_NOMEM when the work queue cannot grow.
int gcMarkReachable(sqlite3* db, ChunkStore* store, GcSessionSeeder seeder, ProllyHashSet* marked,
                    GcMarkFailure* failure);

// The same walk from the given roots (all-zero ones skipped) instead of the store's. With a filter, a
// chunk it refuses is only looked up, and one the store lacks stops the walk with SQLITE_NOTFOUND
// without a failure record.
int gcWalkFromRoots(ChunkStore* store, const ProllyHash* roots, int32_t count, ProllyHashSet* marked,
                    GcDescendFilter descend, void* descendContext, GcMarkFailure* failure);

// "gc mark phase failed: missing chunk <hash> ..." with the failure's details, truncated to size.
void gcFormatMarkFailure(char* buffer, int size, const GcMarkFailure* failure);
