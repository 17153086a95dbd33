// Side columns: the columns of one version of a table, read from some catalog, mapped onto the
// columns a system table declares (those of the current table), so that a row of an older version
// shows under the current columns. A cursor keeps one per side and reloads it only when the row's
// table version (its schema hash) changes.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/column_info.h"

struct VaskmereSideCols {
  VaskmereColInfo columns;  // of this version
  int32_t* map;             // owned: per declared column, the same-named column here, or -1
  ProllyHash schemaHash;    // the version it was loaded for
  uint32_t loaded;
  uint32_t live;  // the version is the live table's, whose columns are the declared ones: no map
};

// SQLITE_OK when loaded, when already loaded for the same schema hash, or when no mapping is
// needed (the live table has that schema hash, remembered like a loaded version; not versioned, an all-zero catalog, a table missing from a catalog it need not be in, or
// a stored definition that cannot be read while the live table has that very schema hash: the
// declared columns then apply unchanged). SQLITE_CORRUPT when a required table is missing from the
// catalog; otherwise the error of reading the stored definition, or SQLITE_ERROR.
int vaskmereSideColsLoad(sqlite3* db, const ProllyHash* catalog, const ProllyHash* schemaHash, const char* table,
                         const VaskmereColInfo* declared, int required, VaskmereSideCols* side);

// Frees the columns and the map and zeroes the side.
void vaskmereSideColsClear(VaskmereSideCols* side);

// The declared column's value through the side's map when the side is loaded (NULL for an unmapped
// column), else with the declared columns.
void vaskmereResultSideCol(sqlite3_context* context, const VaskmereSideCols* side, const VaskmereColInfo* declared,
                           const uint8_t* record, int32_t length, int64_t rowid, int rowidValid, int column);
