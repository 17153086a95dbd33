// Tables as history knows them: every table name that occurs in a commit reachable from the refs
// gets its per-table history modules, and the columns of a table are found in the live schema or,
// for a table that exists only in history, in the first reachable commit that holds it.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/column_info.h"
#include "vc/commit_walk.h"

// One module registered per table under the prefix followed by the table's name.
struct VaskmerePerTableModule {
  const char* prefix;
  const sqlite3_module* module;
};

// Table names registered so far in one walk (owned copies).
struct VaskmereSeenTables {
  char** names;
  int32_t count;
  int32_t capacity;
};

// Registers `module` under prefix + table name (replacing one of that name). The SQL engine's
// result; SQLITE_NOMEM when the name cannot be built.
int atRegisterModule(sqlite3* db, const char* prefix, const char* table, const sqlite3_module* module);

// Whether a registration replaces a module the connection already has under the name. Replacing
// drops the table the SQL engine made for the old one, so only a procedure that runs no statement
// parse of its own (a commit) replaces; the open and the lookups that run while a statement is
// being prepared keep what is there.
enum class VaskmereModuleRegistration { kKeepRegistered, kReplace };

// Queues the roots of every reachable-commit walk: the session's head, then each branch head, tag
// and remote-tracking branch in the order of the refs. Nothing for a database that is not
// versioned. SQLITE_OK or SQLITE_NOMEM.
int atEnqueueReachableRoots(sqlite3* db, CommitWalk* walk);

// Registers the modules, in order, for every named table (number 2 or more) of the catalog not
// yet seen, then adds its name to the seen list. Nothing for an all-zero catalog; the first error
// of loading the catalog or registering.
int atRegisterCatalogTables(sqlite3* db, const ProllyHash& catalog, VaskmereSeenTables* seen,
                            const VaskmerePerTableModule* modules, int32_t moduleCount,
                            VaskmereModuleRegistration how = VaskmereModuleRegistration::kReplace);
void atSeenTableClear(VaskmereSeenTables* seen);

// The modules for the tables of one catalog (a new commit's, so tables created since the open get
// theirs at once).
int vaskmereRegisterHistoricalTablesForCatalog(sqlite3* db, const ProllyHash& catalog,
                                               const VaskmerePerTableModule* modules, int32_t moduleCount);

// The modules for the tables of the head commit, keeping names the connection has already.
// Nothing unless the main database is versioned.
int vaskmereRegisterHeadCommitTables(sqlite3* db, const VaskmerePerTableModule* modules, int32_t moduleCount);

// The modules for every table of every commit reachable from the refs or from one of
// `earlierRoots` (commits the refs held before; one the store no longer has is left out), each
// commit visited once, keeping names the connection has already. Nothing unless the main database
// is versioned.
int vaskmereRegisterHistoricalTables(sqlite3* db, const VaskmerePerTableModule* modules, int32_t moduleCount,
                                     const ProllyHash* earlierRoots, int64_t earlierRootCount);

// The columns of the live table, else of the first reachable commit (breadth-first from the roots
// above) whose catalog holds a table of that name with a definition that gives columns; that
// definition is read in a private database (vc/private_schema.h). SQLITE_ERROR with the message
// "table not found in reachable refs: <table>" (when `error` is given; free with sqlite3_free)
// when no commit has it; other errors of the layers below.
int vaskmereLoadHistoricalTableColumns(sqlite3* db, const char* table, VaskmereColInfo* info, char** error);
