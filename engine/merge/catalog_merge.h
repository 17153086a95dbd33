// The three-way merge of whole database states: the ancestor's, ours' and theirs' catalogs merge
// into one stored catalog; refusals come back with their message, conflicts are recorded in the
// session, and the schema-merge actions and the names of indexes and virtual tables to rebuild go
// to the caller, which installs the result.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "objects/conflicts_blob.h"
#include "sqlite3.h"
#include "vc/merge_preconditions.h"

// Merges the catalogs (all-zero hash: empty) into *merged. *conflictCount (when given, only on
// success) counts conflicting rows and schema-conflict records that created a table entry.
// `actions`, `rebuildNames` and their counts may be null; `fullMerge` (the merge procedure) enables
// the rename pre-pass; `reverting` (a revert) is handed to the first pass. 0; 1 with a refusal's
// message in *message (when given; an earlier text is freed); 7; the failures of the loads, passes
// and stores. The lists stay the caller's on every outcome.
int vaskmereMergeCatalogs(sqlite3* db, const ProllyHash& ancestor, const ProllyHash& ours, const ProllyHash& theirs,
                          ProllyHash* merged, int32_t* conflictCount, char** message, SchemaMergeAction** actions,
                          int32_t* actionCount, int reverting, int fullMerge, char*** reindexNames,
                          int32_t* reindexCount, char*** rebuildNames, int32_t* rebuildCount);

// Stores the conflicts as the session's: a table with both data conflicts and schema-conflict
// objects is stored as its data entry followed by a row-less entry of the same name, so that its
// schema conflict survives the stored format. 0 or the first failure.
int recordMergeConflicts(sqlite3* db, const ConflictTable* tables, int32_t count);
