// What the merge, cherry-pick and revert commands build on: quoting names for the ALTER TABLE
// statements of a schema merge, the record of those schema changes, the refs-transaction callback
// that puts a branch's working set back when a merge is abandoned, and the test that refuses a
// revert while local changes would be overwritten.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"
#include "vc/schema_entries.h"

// One table's schema changes as a schema merge decides them. Every text and array is owned
// (sqlite3_malloc).
struct SchemaMergeAction {
  char* tableName;
  char** addColumns;  // column-definition texts
  int32_t addColumnCount;
  char** dropColumns;  // column names
  int32_t dropColumnCount;
  char** renameColumns;  // pairs: old name, new name
  int32_t renameColumnCount;  // names, twice the number of renames
  char* newTableName;  // null when the table keeps its name
};

// Frees every text and array of every action, then the array; null with count 0 is allowed.
void freeSchemaMergeActions(SchemaMergeAction* actions, int32_t count);

// A new sqlite3_malloc string: the name itself when it may stand bare in SQL (not empty, a letter or
// "_" first, then letters, digits, "_" or "$", and not a keyword of the SQL engine), else the name in
// double quotes with inner double quotes doubled. Null when out of memory.
char* mergeQuotedIfNeeded(const char* name);

// The context of applyAbortRefs: the branch, the commit it must still point at, and the working
// catalog to write back.
struct MergeAbortContext {
  const char* branch;
  const ProllyHash* expectedCommit;
  const ProllyHash* working;
};

// A refs mutation (context: MergeAbortContext) writing the branch's working set back with the given
// working catalog at the expected commit. SQLITE_NOTFOUND when the branch is missing (which ends the
// refs transaction without a commit); SQLITE_OK with nothing written when another writer moved the
// branch; SQLITE_ERROR when the main database is not versioned.
int applyAbortRefs(sqlite3* db, ChunkStore* store, void* context);

// Whether two catalog entries of one table differ: in root or schema hash; one absent entry
// differs, two absent ones do not.
bool vaskmereTableEntryDiffers(const TableEntry* a, const TableEntry* b);

// Whether going from catalog B to catalog A changes the table: its data or definition, its presence,
// or its index definitions.
bool revertTouchesTable(const TableEntry* aEntries, int32_t aCount, const TableEntry* bEntries, int32_t bCount,
                        const VaskmereSchemaEntry* aSchema, int32_t aSchemaCount, const VaskmereSchemaEntry* bSchema,
                        int32_t bSchemaCount, const char* table);

// SQLITE_OK with *dirty 1 when reverting the change from `parentCatalog` to `revertedCatalog` would
// overwrite local work: a staged state other than the head's, or a table changed (or dropped)
// locally that the reverted change also touches. The working catalog is stored as a chunk to be
// hashed. SQLITE_OK with *dirty 0 without a versioned main database; errors of the loads.
int vaskmereRevertCheckDirty(sqlite3* db, const ProllyHash* revertedCatalog, const ProllyHash* parentCatalog,
                             int* dirty);
