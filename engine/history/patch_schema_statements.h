// The schema statements of vask_patch for one table: drops and creates of its indexes and
// triggers, and for a changed definition either one ALTER TABLE statement (a single added or
// renamed column that a private database confirms turns the old CREATE text into the new one) or
// a rebuild: the table dropped and created again from its new CREATE text, its rows copied over
// through a temporary table "__vaskmere_patch_N" when the primary key stayed compatible.
#pragma once

#include <cstdint>

#include "history/patch_pairs.h"
#include "history/patch_side_schema.h"
#include "history/patch_statements.h"

// Drops of the table's triggers and of its indexes that the to side lacks or defines otherwise,
// in from-list order.
int patchAppendObjectDrops(PatchStatements* out, const char* table, const SchemaRows& from, const SchemaRows& to);

// Creates of the table's indexes that the from side lacks or defines otherwise, in to-list order.
int patchAppendIndexCreates(PatchStatements* out, const char* table, const SchemaRows& from, const SchemaRows& to);

// The SQL text of every entry of the type ("index", "trigger") on the table, in list order.
int patchAppendAssociated(PatchStatements* out, const char* table, const SchemaRows& list, const char* type);

// Whether rows keep their keys: the same key kind, and the same primary-key positions for the to
// side's key columns, each found in the from side by name (or by place when the column counts
// match and no from column has the name).
bool patchKeyCompatible(const PatchTablePair& pair, const PatchSideSchema& from, const PatchSideSchema& to);

// The statements of a table whose definition changed or which was renamed; `position` is the
// pair's place in the sorted list. SQLITE_CORRUPT for a CREATE text that cannot be read (or a
// rename-column candidate without a name); SQLITE_NOTFOUND for a missing item; SQLITE_NOMEM.
int patchAppendChangedTable(PatchStatements* out, const PatchTablePair& pair, const PatchSideSchema& from,
                            const PatchSideSchema& to, const SchemaRows& fromList, const SchemaRows& toList,
                            int32_t position, bool keyCompatible);
