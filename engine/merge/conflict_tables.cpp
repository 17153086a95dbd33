/*
 * Supplies the conflict-specific parts of two virtual tables whose cursors and scans come from the
 * shared stored-entry templates. ConflictStore hands those templates the schemas, the load and
 * free functions, the row id and the removal; cfrColumn then turns the cursor's current
 * ConflictRow into column values. The column order written by rowsSchema and the index arithmetic
 * in cfrColumn describe the same layout and must change together.
 */
#include "merge/conflict_tables.h"

#include "btree/btree_ops.h"
#include "merge/conflict_row_deletes.h"
#include "merge/conflict_rowid.h"
#include "merge/conflicts_store.h"
#include "merge/stored_entry_tables.h"
#include "vc/system_table.h"

namespace {

constexpr int kConflictIdBytes = 64;

const char* noSuffix(const VaskmereColInfo&, int) { return ""; }

// The session's stored conflicts, as the shared system-table code reads them.
struct ConflictStore {
  using Table = ConflictTable;
  static constexpr const char* kRowsPrefix = "vask_conflicts_";
  static constexpr const char* kSummarySchema = "CREATE TABLE x(\"table\" TEXT, num_conflicts INTEGER)";
  static constexpr const char* kOnlyDelete = "only DELETE is supported on conflict tables";

  // The shown table's columns come from the live schema (else from history, for a table a merge
  // dropped).
  static char* rowsSchema(const VaskmereColInfo& columns) {
    // The finished text is allocated by SQLite and passes to the caller; it is null when memory
    // runs out.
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
  static constexpr auto loadOne = loadConflictTable;
  static constexpr auto loadAll = loadAllConflicts;
  static constexpr auto freeOne = freeConflictTable;
  static constexpr auto freeAll = freeConflictTables;
  static constexpr auto rowid = cfrConflictRowid;
  static constexpr auto removeRow = removeConflictRowFromCatalog;
  // A table in schema conflict only is listed while the connection knows the table.
  static bool listed(sqlite3* db, const Table& table) {
    // The null database name makes the lookup search the attached databases too, not only main.
    return table.rowCount > 0 || sqlite3FindTable(db, table.name, nullptr) != nullptr;
  }
};

// ---- vask_conflicts_<table> ----

bool hasRecord(const uint8_t* record, int32_t length) { return record != nullptr && length > 0; }

// Decided by which records are present: no side record is "removed", a side without a base is
// "added", both is "modified".
const char* diffType(const ConflictRow& row, const uint8_t* side, int32_t sideLength) {
  if (!hasRecord(side, sideLength)) return "removed";
  return hasRecord(row.base, row.baseLength) ? "modified" : "added";
}

void sideColumn(sqlite3_context* context, const VaskmereColInfo& columns, const ConflictRow& row, const uint8_t* side,
                int32_t length, int column) {
  // Setting no result leaves the column NULL, which is how an absent record shows.
  if (!hasRecord(side, length)) return;
  vaskmereResultUserCol(context, &columns, side, length, row.intKey, 1, column);
}

int cfrColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const StoredRowsCursor<ConflictStore>* c = storedRowsCursor<ConflictStore>(cursor);
  const VaskmereColInfo& columns = vaskmerePerTableOf(cursor)->columns;
  const int n = columns.count;
  const ConflictRow& row = c->table.rows[c->index];
  // For a table of 2 columns: 0 is from_root_ish, 1-2 base, 3-4 ours, 5 our_diff_type, 6-7 theirs,
  // 8 their_diff_type and 9 the conflict id. Column 0 matches no branch and so reads as NULL. The
  // last argument of sideColumn is the zero-based column within the user table, so column 4 here
  // is 4 - 2 - 1 = 1.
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
    // Integer key and position in the table: key 7 in the third row gives "7:2". The position
    // shifts when earlier conflicts go, unlike the row id.
    sqlite3_snprintf(sizeof id, id, "%lld:%d", static_cast<long long>(row.intKey), c->index);
    // The buffer is on the stack, so SQLite must take its own copy.
    sqlite3_result_text(context, id, -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

sqlite3_module conflictRowsModule() {
  sqlite3_module module = storedRowsModule<ConflictStore>(cfrColumn);
  // Comes after the template has filled the struct, so that the gathering DELETE and its
  // transaction methods are the ones that stay.
  vaskmereGatherConflictRowDeletes(&module);
  return module;
}

// SQLite keeps the pointer to a module and does not copy it, so the struct has to outlive the
// connections that use it.
const sqlite3_module kConflictRowsModule = conflictRowsModule();

// ---- vask_conflicts ----

const sqlite3_module kConflictsModule = storedEntriesModule<ConflictStore>();

}  // namespace

const sqlite3_module* vaskmereConflictRowsModule() { return &kConflictRowsModule; }

const sqlite3_module* vaskmereConflictsModule() { return &kConflictsModule; }

const VaskmerePerTableModule* vaskmereConflictTableModules(int32_t* count) {
  static const VaskmerePerTableModule kModules[] = {{ConflictStore::kRowsPrefix, &kConflictRowsModule}};
  *count = 1;
  return kModules;
}
