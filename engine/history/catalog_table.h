// One table's version in a stored catalog, as the history tables look it up: a table the catalog
// does not hold is SQLITE_NOTFOUND, but a catalog chunk the store does not hold is corruption and
// ends the scan.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"

// vaskmereLoadTableRootByName, with SQLITE_CORRUPT where the catalog chunk itself is missing.
int historyTableInCatalog(sqlite3* db, const ProllyHash& catalog, const char* table, ProllyHash* root,
                          uint8_t* flags, ProllyHash* schema);
