#include "merge/violation_tables.h"

#include <new>

#include "btree/btree_ops.h"
#include "merge/conflict_rowid.h"
#include "merge/conflicts_store.h"
#include "merge/verify_constraints.h"
#include "merge/violations_store.h"
#include "vc/clustered_key.h"
#include "vc/system_table.h"
#include "vc/vaskmere_register.h"

namespace {

constexpr const char* kViolationRowsPrefix = "vask_constraint_violations_";
constexpr const char* kViolationsSchema = "CREATE TABLE x(\"table\" TEXT, num_violations INTEGER)";
constexpr const char* kOnlyDelete = "only DELETE is supported on vask_constraint_violations_<table>";

// ---- vask_constraint_violations_<table> ----

struct ViolationRowsCursor {
  sqlite3_vtab_cursor base{};
  ViolationTable table{};
  int found = 0;
  int32_t index = 0;
};

ViolationRowsCursor* rowsCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<ViolationRowsCursor*>(cursor); }

const char* noSuffix(const VaskmereColInfo&, int) { return ""; }

char* violationRowsSchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(violation_type TEXT, ");
  vaskmereAppendColumnList(text, columns, "", noSuffix);
  sqlite3_str_appendall(text, ", violation_info TEXT)");
  return sqlite3_str_finish(text);
}

int cvrConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kViolationRowsPrefix, argc, argv, violationRowsSchema, table, error);
}

int cvrBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10.0;
  return SQLITE_OK;
}

int cvrOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  void* memory = sqlite3_malloc(sizeof(ViolationRowsCursor));
  if (memory == nullptr) return SQLITE_NOMEM;
  *cursor = &(new (memory) ViolationRowsCursor())->base;
  return SQLITE_OK;
}

int cvrClose(sqlite3_vtab_cursor* cursor) {
  ViolationRowsCursor* c = rowsCursor(cursor);
  freeViolationTable(&c->table);
  c->~ViolationRowsCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

int cvrFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  ViolationRowsCursor* c = rowsCursor(cursor);
  freeViolationTable(&c->table);
  c->found = 0;
  c->index = 0;
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  return loadViolationTable(db, store, vtab->table, &c->table, &c->found);
}

int cvrNext(sqlite3_vtab_cursor* cursor) {
  rowsCursor(cursor)->index++;
  return SQLITE_OK;
}

int cvrEof(sqlite3_vtab_cursor* cursor) {
  const ViolationRowsCursor* c = rowsCursor(cursor);
  return !c->found || c->index >= c->table.rowCount ? 1 : 0;
}

// A row of a table without rowid whose whole content lives in its key is shown from the key; the
// rebuilt record replaces the empty one, so it is rebuilt once.
void rebuildFromKey(sqlite3* db, const char* table, ViolationRow* row) {
  if (row->recordLength > 0 || row->keyLength == 0) return;
  uint8_t* record = nullptr;
  int32_t length = 0;
  if (vaskmereRecordFromClusteredKey(db, table, row->key, row->keyLength, &record, &length) == SQLITE_OK &&
      record != nullptr) {
    sqlite3_free(row->record);
    row->record = record;
    row->recordLength = length;
  }
}

int cvrColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  ViolationRowsCursor* c = rowsCursor(cursor);
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  const VaskmereColInfo& columns = vtab->columns;
  const int n = columns.count;
  ViolationRow& row = c->table.rows[c->index];
  if (column == 0) {
    sqlite3_result_text(context, vaskmereViolationTypeText(row.type), -1, SQLITE_STATIC);
  } else if (column >= 1 && column <= n) {
    rebuildFromKey(vtab->vtab.db, vtab->table, &row);
    if (row.recordLength > 0) {
      vaskmereResultUserCol(context, &columns, row.record, row.recordLength, row.intKey, 1, column - 1);
    }
  } else if (column == n + 1) {
    sqlite3_result_text(context, row.info != nullptr ? row.info : "", -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

int cvrRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  const ViolationRowsCursor* c = rowsCursor(cursor);
  *rowid = c->found && c->index < c->table.rowCount ? cvrViolationRowid(c->table.rows[c->index]) : 0;
  return SQLITE_OK;
}

int cvrUpdate(sqlite3_vtab* table, int argc, sqlite3_value** argv, sqlite3_int64*) {
  if (argc != 1) return vaskmereVtabSetError(table, "%s", kOnlyDelete) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
  auto* vtab = reinterpret_cast<VaskmerePerTableVtab*>(table);
  sqlite3* db = vtab->vtab.db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  return removeViolationRowFromCatalog(db, store, vtab->table, sqlite3_value_int64(argv[0]));
}

const sqlite3_module kViolationRowsModule = [] {
  sqlite3_module module{};
  module.xCreate = cvrConnect;
  module.xConnect = cvrConnect;
  module.xBestIndex = cvrBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = cvrOpen;
  module.xClose = cvrClose;
  module.xFilter = cvrFilter;
  module.xNext = cvrNext;
  module.xEof = cvrEof;
  module.xColumn = cvrColumn;
  module.xRowid = cvrRowid;
  module.xUpdate = cvrUpdate;
  return module;
}();

// ---- vask_constraint_violations ----

struct ViolationsCursor {
  sqlite3_vtab_cursor base{};
  ViolationTable* tables = nullptr;
  int32_t count = 0;
  int32_t index = 0;

  void clear() {
    freeViolationTables(tables, count);
    tables = nullptr;
    count = 0;
    index = 0;
  }
};

ViolationsCursor* listCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<ViolationsCursor*>(cursor); }

int cvsConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kViolationsSchema, table);
}

int cvsBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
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

int cvsOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  void* memory = sqlite3_malloc(sizeof(ViolationsCursor));
  if (memory == nullptr) return SQLITE_NOMEM;
  *cursor = &(new (memory) ViolationsCursor())->base;
  return SQLITE_OK;
}

int cvsClose(sqlite3_vtab_cursor* cursor) {
  ViolationsCursor* c = listCursor(cursor);
  c->clear();
  c->~ViolationsCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

int cvsFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  ViolationsCursor* c = listCursor(cursor);
  c->clear();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  ChunkStore* store = vaskmereConflictsChunkStore(db);
  if (store == nullptr) return SQLITE_OK;
  if (plan == 1 && argc > 0) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (name == nullptr) return SQLITE_OK;
    ViolationTable one{};
    int found = 0;
    const int rc = loadViolationTable(db, store, name, &one, &found);
    if (rc != SQLITE_OK || !found) return rc;
    c->tables = static_cast<ViolationTable*>(sqlite3_malloc(sizeof(ViolationTable)));
    if (c->tables == nullptr) {
      freeViolationTable(&one);
      return SQLITE_NOMEM;
    }
    c->tables[0] = one;
    c->count = 1;
    return SQLITE_OK;
  }
  return loadAllViolations(db, store, &c->tables, &c->count);
}

int cvsNext(sqlite3_vtab_cursor* cursor) {
  listCursor(cursor)->index++;
  return SQLITE_OK;
}

int cvsEof(sqlite3_vtab_cursor* cursor) { return listCursor(cursor)->index >= listCursor(cursor)->count ? 1 : 0; }

int cvsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const ViolationsCursor* c = listCursor(cursor);
  const ViolationTable& table = c->tables[c->index];
  if (column == 0) {
    sqlite3_result_text(context, table.name, -1, SQLITE_TRANSIENT);
  } else if (column == 1) {
    sqlite3_result_int(context, table.rowCount);
  }
  return SQLITE_OK;
}

int cvsRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = listCursor(cursor)->index;
  return SQLITE_OK;
}

const sqlite3_module kViolationsModule = vaskmereEponymousModule(cvsConnect, cvsBestIndex, cvsOpen, cvsClose, cvsFilter,
                                                                 cvsNext, cvsEof, cvsColumn, cvsRowid);

}  // namespace

const sqlite3_module* vaskmereViolationRowsModule() { return &kViolationRowsModule; }

const sqlite3_module* vaskmereViolationsModule() { return &kViolationsModule; }

const VaskmerePerTableModule* vaskmereViolationTableModules(int32_t* count) {
  static const VaskmerePerTableModule kModules[] = {{kViolationRowsPrefix, &kViolationRowsModule}};
  *count = 1;
  return kModules;
}

int vaskmereConstraintViolationsRegister(sqlite3* db) {
  int rc = vaskmereRegisterModule(db, "vask_constraint_violations", vaskmereViolationsModule());
  if (rc == SQLITE_OK) {
    rc = vaskmereRegisterFunction(db, "vask_verify_constraints", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                  vaskVerifyConstraintsFunc);
  }
  if (rc == SQLITE_OK) {
    int32_t count = 0;
    const VaskmerePerTableModule* modules = vaskmereViolationTableModules(&count);
    rc = vaskmereRegisterHeadCommitTables(db, modules, count);
  }
  return rc;
}
