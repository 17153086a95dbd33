// Reading the head commit's catalog, resolving table names, and replacing a connection's working
// tables wholesale: switching to another stored catalog (or to the one of a database without
// tables), a hard reset to one (persisted in the branch's working set), and the reset of the
// current branch that VACUUM runs first.
//
// All operations act on the connection's main database and, except name resolution, answer
// SQLITE_ERROR when it is not a versioned one.
#pragma once

#include "btree/prolly_btree.h"

// The catalog of the session's head commit; the empty hash before the first commit.
int vaskmereGetHeadCatalogHash(sqlite3* db, ProllyHash* catalog);

// The table number of the table with exactly that name: from the main btree's catalog, else from
// the main database's parsed schema. SQLITE_ERROR when neither knows it.
int vaskmereResolveTableName(sqlite3* db, const char* name, uint32_t* tableNumber);

// Installs the stored catalog (an empty hash changes nothing). Every cursor of the store is
// tripped; the session fields are the caller's to set.
int vaskmereSwitchCatalog(sqlite3* db, const ProllyHash* catalog);

// The catalog of a database without tables (an empty schema table alone), stored as a pending chunk.
int vaskmereStoreEmptyCatalog(sqlite3* db, ProllyHash* catalog);

// Whether a hard reset commits the store itself, or leaves the commit to a caller that stores more
// of the same change first, so that a power loss cannot keep the reset without the rest.
enum class HardResetCommit { kNow, kByCaller };

// Makes the catalog the working and staged catalog of the current branch and, with kNow, commits
// the store; any failure leaves the catalog and the session's staged and merge fields as they were.
int vaskmereHardReset(sqlite3* db, const ProllyHash* catalog, HardResetCommit commit = HardResetCommit::kNow);

// Empties the database for VACUUM, keeping user version, application id and default cache size.
// The message goes into *errorMessage (replacing any earlier one).
int vaskmereVacuumResetCurrentBranch(sqlite3* db, int databaseIndex, char** errorMessage);

// After a new catalog was installed: a new schema cookie and data version, and every prepared
// statement of the connection re-prepares against the new schema.
void announceCatalogChange(ProllyBtree* p);
