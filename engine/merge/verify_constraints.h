// Checking the working data's constraints on demand: the detection run over chosen tables with all
// five detectors in one batch, and the procedure vask_verify_constraints.
//
//   vask_verify_constraints([-a | --all] [--output-only] [table ...])
// checks the tables changed since the head commit (every table with --all), narrowed to the named
// ones, replaces their recorded violations by what it finds (unless --output-only) and answers 1
// when violations exist, else 0.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "chunkstore/hashing/prolly_hash.h"
#include "merge/violation_detect.h"
#include "sqlite3.h"

// Runs the five detectors (foreign keys, unique indexes, CHECK, NOT NULL, STRICT) in one batch,
// limited to the filter (none: all tables). With `clearFirst` the filtered tables' recorded
// violations (all of them for an empty filter) are dropped inside the batch, so a failed run
// leaves the recorded set as it was. The batch is stored only with `store` and when every
// detector succeeded. A database whose schema holds none of the words a constraint needs is not
// examined. *total (may be null) receives the number found, on success only; *message (may be
// null; an earlier text is freed) the first failing detector's message.
int vaskmereDetectConstraintViolationsFiltered(sqlite3* db, const ProllyHash* ancestor, const char* const* filter,
                                               int32_t filterCount, int store, int32_t* total, bool clearFirst = false,
                                               char** message = nullptr);

// Everything the five detectors ask of the table's changed rows, for the walk that answers it at
// once (DetectCatalogs::combineChangedRowChecks); the CREATE text is read from the schema.
int changedRowQueriesOfDetectors(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table,
                                 const TableKey& key, std::vector<OffenderQuery>* queries);

// The user tables whose catalog entry differs between the catalog with the given hash (all zeros:
// empty) and the current one, as owned copies (free with freeStringList).
int collectChangedTables(sqlite3* db, const ProllyHash* base, char*** names, int32_t* count);
void freeStringList(char** names, int32_t count);

// Whether vask_constraint_violations lists a table with violations: any, for a count of 0, else
// one of the named (ASCII case ignored).
int hasRecordedViolations(sqlite3* db, const char* const* names, int32_t count, int* found);

void vaskVerifyConstraintsFunc(sqlite3_context* context, int argc, sqlite3_value** argv);
