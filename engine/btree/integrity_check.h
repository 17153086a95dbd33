// PRAGMA integrity_check on a versioned database. There are no pages to check: the check reads every
// chunk reachable from the repository's references (and from each table's root) and makes sure each
// can be read and parsed. Missing and unparsable chunks are findings, counted and walked past;
// running out of memory and I/O errors end the check, and so does sqlite3_interrupt() on the
// connection (SQLITE_INTERRUPT): on a large history the walk reads the whole file.
#pragma once

#include <cstdint>
#include <memory>

#include "btree/btree_ops.h"
#include "btree/integrity_read_ahead.h"
#include "btree/sqlite_array.h"
#include "chunkstore/chunk_store.h"
#include "chunkstore/prolly_hash_set.h"

// One walk over the chunk graph. Its visited set is shared by every root of one check, so each chunk
// is read once however many commits, trees and working sets share it. The work stack is explicit,
// so deep trees and long histories need no recursion.
struct IntegrityWalk {
  sqlite3* db;  // whose interruption ends the walk; null for none
  ChunkStore* store;
  ProllyHashSet* visited;
  int32_t errorLimit;  // 0: no limit
  int32_t errorCount;
  SqliteArray<ProllyHash> stack;
  std::unique_ptr<IntegrityReadAhead> readAhead;  // made by the first root walked
};

// Queues one hash (walk is an IntegrityWalk) unless it is empty, already visited, or the error
// limit is reached. SQLITE_NOMEM when the stack or the visited set cannot grow.
int integrityCheckChildCb(void* walk, const ProllyHash* child, int32_t position);

// Checks everything reachable from root, counting missing (SQLITE_NOTFOUND) and unparsable
// (SQLITE_CORRUPT) chunks; any other error ends the walk and is returned, as does an interruption
// of the walk's connection (SQLITE_INTERRUPT).
int integrityCheckChunkGraph(IntegrityWalk* walk, const ProllyHash* root);

// Walks the refs blob, every branch's commit and working set, every tag, every remote-tracking
// branch, then the session's merge commit (during a merge) and unresolved conflicts. *errorCount
// (when given) is set to 0 first and receives the number of findings, also when an error is
// returned. A null handle, one without a store, or a stock database: SQLITE_OK with 0. A store that
// repaired a damaged log at open counts 1 without walking.
int vaskmereCheckRepoGraphIntegrity(Btree* p, int32_t errorLimit, int32_t* errorCount);
