// Content hashes: a revision, a table, a whole database or a table catalog named by one hash, so
// that callers can tell two states apart without reading them. Every result is 40 lower-case
// hexadecimal digits; a NULL argument gives NULL.
//
// Catalog refs (the optional last argument of the table, database and catalog hashes): "WORKING"
// and "STAGED" in any letter case, the empty text counting as "WORKING", or any revision text,
// whose commit's catalog is taken.
#pragma once

#include "sqlite3.h"

// vask_hashof(ref): the commit the revision text resolves to.
void vaskmereHashofFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// vask_hashof_table(table [, ref]): the table's root hash and the hash of its canonical CREATE text,
// hashed together; the current tables (pending edits included) without a ref.
void vaskmereHashofTableFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// vask_hashof_db([ref]): every table and schema object of a catalog, independent of the table
// numbers the storage assigned; the current tables without a ref.
void vaskmereHashofDbFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// vask_hashof_catalog([ref]): the address of the catalog itself; the working catalog without a ref.
void vaskmereHashofCatalogFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers the four functions with their argument counts.
int vaskmereHashofRegister(sqlite3* db);
