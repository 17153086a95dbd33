// What the versioned btree calls in the layers above it. Each function is declared here, where it
// is called, and defined by the layer named beside it, the way sqlite/vaskmere_hooks.h serves
// SQLite's own sources: the btree includes nothing above it, and libvaskmere.a holds both sides.
#pragma once

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// The SQL surface (surface/vaskmere_register.cpp): registers every row of the engine's procedures,
// functions and system tables on the connection, in its fixed order, after every open. Stops at
// the first failure and returns its code (registrations made before it stay); an allocation
// failure of the connection counts as SQLITE_NOMEM. The open seeds an empty repository right after
// this (btree/prolly_register.h).
int vaskmereRegister(sqlite3* db);

// Garbage collection (gc/gc_sql.cpp): a checkpoint of a versioned database collects the store's
// garbage, quietly and only when it is safe (as VACUUM does), keeping what every open session
// names (btree/open_sessions.h).
int vaskmereCheckpointCollect(sqlite3* db, ChunkStore* store);
