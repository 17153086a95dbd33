// The row policy of the schema table's own row merge: tables renamed on one side and dropped on the
// other, and tables renamed on both sides, whose schema rows are settled without a conflict.
#pragma once

#include "merge/row_merge.h"
#include "merge/table_data_merge.h"

// Adds the ancestor name of every table that one side renamed (rows and body unchanged) while the
// other dropped the old name: theirs' entries first, then ours'. SQLITE_OK or SQLITE_NOMEM (what was
// added stays).
int mergePass1CollectRenameOverDrop(MergePass1Context* ctx, MergeRowPolicy* policy);

// Adds the name of every named ancestor table (number 2 or more) that ours and theirs both hold
// under names that differ from it and from each other (ASCII case ignored). SQLITE_OK or SQLITE_NOMEM.
int mergePass1CollectDualRename(MergePass1Context* ctx, MergeRowPolicy* policy);

// Frees both lists (the names are borrowed) and zeroes the policy.
void mergePass1FreeRowPolicy(MergeRowPolicy* policy);
