// vask_add: copies the state of tables from the working catalog into the staged catalog, which the
// next commit records. Called in a SELECT with command-line words:
//
//   -A, --all      stage every table ("." means the same)
//   -f, --force    stage tables even when an ignore rule of vask_ignore matches them
//   <name>...      stage these tables: live ones as they are now (a renamed table as a rename), dropped
//                  ones as deleted
//
// A table moves with its index roots and, for a virtual table, its shadow tables. The result is the
// integer 0. Staging changes only the session's staged catalog, and is made durable by persisting
// the working set; inside a transaction opened by one SAVEPOINT, the command commits it and stages
// once more after that commit.
#pragma once

#include <cstdint>

#include "btree/table_catalog.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"
#include "vc/ignore_rules.h"
#include "vc/schema_entries.h"

// The SQL function.
void vaskmereAddFunc(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers vask_add (any number of arguments; only top-level SQL may call it).
int vaskmereAddRegister(sqlite3* db);

// Stages every table (`all`) or the named ones (SQL values; NULL and "." are skipped), then persists
// the working set; a failed persist puts the staged catalog the call started with back. SQLITE_OK,
// or an error code with the error set on the context.
int vaskmereStageArgsAndPersist(sqlite3* db, sqlite3_context* context, ChunkStore* store, int nameCount,
                                sqlite3_value** names, int all, int force);

// Stages the named tables from the working catalog stored under `working` and writes the staged
// catalog. SQLITE_OK, or an error code with the error set on the context.
int vaskmereStageNamedTables(sqlite3* db, sqlite3_context* context, ChunkStore* store, const ProllyHash* working,
                             int nameCount, sqlite3_value** names, int force);

// The ignore check for staging, against the rules the call read once. SQLITE_OK with the flag; on
// contradicting rules or a rule table of the wrong shape SQLITE_CONSTRAINT, with the call's error
// SQLITE_ERROR and the check's message; other codes with the SQL engine's text for the code.
int addCheckIgnore(IgnoreRules& rules, sqlite3_context* context, const char* tableName, int* ignored);

// When `tableName` is a live virtual table of main: replaces (or appends) the staged entries of its
// shadow tables that the working catalog holds with the working ones, with their index roots.
// SQLITE_OK, SQLITE_NOMEM.
int addStageShadowTablesOf(sqlite3* db, sqlite3_context* context, TableEntry** staged, int32_t* stagedCount,
                           const TableEntry* working, int32_t workingCount, const VaskmereSchemaEntry* workingSchema,
                           int32_t workingSchemaCount, const VaskmereSchemaEntry* stagedSchema,
                           int32_t stagedSchemaCount, const char* tableName);
