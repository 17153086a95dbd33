#include "merge/conflict_tables.h"

#include <new>

#include "btree/btree_ops.h"
#include "merge/conflict_rowid.h"
#include "merge/conflicts_store.h"
#include "vc/system_table.h"

namespace {

constexpr const char* kConflictRowsPrefix = "vask_conflicts_";
constexpr const char* kConflictsSchema = "CREATE TABLE x(\"table\" TEXT, num_conflicts INTEGER)";
constexpr const char* kOnlyDelete = "only DELETE is supported on conflict tables";
constexpr int kConflictIdBytes = 64;

// ---- vask_conflicts_<table> ----

struct ConflictRowsCursor {
  sqlite3_vtab_cursor base{};
  ConflictTable table{};
  int found = 0;
  int32_t index = 0;
};

ConflictRowsCursor* rowsCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<ConflictRowsCursor*>(cursor); }

const char* noSuffix(const VaskmereColInfo&, int) { return ""; }

char* conflictRowsSchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(from_root_ish TEXT, ");
  vaskmereAppendColumnList(text, columns, "base_", noSuffix);
  sqlite3_str_appendall(text, ", ");
  vaskmereAppendColumnList(text, columns, "our_", noSuffix);
  sqlite3_str_appendall(text, ", our_diff_type TEXT, ");
  vaskmereAppendColumnList(text, columns, "their_", noSuffix);
  sqlite3_str_appendall(text, ", their_diff_type TEXT, vask_conflict_id TEXT)");
  return sqlite3_str_finish(text);
}

// The shown table's columns come from the live schema (else from history, for a table a merge
// dropped).
int cfrConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kConflictRowsPrefix, argc, argv, conflictRowsSchema, table, error);
}

int cfrBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10.0;
  return SQLITE_OK;
}

int cfrOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  void* memory = sqlite3_malloc(sizeof(ConflictRowsCursor));
  if (memory == nullptr) return SQLITE_NOMEM;
  *cursor = &(new (memory) ConflictRowsCursor())->base;
  return SQLITE_OK;
}

int cfrClose(sqlite3_vtab_cursor* cursor) {
  ConflictRowsCursor* c = rowsCursor(cursor);
  freeConflictTable(&c->table);
  c->~ConflictRowsCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

int cfrFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  ConflictRowsCursor* c = rowsCursor(cursor);
  freeConflictTable(&c->table);
  c->found = 0;
  c->index = 0;
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  return loadConflictTable(db, store, vtab->table, &c->table, &c->found);
}

int cfrNext(sqlite3_vtab_cursor* cursor) {
  rowsCursor(cursor)->index++;
  return SQLITE_OK;
}

int cfrEof(sqlite3_vtab_cursor* cursor) {
  const ConflictRowsCursor* c = rowsCursor(cursor);
  return !c->found || c->index >= c->table.rowCount ? 1 : 0;
}

bool hasRecord(const uint8_t* record, int32_t length) { return record != nullptr && length > 0; }

const char* diffType(const ConflictRow& row, const uint8_t* side, int32_t sideLength) {
  if (!hasRecord(side, sideLength)) return "removed";
  return hasRecord(row.base, row.baseLength) ? "modified" : "added";
}

void sideColumn(sqlite3_context* context, const VaskmereColInfo& columns, const ConflictRow& row, const uint8_t* side,
                int32_t length, int column) {
  if (!hasRecord(side, length)) return;
  vaskmereResultUserCol(context, &columns, side, length, row.intKey, 1, column);
}

int cfrColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const ConflictRowsCursor* c = rowsCursor(cursor);
  const VaskmereColInfo& columns = vaskmerePerTableOf(cursor)->columns;
  const int n = columns.count;
  const ConflictRow& row = c->table.rows[c->index];
  if (column >= 1 && column <= n) {
    sideColumn(context, columns, row, row.base, row.baseLength, column - 1);
  } else if (column >= n + 1 && column <= 2 * n) {
    sideColumn(context, columns, row, row.ours, row.oursLength, column - n - 1);
  } else if (column == 2 * n + 1) {
    sqlite3_result_text(context, diffType(row, row.ours, row.oursLength), -1, SQLITE_STATIC);
  } else if (column >= 2 * n + 2 && column <= 3 * n + 1) {
    sideColumn(context, columns, row, row.theirs, row.theirsLength, column - 2 * n - 2);
  } else if (column == 3 * n + 2) {
    sqlite3_result_text(context, diffType(row, row.theirs, row.theirsLength), -1, SQLITE_STATIC);
  } else if (column == 3 * n + 3) {
    char id[kConflictIdBytes];
    sqlite3_snprintf(sizeof id, id, "%lld:%d", static_cast<long long>(row.intKey), c->index);
    sqlite3_result_text(context, id, -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

int cfrRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  const ConflictRowsCursor* c = rowsCursor(cursor);
  *rowid = c->found && c->index < c->table.rowCount ? cfrConflictRowid(c->table.rows[c->index]) : 0;
  return SQLITE_OK;
}

int cfrUpdate(sqlite3_vtab* table, int argc, sqlite3_value** argv, sqlite3_int64*) {
  if (argc != 1) return vaskmereVtabSetError(table, "%s", kOnlyDelete) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
  auto* vtab = reinterpret_cast<VaskmerePerTableVtab*>(table);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  return removeConflictRowFromCatalog(db, store, vtab->table, sqlite3_value_int64(argv[0]));
}

const sqlite3_module kConflictRowsModule = [] {
  sqlite3_module module{};
  module.xCreate = cfrConnect;
  module.xConnect = cfrConnect;
  module.xBestIndex = cfrBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = cfrOpen;
  module.xClose = cfrClose;
  module.xFilter = cfrFilter;
  module.xNext = cfrNext;
  module.xEof = cfrEof;
  module.xColumn = cfrColumn;
  module.xRowid = cfrRowid;
  module.xUpdate = cfrUpdate;
  return module;
}();

// ---- vask_conflicts ----

struct ConflictsCursor {
  sqlite3_vtab_cursor base{};
  ConflictTable* tables = nullptr;
  int32_t count = 0;
  int32_t index = 0;

  void clear() {
    freeConflictTables(tables, count);
    tables = nullptr;
    count = 0;
    index = 0;
  }
};

ConflictsCursor* listCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<ConflictsCursor*>(cursor); }

int cfConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kConflictsSchema, table);
}

int cfBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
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

int cfOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  void* memory = sqlite3_malloc(sizeof(ConflictsCursor));
  if (memory == nullptr) return SQLITE_NOMEM;
  *cursor = &(new (memory) ConflictsCursor())->base;
  return SQLITE_OK;
}

int cfClose(sqlite3_vtab_cursor* cursor) {
  ConflictsCursor* c = listCursor(cursor);
  c->clear();
  c->~ConflictsCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

// A table in schema conflict only is listed while the connection knows the table.
bool listed(sqlite3* db, const ConflictTable& table) {
  return table.rowCount > 0 || sqlite3FindTable(db, table.name, nullptr) != nullptr;
}

int cfFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  ConflictsCursor* c = listCursor(cursor);
  c->clear();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  if (plan == 1 && argc > 0) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (name == nullptr) return SQLITE_OK;
    ConflictTable one{};
    int found = 0;
    int rc = loadConflictTable(db, store, name, &one, &found);
    if (rc != SQLITE_OK || !found || !listed(db, one)) {
      freeConflictTable(&one);
      return rc;
    }
    c->tables = static_cast<ConflictTable*>(sqlite3_malloc(sizeof(ConflictTable)));
    if (c->tables == nullptr) {
      freeConflictTable(&one);
      return SQLITE_NOMEM;
    }
    c->tables[0] = one;
    c->count = 1;
    return SQLITE_OK;
  }
  int rc = loadAllConflicts(db, store, &c->tables, &c->count);
  if (rc != SQLITE_OK) return rc;
  int32_t kept = 0;
  for (int32_t i = 0; i < c->count; i++) {
    if (listed(db, c->tables[i])) {
      c->tables[kept++] = c->tables[i];
    } else {
      freeConflictTable(&c->tables[i]);
    }
  }
  c->count = kept;
  return SQLITE_OK;
}

int cfNext(sqlite3_vtab_cursor* cursor) {
  listCursor(cursor)->index++;
  return SQLITE_OK;
}

int cfEof(sqlite3_vtab_cursor* cursor) { return listCursor(cursor)->index >= listCursor(cursor)->count ? 1 : 0; }

int cfColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const ConflictsCursor* c = listCursor(cursor);
  const ConflictTable& table = c->tables[c->index];
  if (column == 0) {
    sqlite3_result_text(context, table.name, -1, SQLITE_TRANSIENT);
  } else if (column == 1) {
    sqlite3_result_int(context, table.rowCount);
  }
  return SQLITE_OK;
}

int cfRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = listCursor(cursor)->index;
  return SQLITE_OK;
}

const sqlite3_module kConflictsModule = vaskmereEponymousModule(cfConnect, cfBestIndex, cfOpen, cfClose, cfFilter,
                                                                cfNext, cfEof, cfColumn, cfRowid);

}  // namespace

const sqlite3_module* vaskmereConflictRowsModule() { return &kConflictRowsModule; }

const sqlite3_module* vaskmereConflictsModule() { return &kConflictsModule; }

const VaskmerePerTableModule* vaskmereConflictTableModules(int32_t* count) {
  static const VaskmerePerTableModule kModules[] = {{kConflictRowsPrefix, &kConflictRowsModule}};
  *count = 1;
  return kModules;
}
