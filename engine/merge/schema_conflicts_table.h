// vask_schema_conflicts: during a merge, a row per table in schema conflict with the three sides'
// schema texts (the CREATE TABLE text followed by its indexes', "<deleted>" where a side lacks the
// table) and a description of why they could not be merged.
#pragma once

#include <cstdint>

#include "sqlite3.h"
#include "vc/schema_entries.h"

// The eponymous module.
const sqlite3_module* vaskmereSchemaConflictsModule();

// One side's schema text of the table: its CREATE TABLE text, then the CREATE texts of its named
// indexes (tbl_name ASCII case ignored), joined by ";\n"; else the text of the first entry of that
// name whatever its type; else "<deleted>". A new sqlite3_malloc text, or null when out of memory.
char* schemaConflictSql(const VaskmereSchemaEntry* entries, int32_t count, const char* table);

// Why the table's definitions could not be merged; a new text, or null when out of memory.
char* schemaConflictDescription(const VaskmereSchemaEntry* base, int32_t baseCount, const VaskmereSchemaEntry* ours,
                                int32_t oursCount, const VaskmereSchemaEntry* theirs, int32_t theirsCount,
                                const char* table, const char* baseText, const char* oursText,
                                const char* theirsText);
