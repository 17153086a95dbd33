// What the cursors of the history and as-of tables keep in the same place: the SQL engine's base,
// the has-row flag and the row counter, so that one end test and one rowid serve both.
#pragma once

#include <cstdint>

#include "sqlite3.h"

struct VaskmereRowCursor {
  sqlite3_vtab_cursor base;
  bool hasRow;
  int64_t row;  // 0 for the first row of a scan
};

// True when the cursor stands on no row.
int vaskmereVtabCommonEof(sqlite3_vtab_cursor* cursor);
// The row counter.
int vaskmereVtabCommonRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid);
