// The machinery the conflict and constraint-violation system tables share. Both show the session's
// stored array of per-table entries (a name, a row count and the rows): a per-table table with a
// row per stored row, where deleting a row drops it, and a summary with a row per entry and its
// number of rows. `Store` describes the entries (static functions or constant function pointers):
//   using Table = ...;  // with `name`, `rowCount` and `rows`
//   static constexpr const char* kRowsPrefix;     // the per-table tables' name prefix
//   static constexpr const char* kSummarySchema;  // the summary's declaration
//   static constexpr const char* kOnlyDelete;     // the message refusing an INSERT or UPDATE
//   static char* rowsSchema(const VaskmereColInfo&);
//   static int loadOne(sqlite3*, ChunkStore*, const char* name, Table*, int* found);
//   static int loadAll(sqlite3*, ChunkStore*, Table**, int32_t*);
//   static void freeOne(Table*);
//   static void freeAll(Table*, int32_t);
//   static bool listed(sqlite3*, const Table&);  // whether the summary shows the entry
//   static int64_t rowid(const Row&);            // the stable row id (conflict_rowid.h)
//   static int removeRow(sqlite3*, ChunkStore*, const char* table, int64_t rowid);
#pragma once

#include <cstdint>

#include "merge/conflicts_store.h"
#include "sqlite3.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

// ---- the per-table table ----

// A cursor over one table's stored rows.
template <typename Store>
struct StoredRowsCursor {
  sqlite3_vtab_cursor base{};
  typename Store::Table table{};
  int found = 0;
  int32_t index = 0;
};

template <typename Store>
StoredRowsCursor<Store>* storedRowsCursor(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<StoredRowsCursor<Store>*>(cursor);
}

template <typename Store>
int storedRowsConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, Store::kRowsPrefix, argc, argv, Store::rowsSchema, table, error);
}

inline int storedRowsBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10.0;
  return SQLITE_OK;
}

template <typename Store>
int storedRowsClose(sqlite3_vtab_cursor* cursor) {
  StoredRowsCursor<Store>* c = storedRowsCursor<Store>(cursor);
  Store::freeOne(&c->table);
  c->~StoredRowsCursor<Store>();
  sqlite3_free(c);
  return SQLITE_OK;
}

template <typename Store>
int storedRowsFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  StoredRowsCursor<Store>* c = storedRowsCursor<Store>(cursor);
  Store::freeOne(&c->table);
  c->found = 0;
  c->index = 0;
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  return Store::loadOne(db, store, vtab->table, &c->table, &c->found);
}

// Both cursors step through an index.
template <typename Cursor>
int nextStoredCursor(sqlite3_vtab_cursor* cursor) {
  reinterpret_cast<Cursor*>(cursor)->index++;
  return SQLITE_OK;
}

template <typename Store>
int storedRowsEof(sqlite3_vtab_cursor* cursor) {
  const StoredRowsCursor<Store>* c = storedRowsCursor<Store>(cursor);
  return !c->found || c->index >= c->table.rowCount ? 1 : 0;
}

template <typename Store>
int storedRowsRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  const StoredRowsCursor<Store>* c = storedRowsCursor<Store>(cursor);
  *rowid = c->found && c->index < c->table.rowCount ? Store::rowid(c->table.rows[c->index]) : 0;
  return SQLITE_OK;
}

// Only a DELETE, which drops the stored row of that row id.
template <typename Store>
int storedRowsUpdate(sqlite3_vtab* table, int argc, sqlite3_value** argv, sqlite3_int64*) {
  if (argc != 1) {
    return vaskmereVtabSetError(table, "%s", Store::kOnlyDelete) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
  }
  auto* vtab = reinterpret_cast<VaskmerePerTableVtab*>(table);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  return Store::removeRow(db, store, vtab->table, sqlite3_value_int64(argv[0]));
}

// The per-table module: usable by its registered name and by CREATE VIRTUAL TABLE; `column` shows
// the row under a StoredRowsCursor<Store>.
template <typename Store>
sqlite3_module storedRowsModule(decltype(sqlite3_module::xColumn) column) {
  sqlite3_module module{};
  module.xCreate = storedRowsConnect<Store>;
  module.xConnect = storedRowsConnect<Store>;
  module.xBestIndex = storedRowsBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = vaskmereCursorOpen<StoredRowsCursor<Store>>;
  module.xClose = storedRowsClose<Store>;
  module.xFilter = storedRowsFilter<Store>;
  module.xNext = nextStoredCursor<StoredRowsCursor<Store>>;
  module.xEof = storedRowsEof<Store>;
  module.xColumn = column;
  module.xRowid = storedRowsRowid<Store>;
  module.xUpdate = storedRowsUpdate<Store>;
  return module;
}

