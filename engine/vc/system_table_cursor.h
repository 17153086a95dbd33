// The cursor of a system table as one C++ object: its sqlite3_vtab_cursor comes first (itself or
// as the first member of its first member), it is constructed in sqlite3_malloc memory when the
// SQL engine opens it and destroyed when it closes it. The modules name these as xOpen and xClose.
#pragma once

#include <new>

#include "sqlite3.h"

template <typename Cursor>
int vaskmereCursorOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  void* memory = sqlite3_malloc(sizeof(Cursor));
  if (memory == nullptr) return SQLITE_NOMEM;
  *cursor = reinterpret_cast<sqlite3_vtab_cursor*>(new (memory) Cursor());
  return SQLITE_OK;
}

// Lets go of what the cursor holds through `release` (when given), then destroys and frees it.
template <typename Cursor, void (Cursor::*release)() = nullptr>
int vaskmereCursorClose(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<Cursor*>(cursor);
  if constexpr (release != nullptr) (c->*release)();
  c->~Cursor();
  sqlite3_free(c);
  return SQLITE_OK;
}
