// What the engine's eponymous system tables share: the table object (the SQL engine's base and
// the connection), connecting with a declared schema, and what the connection's main database is.
#pragma once

#include <cstdint>

#include "btree/schema_mark.h"
#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/column_info.h"

struct ProllyBtree;

struct VaskmereVtab {
  sqlite3_vtab base;
  sqlite3* db;
};

// Declares the schema and allocates a zeroed table object for the connection. The declaration's
// error as it is; SQLITE_NOMEM.
int vaskmereVtabConnectDeclared(sqlite3* db, const char* schema, sqlite3_vtab** table);

// Frees the table object; SQLITE_OK.
int vaskmereVtabDisconnect(sqlite3_vtab* table);

// Frees a cursor that owns nothing but itself (allocated with sqlite3_malloc); SQLITE_OK.
int vaskmereVtabClose(sqlite3_vtab_cursor* cursor);

// The module of an eponymous-only table: no create or destroy, no writes, no transactions; the
// table object is freed by vaskmereVtabDisconnect.
sqlite3_module vaskmereEponymousModule(decltype(sqlite3_module::xConnect) connect,
                                       decltype(sqlite3_module::xBestIndex) bestIndex,
                                       decltype(sqlite3_module::xOpen) open, decltype(sqlite3_module::xClose) close,
                                       decltype(sqlite3_module::xFilter) filter, decltype(sqlite3_module::xNext) next,
                                       decltype(sqlite3_module::xEof) eof, decltype(sqlite3_module::xColumn) column,
                                       decltype(sqlite3_module::xRowid) rowid);

// Replaces the table's error text with the formatted one (SQLITE_NOMEM when it cannot be built).
int vaskmereVtabSetError(sqlite3_vtab* table, const char* format, ...);

// The main database of a connection as the system tables see it.
enum class VaskmereMainKind {
  kNone,       // no connection, no main database, no btree, or a versioned one without a store
  kStock,      // an ordinary SQL file
  kVersioned,  // a versioned database with its chunk store
};
VaskmereMainKind vaskmereMainKind(sqlite3* db);

// The message of every version-control feature asked of an ordinary SQL file.
constexpr const char* kStockDatabaseMessage =
    "vask version-control features are not available on stock SQLite databases";

// Where a version-control table's filter starts: SQLITE_ERROR with the stock message as the table's
// error for an ordinary SQL file; else SQLITE_OK, with *versioned telling whether there is a
// versioned database with its store to read (without one the table has no rows).
int vaskmereVtabCheckVersioned(sqlite3_vtab* table, sqlite3* db, bool* versioned);

// A hash argument of a system table: the first 40 characters of its text read as hexadecimal
// digits of either case. False for NULL, a shorter text, another character or an all-zero hash;
// characters after the 40th are not read.
bool vaskmereHashArgument(sqlite3_value* value, ProllyHash* hash);

// A commit time as the system tables show it: UTC, "%Y-%m-%d %H:%M:%S". False when the time
// cannot be broken down.
bool vaskmereFormatCommitTime(int64_t time, char (&text)[32]);

// The first usable equality constraint on the column whose collation is BINARY (any letter case),
// or -1.
int vaskmereFindBinaryEquality(sqlite3_index_info* info, int column);

// The plan of a table read from a snapshot of named entries: an equality on the column usable by
// vaskmereFindBinaryEquality reads the one entry of that name (plan 1, the value as the first filter
// argument, still tested by the SQL engine, cost 1, one row); otherwise a scan of all (plan 0,
// cost 10, five rows).
constexpr int kVaskmerePlanScan = 0;
constexpr int kVaskmerePlanName = 1;
int vaskmereBestIndexByName(sqlite3_index_info* info, int column);

// A table object of a per-table system table (vask_history_<t>, vask_diff_<t>, ...): the table it
// shows and that table's declared columns, with the mark of the main schema they were read under.
struct VaskmerePerTableVtab {
  VaskmereVtab vtab;
  char* table;
  VaskmereColInfo columns;
  SchemaMark declaredAt;
  // What the table's module keeps across the statements that read it, freed with the object.
  void* kept;
  void (*freeKept)(void* kept);
};

// The table object behind a cursor of a per-table table.
inline VaskmerePerTableVtab* vaskmerePerTableOf(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<VaskmerePerTableVtab*>(cursor->pVtab);
}

// The declared type of a shown table's column in a per-table declaration: INTEGER for the rowid
// alias (so the SQL engine compares it as the table does), none for the others.
const char* vaskmereRowidAliasType(const VaskmereColInfo& columns, int column);

// The table a per-table module shows: the rest of the module name when it begins with the prefix,
// else (CREATE VIRTUAL TABLE under another name) the first module argument, else "".
const char* vaskmerePerTableName(const char* prefix, int argc, const char* const* argv);

// Connects a per-table table: finds its name, loads its columns as history knows them, and declares
// the schema that `schema` builds from them (a sqlite3_mprintf text, null on allocation failure).
// The column loader's message in *error; SQLITE_NOMEM.
int vaskmereConnectPerTable(sqlite3* db, const char* prefix, int argc, const char* const* argv,
                            char* (*schema)(const VaskmereColInfo& columns), sqlite3_vtab** table, char** error);

// Frees the table name, the column list, what the module kept and the object of a per-table
// table; SQLITE_OK.
int vaskmereVtabCommonDisconnect(sqlite3_vtab* table);

// The mark of the connection's main schema, for a per-table table's declaredAt; empty when the main
// database is not versioned.
SchemaMark vaskmereMainSchemaMark(sqlite3* db);

// The user columns of a per-table declaration: each name between double quotes with its own
// double quotes doubled, after the prefix, followed by `suffix(column)`, separated by ", ".
void vaskmereAppendColumnList(sqlite3_str* text, const VaskmereColInfo& columns, const char* prefix,
                              const char* (*suffix)(const VaskmereColInfo& columns, int column));

// Whether the right-hand side of usable constraint i refers to no table of the query: a literal, a
// bound parameter or an expression of those, as the SQL engine's planner sees it.
bool vaskmereConstraintRhsIsConstant(sqlite3_index_info* info, int i);

// Calls visit(i, constraint) for every usable constraint, in order.
template <typename Visit>
void vaskmereForEachUsableConstraint(sqlite3_index_info* info, Visit visit) {
  for (int i = 0; i < info->nConstraint; ++i) {
    if (info->aConstraint[i].usable) visit(i, info->aConstraint[i]);
  }
}
