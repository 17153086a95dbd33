// Installing a merged catalog in the working tables of the connection: the schema changes the
// catalog merge could not write into the merged schema rows are replayed as ALTER TABLE
// statements, indexes and virtual tables whose contents follow other data are rebuilt, statistics
// are refreshed, and the result becomes the branch's staged and working state.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/merge_preconditions.h"

// Frees each name and the array; null with count 0 is allowed.
void vaskmereFreeNameList(char** names, int32_t count);

// "REINDEX" of each named index, in order, with the index's uniqueness enforcement switched off
// for its rebuild, so that duplicate keys the merge brought together are left to the violation
// detection. The first failure stops the list.
int vaskmereReindexNamedIndexes(sqlite3* db, char** names, int32_t count);

// The ALTER TABLE statements that replay the actions: every table rename first, then per action
// its added columns, column renames and dropped columns. New names stand bare only where SQL
// allows. SQLITE_ERROR, with the table named in *message, when an added column's text would not
// make exactly one ALTER TABLE statement (definitions come from other sides' CREATE texts, which
// can arrive from a remote); nothing is run in any case. The list is the caller's (free with
// vaskmereFreeNameList).
int mergeAlterStatements(const SchemaMergeAction* actions, int32_t actionCount, char*** statements, int32_t* count,
                         char** message);

// Installs the merged catalog that the working tables were switched to. With no conflicts: the
// listed indexes are rebuilt, the actions replayed, the listed virtual tables rebuilt and ANALYZE
// run when the database keeps statistics; then the working tables are written out as the merged
// catalog (*merged takes its hash), staged, and stored as the branch's working state. With
// conflicts only the last step runs. Frees and empties the three lists on every outcome.
// A refusal leaves its message in *message (an earlier text is freed).
int mergeRefInstallMergedCatalog(sqlite3* db, ProllyHash* merged, int32_t conflictCount, SchemaMergeAction** actions,
                                 int32_t* actionCount, char*** reindexNames, int32_t* reindexCount,
                                 char*** rebuildNames, int32_t* rebuildCount, char** message);
