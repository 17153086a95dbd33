// The column names an index definition uses, and the tests a merge makes with them against a
// table's definition before and after one side's change: a column renamed in place, a column
// dropped, two indexes sharing a column, dependents that name a column. Text only; every test
// answers 0 on any text it cannot read.
#pragma once

#include <cstdint>

#include "sqlite3.h"

// Reports every name an index definition uses, from its first "(" to the end of the text (a partial
// index's WHERE clause included): quoted names dequoted, bare words other than function names,
// ASC, DESC, FIRST, LAST, NULLS and COLLATE with its collation; string literals skipped. Nothing is
// reported when the parentheses do not close. 0, the first non-zero callback result, or 7.
int mergeIndexEachColumn(const char* createIndexSql, int (*callback)(void* context, const char* name),
                         void* context);

// 1 when the two index definitions share a column name (ASCII case ignored).
int mergeIndexColumnsOverlap(const char* a, const char* b);

// 1 with the first index column (a copy, when asked for) that the change of the table's
// definition from `before` to `after` renamed in place.
int mergeIndexColumnRenamedAway(const char* createIndexSql, const char* before, const char* after, char** column);

// 1 with the first index column (a copy, when asked for) that the change dropped rather than
// renamed in place.
int mergeIndexColumnGoneFrom(const char* createIndexSql, const char* before, const char* after, char** column);

// 1 when the change renamed that column in place, with the new name (a copy, when asked for).
int mergeSideRenamedColumnTo(const char* before, const char* after, const char* column, char** newName);

// 1 when the texts are equal once spaces, tabs, quote characters and brackets are dropped, ASCII
// case ignored.
int mergeIndexColListSame(const char* a, const char* b);

// Appends a copy of the name; a null list is ignored. 0 or 7.
int mergeAppendReindexName(char*** names, int32_t* count, const char* name);

// 1 when the text holds the name as a bare word or as the content of a quoted run (ASCII case
// ignored); for an index the search starts after its first "(".
int mergeSqlNamesColumn(const char* sql, const char* type, const char* name);
