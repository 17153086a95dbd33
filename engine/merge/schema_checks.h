// The checks a merge's first pass runs before it merges any table: schema changes of the two sides
// that each make sense alone but cannot be combined (an index or trigger over something the other
// side renamed, a dropped column whose values the other side changed, two indexes over the same
// key, a dependent over a column renamed while the other side renamed another) refuse the merge
// with a message; and the small tests about tables renamed on one side that the passes use.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "merge/table_data_merge.h"
#include "sqlite3.h"
#include "vc/schema_entries.h"

// 0 with *edited 1 when some row modified between the two trees changed its field at `column`
// (a field past a record's end reads as NULL); with `presentOnly`, only rows whose new record holds
// a non-NULL field there count. 0 with nothing for a negative column or an empty root; else the
// tree diff's error.
int mergeRowEditsColumn(sqlite3* db, const ProllyHash& before, const ProllyHash& after, uint8_t beforeFlags,
                        uint8_t afterFlags, int column, int presentOnly, int* edited);

// Each check: 0 to go on, 1 to refuse with the message stored in the context's error slot; the
// row-edit check also returns the tree diff's error.
int mergePass1CheckIndexOverRenamedColumn(MergePass1Context* ctx);
int mergePass1CheckTriggerOverRenamedTable(MergePass1Context* ctx);
int mergePass1CheckRowEditOfDroppedColumn(MergePass1Context* ctx);
int mergePass1CheckDuplicateIndexColumns(MergePass1Context* ctx);
int mergePass1CheckDependentOverDualRename(MergePass1Context* ctx);

// 1 when both entries are tables with CREATE texts identical from their first "(" on.
int mergeTableSchemaBodiesSame(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b);

// 0 when the old name is still in ours' or theirs' catalog, or the new name is in the ancestor's
// or theirs' (exact); else 1.
int mergeRenameNamesExclusive(const TableEntry* anc, int32_t ancCount, const TableEntry* theirs, int32_t theirsCount,
                              const TableEntry* ours, int32_t oursCount, const char* oldName, const char* newName);

// 1 when the renaming side renamed this table (same rows and body under a new name) and the other
// side dropped the old name, with the old name (borrowed from the catalogs) when asked for.
int mergeTableRenameOtherDrop(const TableEntry* anc, int32_t ancCount, const TableEntry* other, int32_t otherCount,
                              const TableEntry* renaming, int32_t renamingCount, const VaskmereSchemaEntry* ancSchema,
                              int32_t ancSchemaCount, const VaskmereSchemaEntry* renamingSchema,
                              int32_t renamingSchemaCount, const TableEntry* entry, const char** oldName);

// The catalog entry whose table number is that of the schema row with this type, name and
// tbl_name (exact, null read as empty); null when either is missing.
const TableEntry* findCatalogEntryBySchemaObject(const TableEntry* catalog, int32_t count,
                                                 const VaskmereSchemaEntry* schema, int32_t schemaCount,
                                                 const char* type, const char* name, const char* tblName);

// 1 when some table or index of A has no row in B with the same type, name and tbl_name.
int replayDropsDisjointSchemaObject(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                                    int32_t bCount);
