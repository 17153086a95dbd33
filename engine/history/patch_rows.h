// The row statements of one table of vask_patch: each row that differs between the pair's two
// trees becomes an INSERT, a DELETE or an UPDATE naming only its changed columns, in the key order
// of the tree. Equal subtrees are skipped by the tree diff, so the cost follows the changes.
#pragma once

#include "history/patch_pairs.h"
#include "history/patch_side_schema.h"
#include "history/patch_statements.h"

// Appends the pair's row statements as "data" rows named after the to name. A side without a
// schema (a created table, or one whose rows are all inserted again) contributes no columns;
// `withFrom` false treats the from tree as empty. SQLITE_ERROR with the message on the table object
// when a side has no rowid alias left; SQLITE_NOMEM; the walk's and the record rebuild's errors.
int patchAppendData(sqlite3_vtab* vtab, PatchStatements* out, sqlite3* db, const PatchTablePair& pair,
                    const PatchSideSchema& from, const PatchSideSchema& to, bool withFrom);
