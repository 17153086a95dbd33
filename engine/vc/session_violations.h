// The session's constraint-violations hash as commands change it. The violations themselves, their
// blob and the tables that show them are merge's (merge/violations_store.h); commit and reset only
// drop them all, which is why that one step lives here.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// Makes the hash (null: none) the session's constraint violations and writes the working set:
// durably in autocommit and in a transaction a lone SAVEPOINT opened, else for the caller's COMMIT.
// On failure the session keeps its hash.
int vaskmereInstallSessionViolations(sqlite3* db, const ProllyHash* hash);

// Drops every recorded violation: zeroes the hash and writes the working set as above. What
// commit, reset and a merge abort call. Nothing without a versioned main database with its store.
int vaskmereClearAllConstraintViolations(sqlite3* db);
