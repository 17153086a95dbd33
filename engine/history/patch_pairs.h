// The tables vask_patch compares: one pair per table that exists in either revision, each with its
// catalog and schema entries on both sides. A table of the to side is paired with the from table of
// the same name, or else with a from table it was renamed from; the rest of the from side are
// dropped tables. Pairs are sorted by name, the to name first.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "btree/table_catalog.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/catalog_lists.h"
#include "vc/schema_entries.h"

// One revision's catalog and schema rows.
struct PatchRevision {
  CatalogList catalog;
  SchemaRows schema;

  int load(sqlite3* db, const ProllyHash& catalogHash);
};

struct PatchTablePair {
  const VaskmereSchemaEntry* fromSchema;  // null when the side has no such table
  const VaskmereSchemaEntry* toSchema;
  const TableEntry* fromEntry;
  const TableEntry* toEntry;
  const char* fromName;  // the catalog entries' names; they differ for a renamed table
  const char* toName;
};

// The schema row of a table: named exactly so, of type "table" (any case), not an "sqlite_" name.
const VaskmereSchemaEntry* patchFindTableSchema(const SchemaRows& schema, const char* name);

// Pairs the tables of the two revisions. SQLITE_NOMEM; the tree errors of the rename test only
// make it fail.
int patchBuildTables(sqlite3* db, const PatchRevision& from, const PatchRevision& to,
                     SqliteArray<PatchTablePair>* pairs);

// Whether the pair needs no statement: the same name, CREATE text and rows, and the same indexes
// and triggers by name and SQL text on both sides.
bool patchTableUnchanged(const PatchTablePair& pair, const SchemaRows& from, const SchemaRows& to);
