// Loading a stored merge blob (conflicts or constraint violations) into its array of per-table
// entries: the one shape both stores share.
#pragma once

#include <cstdint>

#include "chunkstore/store/chunk_store.h"
#include "sqlite3.h"

// Fetches the session's blob with `fetch` (null when there is none) and parses it with `parse`
// into a new array; empty (null, 0) without a blob. The codes of both.
template <typename Table>
int loadStoredTables(sqlite3* db, ChunkStore* store, int (*fetch)(sqlite3*, ChunkStore*, uint8_t**, int32_t*),
                     int (*parse)(const uint8_t*, int32_t, Table**, int32_t*), Table** tables, int32_t* count) {
  *tables = nullptr;
  *count = 0;
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = fetch(db, store, &blob, &length);
  if (rc != SQLITE_OK || blob == nullptr) return rc;
  rc = parse(blob, length, tables, count);
  sqlite3_free(blob);
  return rc;
}
