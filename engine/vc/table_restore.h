// Restoring named tables of the working state from a source: the staged state of the current branch
// (its head commit when nothing is staged), or a revision, whose restored tables are then staged.
// Each table gets the source's definition, indexes and rows; a table the source lacks is dropped;
// a virtual table's shadow tables get the source's trees. The schema is changed with ordinary DDL,
// the rows by replacing catalog entries, so no row is copied.
#pragma once

#include "sqlite3.h"

// Every word is checked before anything changes: it must name a table of the source (an entry, or a
// virtual table's schema row) or, without a revision, a live table. SQLITE_OK; SQLITE_NOTFOUND for a
// source or word that cannot be found (nothing changed); SQLITE_ERROR for a source CREATE text that
// is not a single CREATE of the expected object; the codes of the steps. On any failure the named
// tables are as they were. Staging errors are also set on the context.
int vaskmereCheckoutTables(sqlite3* db, sqlite3_context* context, const char* revision, sqlite3_value** words,
                           int firstWord, int wordCount);
