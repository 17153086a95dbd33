// The column-level merge of a table whose CREATE TABLE text changed on both sides: which side's
// text is the base and which column additions, drops and renames must still be replayed on it with
// ALTER TABLE, or the conflict that stops it. Text only: nothing is executed.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "merge/schema_ir.h"
#include "sqlite3.h"
#include "vc/merge_preconditions.h"

// The columns of a CREATE TABLE text, as schemaIrBuild reads them (its codes); the signatures are
// dropped. Free with freeColumns.
int parseColumns(const char* createSql, ParsedColumn** columns, int32_t* count);

// The type and constraints of a column definition: just after its name and the trivia after it;
// the end of the text when nothing follows or the name cannot be read.
const char* schemaColumnDefinitionTail(const char* definition);

// The column's name as its definition writes it, dequoted, letter case kept; null when out of
// memory. Free with sqlite3_free.
char* schemaColumnWrittenName(const char* definition);

// The column of that name (ASCII case ignored), or null.
const ParsedColumn* findColumn(const ParsedColumn* columns, int32_t count, const char* name);

// Whether the two columns' type and constraints are token-equivalent (names not compared).
int parsedColumnDefinitionsMatch(const ParsedColumn* a, const ParsedColumn* b);

// Whether two definitions of one added column merge: token-equivalent, or equivalent once each
// is cut where a trailing generated-column clause starts.
int schemaColumnsMergeEquivalent(const char* a, const char* b);

// Whether the side's column `name`, which the ancestor lacks, is a plain addition rather than a
// rename in place of the ancestor's column at its position.
int columnPlainlyAdded(const ParsedColumn* side, int32_t sideCount, const ParsedColumn* anc, int32_t ancCount,
                       const char* name);

// Whether the side's column at position k renames the ancestor's column at k, unless the other
// side added that name plainly.
int columnRenamedAt(const ParsedColumn* side, int32_t sideCount, const ParsedColumn* anc, int32_t ancCount, int32_t k,
                    const ParsedColumn* other, int32_t otherCount);

// The three-way column merge of the ancestor's, ours' and theirs' CREATE TABLE texts. 0 merged
// with the lists handed out (owned texts; free each and the array with sqlite3_free): the added
// column definitions, the dropped column names and the rename pairs (old name, new name as the
// renaming side wrote it, dequoted), worked out against the base side (`baseSide` 0 or 1 ours, 2
// theirs); 1 conflict with its message when asked for; 7 out of memory; 11 a text that cannot be
// read. The rename list is worked out only when the dropped list is asked for too.
int trySchemaColumnMerge(const char* anc, const char* ours, const char* theirs, char*** added, int32_t* addedCount,
                         char*** dropped, int32_t* droppedCount, char*** renames, int32_t* renameCount,
                         int* baseSide, int* definitionsDiffer, char** message);

// Appends one action for the table taking the three lists; 7 when out of memory (the lists then
// stay the caller's).
int recordSchemaColumnChanges(SchemaMergeAction** actions, int32_t* actionCount, const char* table, char** added,
                              int32_t addedCount, char** dropped, int32_t droppedCount, char** renames,
                              int32_t renameCount);
int recordSchemaAddColumns(SchemaMergeAction** actions, int32_t* actionCount, const char* table, char** added,
                           int32_t addedCount);

// Whether a table whose definition changed on both sides can be merged by columns: 0 resolved
// (`baseSide` the side whose text stands, `columnsMerged` set when changes were recorded as an
// action), 1 a schema conflict with its message, or 7 when recording an action runs out of memory.
// Entries are paired by table number, so a table renamed on one side is still found.
int tryResolveSchemaDivergence(sqlite3* db, const char* table, const ProllyHash* anc, const ProllyHash* ours,
                               const ProllyHash* theirs, SchemaMergeAction** actions, int32_t* actionCount,
                               int* columnsMerged, int* baseSide, char** message);

// The column merge's conflict text for a table in schema conflict: 0 with the message (or null
// when the columns merge, or a text is absent); 7 or 11.
int vaskmereTableSchemaConflictDetail(const char* anc, const char* ours, const char* theirs, char** message);
