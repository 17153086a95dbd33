// The five constraint-violation detectors. Each takes the detector call (violation_detect.h),
// appends what it finds through vaskmereAppendConstraintViolation (into the open batch when there
// is one), sets the call's count and fills its error slot with the first failure's message.
//
// With an ancestor each looks only at the rows changed since it (violation_detect.h); a foreign
// key whose parent changed checks its whole child, so orphans that were already there are
// reported; a unique index reports every run of equal keys that holds a changed row.
#pragma once

#include "merge/violation_detect.h"

// Child rows whose foreign key names no parent row (type 1).
int vaskmereDetectMergeFkViolations(const ViolationDetectorCall& call);
// Every row of a run of rows with equal keys under a unique index (type 2).
int vaskmereDetectMergeUniqueViolations(const ViolationDetectorCall& call);
// Rows whose CHECK expression is false (type 3; NULL is not a violation).
int vaskmereDetectMergeCheckViolations(const ViolationDetectorCall& call);
// Rows holding NULL in a NOT NULL column (type 4; one violation lists all such columns).
int vaskmereDetectMergeNotNullViolations(const ViolationDetectorCall& call);
// Rows of STRICT tables holding a value of another type than a typed column's (type 5).
int vaskmereDetectMergeStrictViolations(const ViolationDetectorCall& call);

// What the detectors ask of a changed table's rows (forEachOffendingRow), for a run that answers
// it in one walk over them: the foreign keys whose parent is unchanged and the unique indexes,
// and the CHECK clauses (of the CREATE TABLE text `sql`), NOT NULL and STRICT columns.
int keyDetectorQueries(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const TableKey& key,
                       std::vector<OffenderQuery>* queries);
int valueDetectorQueries(sqlite3* db, const DetectCatalogs& catalogs, const std::string& table, const std::string& sql,
                         std::vector<OffenderQuery>* queries);

// The CHECK clauses of a CREATE TABLE text, in order: the name CONSTRAINT gave (empty when none)
// and the expression as written between the parentheses. SQLITE_CORRUPT when a CHECK's
// parenthesis is not closed.
struct CheckClause {
  std::string name;
  std::string expression;
};
int scanCheckClauses(const std::string& sql, std::vector<CheckClause>* clauses);

// The predicate of a partial index: the text after the WHERE of its CREATE INDEX statement (found
// at parenthesis depth 0 outside quotes, after ON, as a whole word). Empty for a full index.
// SQLITE_CORRUPT for a missing statement or WHERE.
int uniqueIndexWhereSql(sqlite3* db, const char* index, bool partial, std::string* where);
