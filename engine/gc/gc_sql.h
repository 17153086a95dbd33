// The SQL face of garbage collection: the function vask_gc(), the C entry VACUUM INTO runs on a
// versioned database, and the collection a checkpoint runs (vaskmereCheckpointCollect, declared
// in btree/layer_hooks.h, where the pager shim calls it).
#pragma once

#include "sqlite3.h"

// Registers vask_gc() (no arguments; only top-level SQL may call it) on the connection.
int vaskmereGcRegister(sqlite3* db);

extern "C" {
// VACUUM INTO of database iDb of the connection: SQLITE_ERROR without message for an index outside
// the connection's databases; "cannot VACUUM an in-memory database INTO a file" unless it is a
// versioned database on a file; otherwise as gcVacuumStoreInto (vacuum_into.h). message receives an
// sqlite3_malloc'd text the caller frees.
int vaskmereGcVacuumInto(sqlite3* db, int iDb, const char* target, char** message);
}
