// What changed between two table catalogs, as the rows of vask_status: renamed tables (by table
// number, then by content), views and triggers as one `vask_schemas` row, new, modified and deleted
// tables, and tables whose indexes changed.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// The status texts.
inline constexpr const char* kStatusNewTable = "new table";
inline constexpr const char* kStatusModified = "modified";
inline constexpr const char* kStatusDeleted = "deleted";
inline constexpr const char* kStatusRenamed = "renamed";
inline constexpr const char* kStatusSchemaConflict = "schema conflict";
// The row name standing for every view and trigger.
inline constexpr const char* kStatusSchemasName = "vask_schemas";

struct VaskmereStatusRow {
  char* tableName;  // owned; "old -> new" for a rename
  int32_t staged;
  const char* status;  // one of the texts above
};

// A growable row array (16 rows, then doubling).
struct VaskmereStatusRows {
  VaskmereStatusRow* rows = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

// Appends a row with a copy of the name. SQLITE_NOMEM when the name cannot be copied or the array
// cannot grow (nothing is appended then).
int statusRowsAppend(VaskmereStatusRows* rows, const char* tableName, int32_t staged, const char* status);
// Frees every name and the array; the rows are left empty.
void statusRowsClear(VaskmereStatusRows* rows);

// Appends the rows of the changes from the old catalog to the new one, each with the staged flag.
// With a filter name, only rows named exactly so are added, and as far as possible only that
// table is looked at. In an unstaged comparison (staged 0) new tables are checked against the
// ignore rules, and ignored ones get no row; contradicting rules give SQLITE_ERROR with their
// message in *message (sqlite3_malloc). Errors of loading catalogs and schema rows and of reading
// trees end the comparison with their code; rows appended before stay.
int vaskmereStatusCompareCatalogs(sqlite3* db, const ProllyHash& oldCatalog, const ProllyHash& newCatalog,
                                  int32_t staged, const char* filter, VaskmereStatusRows* rows, char** message);
