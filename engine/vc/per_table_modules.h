// The virtual-table modules registered once per table, under a prefix followed by the table's
// name, for the tables of the head commit: one list, registered by the open, after each commit,
// after a checkout and by the conflict reports. The modules are history's and merge's, above this
// layer: the list is the SQL surface's (surface/per_table_modules.cpp), declared here where commit
// and checkout call it, as btree/layer_hooks.h does for the btree.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// Registers every module of the list for each named table of the catalog (the head commit's),
// replacing a module of the same name. The first error of loading the catalog or registering.
int vaskmereRegisterPerTableModules(sqlite3* db, const ProllyHash& catalog);

// The same, in the form vaskmereRegisterAfterDurableCommit calls: the context is the new head
// commit's catalog hash.
int vaskmereRegisterPerTableModulesOfCatalog(sqlite3* db, void* catalog);
