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
#include "chunkstore/hashing/prolly_hash_set.h"
#include "chunkstore/store/chunk_store.h"

// The chunks one check has queued, shared by all its roots, so that each chunk is read once however
// many commits, trees and working sets share it. A chunk that a catalog or an internal node names is
// a tree node, which the walk checks it is, as a read of that tree would; one named as a node and
// also in another way (only damage does that) is read once as each.
struct IntegrityVisited {
  ProllyHashSet other{};
  ProllyHashSet nodes{};

  IntegrityVisited() = default;
  ~IntegrityVisited();
  IntegrityVisited(const IntegrityVisited&) = delete;
  IntegrityVisited& operator=(const IntegrityVisited&) = delete;

  // SQLITE_OK or SQLITE_NOMEM.
  int init();
};

struct IntegrityWalkItem {
  ProllyHash hash;
  bool asNode;  // named as a tree node
};

// One walk over the chunk graph. The work stack is explicit, so deep trees and long histories need
// no recursion.
struct IntegrityWalk {
  sqlite3* db;  // whose interruption ends the walk; null for none
  ChunkStore* store;
  IntegrityVisited* visited;
  int32_t errorLimit;  // 0: no limit
  int32_t errorCount;
  bool childrenAreNodes;  // of the chunk whose children are being queued
  SqliteArray<IntegrityWalkItem> stack;
  std::unique_ptr<IntegrityReadAhead> readAhead;  // made by the first root walked
};

// Queues one hash (walk is an IntegrityWalk), named as a tree node when the walk's
// childrenAreNodes is set, unless it is empty, already queued so, or the error limit is reached.
// SQLITE_NOMEM when the stack or a visited set cannot grow.
int integrityCheckChildCb(void* walk, const ProllyHash* child, int32_t position);

// Checks everything reachable from root (a table's tree when rootIsNode), counting missing
// (SQLITE_NOTFOUND) and unparsable (SQLITE_CORRUPT) chunks, a chunk named as a tree node that is
// none among the latter; any other error ends the walk and is returned, as does an interruption of
// the walk's connection (SQLITE_INTERRUPT).
int integrityCheckChunkGraph(IntegrityWalk* walk, const ProllyHash* root, bool rootIsNode);

// Walks the refs blob, every branch's commit and working set, every tag, every remote-tracking
// branch, then the session's merge commit (during a merge) and unresolved conflicts. *errorCount
// (when given) is set to 0 first and receives the number of findings, also when an error is
// returned. A null handle, one without a store, or a stock database: SQLITE_OK with 0. A store that
// repaired a damaged log at open counts 1 without walking.
int vaskmereCheckRepoGraphIntegrity(Btree* p, int32_t errorLimit, int32_t* errorCount);
