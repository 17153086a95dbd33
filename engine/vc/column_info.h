// The columns of one version of a table, as the system tables that show user rows need them: the
// visible names, which column is the rowid alias, and where each column's value stands in the
// stored record (a table without rowid stores its key columns first).
#pragma once

#include <cstdint>

#include "sqlite3.h"

struct VaskmereColInfo {
  char** names;  // owned, one per visible column; a column without a name gets ""
  int32_t count;
  int32_t rowidAlias;  // the column the SQL engine reads as the rowid, or -1
  int32_t* fields;     // owned, the record field of each column
  int32_t hasRowid;    // 1 for a rowid table (and for a table the schema lacks), 0 without rowid
  int32_t keyCount;    // primary-key columns of a table without rowid, else 0
  uint8_t* keyOrders;  // owned sort-order flags of that key, in key order, or null
};

// The zero state: an empty column list.
constexpr VaskmereColInfo kEmptyColInfo = {nullptr, 0, -1, nullptr, 0, 0, nullptr};

// The columns of a table of the connection's main schema, from "PRAGMA main.table_xinfo". Virtual
// generated columns have no place in the record and are left out; stored generated columns take a
// place without being visible. SQLITE_NOMEM or the pragma's error, with the output in the zero
// state.
int vaskmereGetColumnNames(sqlite3* db, const char* table, VaskmereColInfo* info);

// Frees everything and returns to the zero state.
void vaskmereFreeColInfo(VaskmereColInfo* info);

// Sets the result to the column's value in the record: the rowid for the rowid alias when the
// rowid is valid, else the column's record field; NULL for a column out of range, a missing record
// or field, or a record that does not parse.
void vaskmereResultUserCol(sqlite3_context* context, const VaskmereColInfo* info, const uint8_t* record, int32_t length,
                           int64_t rowid, int rowidValid, int column);