// ---- the summary ----

// A cursor over the entries the summary lists, an array freed together.
template <typename Store>
struct StoredEntriesCursor {
  sqlite3_vtab_cursor base{};
  typename Store::Table* tables = nullptr;
  int32_t count = 0;
  int32_t index = 0;

  void clear() {
    Store::freeAll(tables, count);
    tables = nullptr;
    count = 0;
    index = 0;
  }
};

template <typename Store>
StoredEntriesCursor<Store>* storedEntriesCursor(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<StoredEntriesCursor<Store>*>(cursor);
}

template <typename Store>
int storedEntriesConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, Store::kSummarySchema, table);
}

// An equality on the table name (column 0) reads that one entry (plan 1).
inline int storedEntriesBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  const int i = vaskmereFindBinaryEquality(info, 0);
  if (i < 0) {
    info->idxNum = 0;
    info->estimatedCost = 10.0;
    return SQLITE_OK;
  }
  info->aConstraintUsage[i].argvIndex = 1;
  info->idxNum = 1;
  info->estimatedCost = 1.0;
  info->estimatedRows = 1;
  return SQLITE_OK;
}

template <typename Store>
int storedEntriesClose(sqlite3_vtab_cursor* cursor) {
  StoredEntriesCursor<Store>* c = storedEntriesCursor<Store>(cursor);
  c->clear();
  c->~StoredEntriesCursor<Store>();
  sqlite3_free(c);
  return SQLITE_OK;
}

// Loads the named entry (plan 1) or every entry, keeping the listed ones.
template <typename Store>
int storedEntriesFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  using Table = typename Store::Table;
  StoredEntriesCursor<Store>* c = storedEntriesCursor<Store>(cursor);
  c->clear();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  if (plan == 1 && argc > 0) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (name == nullptr) return SQLITE_OK;
    Table one{};
    int found = 0;
    const int rc = Store::loadOne(db, store, name, &one, &found);
    if (rc != SQLITE_OK || !found || !Store::listed(db, one)) {
      Store::freeOne(&one);
      return rc;
    }
    c->tables = static_cast<Table*>(sqlite3_malloc(sizeof(Table)));
    if (c->tables == nullptr) {
      Store::freeOne(&one);
      return SQLITE_NOMEM;
    }
    c->tables[0] = one;
    c->count = 1;
    return SQLITE_OK;
  }
  const int rc = Store::loadAll(db, store, &c->tables, &c->count);
  if (rc != SQLITE_OK) return rc;
  int32_t kept = 0;
  for (int32_t i = 0; i < c->count; i++) {
    if (Store::listed(db, c->tables[i])) {
      c->tables[kept++] = c->tables[i];
    } else {
      Store::freeOne(&c->tables[i]);
    }
  }
  c->count = kept;
  return SQLITE_OK;
}

template <typename Store>
int storedEntriesEof(sqlite3_vtab_cursor* cursor) {
  const StoredEntriesCursor<Store>* c = storedEntriesCursor<Store>(cursor);
  return c->index >= c->count ? 1 : 0;
}

// The entry's table name, then its number of rows.
template <typename Store>
int storedEntriesColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const StoredEntriesCursor<Store>* c = storedEntriesCursor<Store>(cursor);
  const typename Store::Table& table = c->tables[c->index];
  if (column == 0) {
    sqlite3_result_text(context, table.name, -1, SQLITE_TRANSIENT);
  } else if (column == 1) {
    sqlite3_result_int(context, table.rowCount);
  }
  return SQLITE_OK;
}

template <typename Store>
int storedEntriesRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = storedEntriesCursor<Store>(cursor)->index;
  return SQLITE_OK;
}

// The eponymous summary module.
template <typename Store>
sqlite3_module storedEntriesModule() {
  return vaskmereEponymousModule(storedEntriesConnect<Store>, storedEntriesBestIndex,
                                 vaskmereCursorOpen<StoredEntriesCursor<Store>>, storedEntriesClose<Store>,
                                 storedEntriesFilter<Store>, nextStoredCursor<StoredEntriesCursor<Store>>,
                                 storedEntriesEof<Store>, storedEntriesColumn<Store>, storedEntriesRowid<Store>);
}
