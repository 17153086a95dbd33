/*
 * Answers from VaskmereRowCursor, whose first member is the engine's base, which makes the casts
 * work.
 */
#include "history/row_cursor.h"

int vaskmereVtabCommonEof(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<VaskmereRowCursor*>(cursor)->hasRow ? 0 : 1;
}

int vaskmereVtabCommonRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<VaskmereRowCursor*>(cursor)->row;
  return SQLITE_OK;
}
