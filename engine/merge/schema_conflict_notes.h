// Schema conflicts the first pass notes beside its per-table decisions: one object under its table,
// and the views and triggers that both sides changed in different ways.
#pragma once

#include "merge/table_data_merge.h"

// Records the object under the table (absent names as the empty text); a new table entry in the
// conflict list adds 1 to the conflict count. SQLITE_OK or SQLITE_NOMEM.
int mergePass1NoteSchemaConflict(MergePass1Context* ctx, const char* tableName, const char* objectName);

// Every view or trigger of ours, then of theirs that ours lacks, that both sides changed against the
// ancestor and that the two sides do not hold alike (same sql, tbl_name ignoring ASCII case), is
// recorded under ours' tbl_name, else theirs', else its own name. SQLITE_OK or SQLITE_NOMEM.
int mergePass1NoteAuxSchemaConflicts(MergePass1Context* ctx);
