/*
 * Builds a virtual table module whose scans are empty: a cursor reports its end from the start, so
 * the other reading callbacks need only succeed. Only the connect callback varies between callers.
 */
#include "history/stand_in_cursor.h"

#include "vc/system_table.h"

namespace {

int standInBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10.0;
  info->estimatedRows = 0;
  return SQLITE_OK;
}

// With no scan position to keep, SQLite's bare base structure is the whole cursor.
int standInOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  *cursor = static_cast<sqlite3_vtab_cursor*>(sqlite3_malloc(sizeof(sqlite3_vtab_cursor)));
  if (*cursor == nullptr) return SQLITE_NOMEM;
  **cursor = sqlite3_vtab_cursor{};
  return SQLITE_OK;
}

int standInFilter(sqlite3_vtab_cursor*, int, const char*, int, sqlite3_value**) { return SQLITE_OK; }
int standInNext(sqlite3_vtab_cursor*) { return SQLITE_OK; }
int standInEof(sqlite3_vtab_cursor*) { return 1; }
int standInColumn(sqlite3_vtab_cursor*, sqlite3_context*, int) { return SQLITE_OK; }

int standInRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 0;
  return SQLITE_OK;
}

}  // namespace

sqlite3_module standInModule(decltype(sqlite3_module::xConnect) connect) {
  return vaskmereEponymousModule(connect, standInBestIndex, standInOpen, vaskmereVtabClose, standInFilter, standInNext,
                                 standInEof, standInColumn, standInRowid);
}
