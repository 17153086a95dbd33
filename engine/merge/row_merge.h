// The three-way merge of one table's rows. The merged tree is ours' tree plus the edits that theirs'
// changes call for: every key theirs did not change, and every conflict, keeps ours' row. Index
// trees of the table follow the merged rows entry by entry; an entry a change leaves as it was
// (same key, same value, or out of a partial index before and after) is not written. The fast path merges whole trees
// structurally (prolly/tree_merge.h) for tables whose rows need no index upkeep and no checks.
#pragma once

#include <cstdint>

#include "btree/index_row_delta.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "objects/conflicts_blob.h"
#include "prolly/mut_map.h"
#include "sqlite3.h"

// One index tree of the table being merged.
struct MergeIdxInfo {
  uint32_t tableNumber;
  ProllyHash root;        // ours'
  ProllyHash mergedRoot;  // out
  uint8_t flags;          // the index tree's key-kind flags
  ProllyMutMap pending;   // created and freed by mergeTableRows
  VaskmereIndexEntryBuilder* entries;  // owned
};

// Names (borrowed) of schema objects the schema table's row merge treats specially: renamed on one
// side and dropped on the other, and renamed on both sides.
struct MergeRowPolicy {
  const char** renameOverDrop;
  int32_t renameOverDropCount;
  const char** dualRename;
  int32_t dualRenameCount;
};

// 1 when `allowed` is set and the connection's table of that name has no index (those of PRIMARY
// KEY and UNIQUE constraints included), no CHECK constraint, no NOT NULL column outside the primary
// key, and neither has nor is referred to by a foreign key with an ON DELETE or ON UPDATE action;
// else 0.
int canFastMerge(sqlite3* db, const char* tableName, int allowed);

// Merges theirs into ours against the ancestor, row by row, with the indexes' trees. On success
// *mergedRoot and each index's mergedRoot are set. The conflict rows pass to the caller
// (*conflicts, *conflictCount; free with freeConflictRows) whenever the diff completed, also when a
// flush failed afterwards. SQLITE_ERROR when theirs' key kind differs from ours', or a non-empty
// ancestor's does; SQLITE_NOMEM; the diff's, the index entries' and the flushes' failures.
int mergeTableRows(sqlite3* db, const ProllyHash& ancestorRoot, const ProllyHash& oursRoot,
                   const ProllyHash& theirsRoot, uint8_t oursFlags, uint8_t ancestorFlags, uint8_t theirsFlags,
                   ProllyHash* mergedRoot, int32_t* conflictCount, ConflictRow** conflicts, MergeIdxInfo* indexes,
                   int32_t indexCount, const MergeRowPolicy* policy);
