/*
 * Supplies the virtual-table modules through which SQL reads the session's recorded constraint
 * violations and deletes them row by row. ViolationStore adapts the violation types and the
 * store's load, free and remove functions to the shared stored-table templates, and both modules
 * are built from it. Only the column callback for the per-table rows is written here; it fills an
 * empty record from the row's key before reading user columns. Registration adds the summary
 * table, then the verify function, then the per-table tables, and stops at the first error.
 */
#include "merge/violation_tables.h"

#include "btree/btree_ops.h"
#include "merge/conflict_rowid.h"
#include "merge/stored_entry_tables.h"
#include "merge/verify_constraints.h"
#include "merge/violations_store.h"
#include "vc/clustered_key.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"

namespace {

const char* noSuffix(const VaskmereColInfo&, int) { return ""; }

// The session's stored constraint violations, as the shared system-table code reads them.
struct ViolationStore {
  using Table = ViolationTable;
  static constexpr const char* kRowsPrefix = "vask_constraint_violations_";
  static constexpr const char* kSummarySchema = "CREATE TABLE x(\"table\" TEXT, num_violations INTEGER)";
  static constexpr const char* kOnlyDelete = "only DELETE is supported on vask_constraint_violations_<table>";

  // The column order must match the numbers cvrColumn answers: 0 is the type, 1 to n are the
  // user's columns, n + 1 is the info. The text comes from sqlite3_str_finish, so it is released
  // with sqlite3_free and is null when memory ran out.
  static char* rowsSchema(const VaskmereColInfo& columns) {
    sqlite3_str* text = sqlite3_str_new(nullptr);
    sqlite3_str_appendall(text, "CREATE TABLE x(violation_type TEXT, ");
    vaskmereAppendColumnList(text, columns, "", noSuffix);
    sqlite3_str_appendall(text, ", violation_info TEXT)");
    return sqlite3_str_finish(text);
  }
  static constexpr auto loadOne = loadViolationTable;
  static constexpr auto loadAll = loadAllViolations;
  static constexpr auto freeOne = freeViolationTable;
  static constexpr auto freeAll = freeViolationTables;
  static constexpr auto rowid = cvrViolationRowid;
  static constexpr auto removeRow = removeViolationRowFromCatalog;
  static bool listed(sqlite3*, const Table&) { return true; }
};

// ---- vask_constraint_violations_<table> ----

// A row of a table without rowid whose whole content lives in its key is shown from the key; the
// rebuilt record replaces the empty one, so it is rebuilt once.
void rebuildFromKey(sqlite3* db, const char* table, ViolationRow* row) {
  if (row->recordLength > 0 || row->keyLength == 0) return;
  uint8_t* record = nullptr;
  int32_t length = 0;
  if (vaskmereRecordFromClusteredKey(db, table, row->key, row->keyLength, &record, &length) == SQLITE_OK &&
      record != nullptr) {
    // The old buffer goes only once the new record exists; after a failed rebuild the row is
    // unchanged and its user columns read as NULL.
    sqlite3_free(row->record);
    row->record = record;
    row->recordLength = length;
  }
}

int cvrColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  StoredRowsCursor<ViolationStore>* c = storedRowsCursor<ViolationStore>(cursor);
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  const VaskmereColInfo& columns = vtab->columns;
  const int n = columns.count;
  ViolationRow& row = c->table.rows[c->index];
  if (column == 0) {
    sqlite3_result_text(context, vaskmereViolationTypeText(row.type), -1, SQLITE_STATIC);
  } else if (column >= 1 && column <= n) {
    rebuildFromKey(vtab->vtab.db, vtab->table, &row);
    if (row.recordLength > 0) {
      // With two user columns, column 2 is the second of them and is passed on as index 1, while
      // column 3 falls to the info branch.
      vaskmereResultUserCol(context, &columns, row.record, row.recordLength, row.intKey, 1, column - 1);
    }
  } else if (column == n + 1) {
    // The text belongs to the cursor's loaded table, so SQLite takes its own copy; the type texts
    // above are literals and need none.
    sqlite3_result_text(context, row.info != nullptr ? row.info : "", -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

const sqlite3_module kViolationRowsModule = storedRowsModule<ViolationStore>(cvrColumn);

// ---- vask_constraint_violations ----

const sqlite3_module kViolationsModule = storedEntriesModule<ViolationStore>();

}  // namespace

const sqlite3_module* vaskmereViolationRowsModule() { return &kViolationRowsModule; }

const sqlite3_module* vaskmereViolationsModule() { return &kViolationsModule; }

const VaskmerePerTableModule* vaskmereViolationTableModules(int32_t* count) {
  static const VaskmerePerTableModule kModules[] = {{ViolationStore::kRowsPrefix, &kViolationRowsModule}};
  *count = 1;
  return kModules;
}

int vaskmereConstraintViolationsRegister(sqlite3* db) {
  int rc = vaskmereRegisterModule(db, "vask_constraint_violations", vaskmereViolationsModule());
  if (rc == SQLITE_OK) {
    // SQLITE_DIRECTONLY keeps the function out of triggers, views and other schema expressions,
    // and -1 accepts any number of arguments.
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
