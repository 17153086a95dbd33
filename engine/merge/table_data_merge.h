// The per-table data step of a merge's first pass: one table that exists on all sides gets its rows
// and its indexes' trees merged, and the merged catalog entry, index roots and data conflicts are
// handed back to the pass. Also the primary-key signature the pass compares across the sides.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "merge/row_merge.h"
#include "objects/conflicts_blob.h"
#include "sqlite3.h"
#include "vc/merge_preconditions.h"
#include "vc/schema_entries.h"

struct MergeSides;
struct MergeDeferredIndex;

// A merged root for one index tree, which the pass puts into the merged catalog's index entry.
struct MergeIndexRootUpdate {
  uint32_t tableNumber;
  ProllyHash root;
};

// What the first pass shares with its per-table steps.
struct MergePass1Context {
  sqlite3* db;  // its main schema describes ours
  const TableEntry* ancestorCatalog;
  int32_t ancestorCount;
  const TableEntry* oursCatalog;
  int32_t oursCount;
  const TableEntry* theirsCatalog;
  int32_t theirsCount;
  const VaskmereSchemaEntry* ancestorSchema;
  int32_t ancestorSchemaCount;
  const VaskmereSchemaEntry* oursSchema;
  int32_t oursSchemaCount;
  const VaskmereSchemaEntry* theirsSchema;
  int32_t theirsSchemaCount;
  TableEntry* mergedCatalog;  // sized by the pass; appends never grow it
  int32_t* mergedCount;
  ConflictTable** conflictTables;
  int32_t* conflictTableCount;
  int32_t* conflictTotal;  // data conflicts and table-level schema conflicts
  MergeIndexRootUpdate* indexRoots;
  int32_t indexRootCount;
  int32_t indexRootCapacity;  // 4, then doubling
  char** errorMessage;        // where a refusal's message goes; may be null
  int fullMerge;              // 1 for a merge, 0 when a commit is applied (cherry-pick, revert, rebase)
  // What the whole pass needs beyond one table's step.
  const MergeSides* sides;  // the arrays above, indexed by name and number
  const ProllyHash* ancestorHash;
  const ProllyHash* oursHash;
  const ProllyHash* theirsHash;
  SchemaMergeAction** actions;  // may be null
  int32_t* actionCount;
  int disjointSchemaChanges;  // both sides changed the schema, no object on both
  int reverting;              // a commit is being reverted
  char*** reindexNames;       // indexes rebuilt after installation; may be null
  int32_t* reindexCount;
  // Per entry of theirs' catalog: set when the pass matched it with an entry of ours. Table
  // numbers are given out again in name order whenever a catalog is written, so a number alone
  // does not tell that two sides' trees are one table.
  uint8_t* theirsPaired;
  // Index trees both sides changed, merged at the end of the pass only when the row merge of their
  // table did not keep them up (its roots replace theirs whenever it did).
  MergeDeferredIndex* deferredIndexes = nullptr;
  int32_t deferredIndexCount = 0;
  int32_t deferredIndexCapacity = 0;
};

// Which definition the column-level schema merge chose for the table.
enum MergeSchemaChoice { kMergeSchemaNone = 0, kMergeSchemaOurs = 1, kMergeSchemaTheirs = 2 };

// Merges one table's rows (fast path when `canFastMerge` allows and neither side changed the
// schema, else row by row with the table's index trees), appends the merged entry (ours' with the
// merged root; theirs' schema hash and flags when the choice is theirs' or only theirs changed the
// schema), one index root update per index tree, and the data conflicts under conflictName.
// SQLITE_OK, SQLITE_NOMEM, or the merge's failure.
int mergePass1MergeTableData(MergePass1Context* ctx, const char* tableName, const char* conflictName,
                             const TableEntry& oursEntry, const TableEntry& ancestorEntry, const ProllyHash& theirsRoot,
                             int oursSchemaChanged, int theirsSchemaChanged, int schemaChoice,
                             const TableEntry& theirsEntry);
// The same, with the merged entry written to `slot` instead of appended.
int mergePass1MergeTableDataInto(MergePass1Context* ctx, const char* tableName, const char* conflictName,
                                 const TableEntry& oursEntry, const TableEntry& ancestorEntry,
                                 const ProllyHash& theirsRoot, int oursSchemaChanged, int theirsSchemaChanged,
                                 int schemaChoice, const TableEntry& theirsEntry, TableEntry* slot);

// The index records of the connection's table (none when it has no table or no index trees in ours'
// catalog): one per index with a tree, skipping a WITHOUT ROWID table's primary key.
int mergePass1CollectIdxInfo(MergePass1Context* ctx, const char* tableName, MergeIdxInfo** records, int32_t* count);
// Frees the records' entry builders and the array; null is a no-op.
void mergePass1FreeIdxInfo(MergeIdxInfo* records, int32_t count);

// The primary key of the table the CREATE text defines, as "name type collation ASC|DESC" items
// joined by ","; the empty text for no primary key. The text runs in a private database, as one
// CREATE TABLE statement and nothing else. *signature is the caller's (sqlite3_free); null on
// failure.
int mergePass1PkSignature(const char* createSql, const char* tableName, char** signature);
// Appends one item to the signature in place. SQLITE_OK or SQLITE_NOMEM.
int mergePass1AppendSigRow(char** signature, const char* name, const char* type, const char* collation, int desc);
