// How the engine's procedures, functions and system tables are registered on a connection: each
// row of the SQL surface (surface/vaskmere_register.cpp, run after every open) registers through
// these, keeping what the connection already has.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// Registers one function under the connection's mutex, as every row does; a function of that name
// and argument count that the connection already has stays.
int vaskmereRegisterFunction(sqlite3* db, const char* name, int argumentCount, int flags, void* userData,
                             void (*function)(sqlite3_context*, int, sqlite3_value**));

// Registers one module (no client data, no destructor) under the connection's mutex; a module of
// that name that the connection already has stays.
int vaskmereRegisterModule(sqlite3* db, const char* name, const sqlite3_module* module);

// vask_config, vask_version, vask_default_branch and the internal column materialiser.
int vaskmereConfigRegister(sqlite3* db);

// After a commit is durable, a procedure registers the per-table modules of the new head's tables.
// The commit stands whatever happens then: a failing registration is logged with the commit's hash
// and never reported as the command's failure.
void vaskmereRegisterAfterDurableCommit(sqlite3* db, const ProllyHash& commit, int (*registration)(sqlite3*, void*),
                                        void* context);
