// Schema text compared as the SQL engine tokenizes it: two definitions that differ only in letter
// case, white space, comments or a renamed name are recognised as the same, and the schema objects
// that a merge's two sides both changed are found by name. Pure functions of their arguments.
//
// Positions are pointers into NUL-terminated texts; `end` bounds each scan, and a token that would
// run past it is not usable.
#pragma once

#include <cstdint>

#include "vc/schema_entries.h"

// The length of the token at `at` with its type, or 0 when it is not usable (empty, or running
// past `end`).
int schemaTokenAt(const char* at, const char* end, int* type);

// Past the ")" that matches the "(" at `open`; null when a token is not usable or illegal, or the
// parenthesis never closes.
const char* schemaPastMatchingParen(const char* open, const char* end);

// Space, tab, newline, vertical tab, form feed or carriage return.
bool schemaIsAsciiSpace(char c);

// The first position at or after `at` that is not white space or a comment; the position of a token
// that is not usable; `end` when only trivia remains.
const char* schemaSkipTrivia(const char* at, const char* end);

// 1 when the two ranges hold the same tokens: trivia ignored, keywords, identifiers (quotes
// included), operators and punctuation equal ignoring ASCII case, string, blob and number literals
// byte for byte. An unusable or illegal token gives 0.
int schemaTokensEquivalent(const char* aStart, const char* aEnd, const char* bStart, const char* bEnd);

// The first token of the range, outside string and blob literals, whose text is the word (ASCII
// case ignored); null when there is none, when a token is not usable, or for an empty range.
const char* schemaFindToken(const char* start, const char* end, const char* word, int wordLength);

// 1 when the token is the word STORED in any letter case.
int schemaTokenTextIs(const char* token, int length);

// Where a trailing generated-column clause ("GENERATED [ALWAYS] AS (...)" or "AS (...)", then
// optionally STORED or VIRTUAL, then nothing) starts in a column definition; null when there is none.
const char* schemaGeneratedTailStart(const char* definition);

// A copy of a column definition without its CHECK clauses, trailing white space removed; null when
// out of memory. Free with sqlite3_free.
char* schemaColumnWithoutChecks(const char* definition);

// 1 when the texts are equal but for letter case and quoting of names, and for names that some pair
// of the rename list (old, new, old, new, ...) turns from A's into B's. Either text absent gives 0.
int mergeTextsEqualModuloRenames(const char* a, const char* b, char* const* renames, int32_t renameCount);

// 1 with the key's column names (owned, free each and the array with sqlite3_free) when the index
// definition is a plain list of bare column names with nothing after it; else 0 with nothing.
int mergeIndexPlainKey(const char* createIndexSql, char*** names, int32_t* count);

// 1 when one entry is absent and the other present, or both are present with a different type or
// tbl_name (compared only when both have one), a CREATE text in only one, or different CREATE
// texts (byte for byte); 0 otherwise, also when both are absent.
int schemaEntriesDiffer(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b);

// 1 when the object named `name` (exact) exists in only one of the lists, or in both with a
// different type or tbl_name (compared only when both have one), a CREATE text in only one, or
// different CREATE texts (byte for byte); 0 otherwise, also when neither has it.
int schemaEntryChangedByName(const VaskmereSchemaEntry* a, int32_t aCount, const VaskmereSchemaEntry* b,
                             int32_t bCount, const char* name);

// 1 when some schema object of the same name changed on both sides against the ancestor (a drop on
// both sides included).
int schemaChangesOverlapByName(const VaskmereSchemaEntry* anc, int32_t ancCount, const VaskmereSchemaEntry* ours,
                               int32_t oursCount, const VaskmereSchemaEntry* theirs, int32_t theirsCount);

// 1 when both entries are absent, or both present with type and tbl_name equal ignoring ASCII case
// (absent read as empty) and sql byte-equal or absent on both.
int mergeSchemaEntriesSame(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b);
