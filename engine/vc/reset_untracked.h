// A hard reset keeps tables that were never committed: they are carried into the catalog the
// reset installs.
#pragma once

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// When live user tables (no sqlite_ or vask_ names, no rename targets) are absent from the head
// catalog, replaces the target catalog hash with the hash of a stored catalog that also holds each
// of them with its index trees and schema rows, under numbers above the target's. The target is
// unchanged when there are none. SQLITE_OK or the error of a query, load or store.
int vaskmerePreserveUntrackedTablesOnHardReset(sqlite3* db, ChunkStore* store, const ProllyHash* headCatalog,
                                               ProllyHash* targetCatalog);
