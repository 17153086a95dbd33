/*
 * Serves the staged and unstaged row changes of one table as a SQLite virtual table that can be
 * scanned and written. A scan starts in wsFilter, which gives the cursor a fresh row set, and
 * loadRow then pulls changes into it only as far as the cursor has moved. Reading a column decodes
 * the record of the current row in that set. Writes do not use the cursor: wsUpdate finds the row
 * by its serial in the sets the table object holds, then hands it to the stage or discard
 * function.
 */
#include "history/workspace_table.h"

#include "history/workspace_rows.h"
#include "history/workspace_write.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr int kStagedColumn = 1;
// Value of idxNum when staged = ? is passed to wsFilter; 0 means a scan of both groups.
constexpr int kPlanStaged = 1;

// base has to stay the first member, because SQLite's cursor pointer is cast straight to this
// type.
struct WorkspaceCursor {
  sqlite3_vtab_cursor base{};
  WorkspaceRowSet* set = nullptr;
  int32_t index = 0;
  WorkspaceScan scan;

  // Runs on close and before each new filter. It gives up only the cursor's own reference, so rows
  // the table object's list still holds survive for a pending write.
  void release() {
    workspaceScanClear(&scan);
    workspaceRowSetRelease(set);
    set = nullptr;
    index = 0;
  }
};

const char* noType(const VaskmereColInfo&, int) { return ""; }

// With columns a and b the order is id, staged, diff_type, to_a, to_b, from_a, from_b. wsColumn
// computes positions from this order, so the two must change together.
char* workspaceSchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(id INTEGER, staged INTEGER, diff_type TEXT, ");
  vaskmereAppendColumnList(text, columns, "to_", noType);
  sqlite3_str_appendall(text, ", ");
  vaskmereAppendColumnList(text, columns, "from_", noType);
  sqlite3_str_appendall(text, ")");
  return sqlite3_str_finish(text);
}

int wsConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kWorkspaceTablePrefix, argc, argv, workspaceSchema, table, error);
}

// Only an equality on staged is taken over. omit is left unset, so SQLite tests the condition
// again on each row and wsFilter may return more rows than match.
int wsBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->idxNum = 0;
  info->estimatedCost = 1000;
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    // The idxNum test lets only the first usable equality claim argument 1; a second one is left
    // to SQLite.
    if (info->idxNum != 0 || c.iColumn != kStagedColumn || c.op != SQLITE_INDEX_CONSTRAINT_EQ) return;
    info->aConstraintUsage[i].argvIndex = 1;
    info->idxNum = kPlanStaged;
    info->estimatedCost = 500;
    info->estimatedRows = 100;
  });
  return SQLITE_OK;
}

// Reads changes until the row at the index is loaded or the scan ends.
int loadRow(WorkspaceCursor* c, VaskmerePerTableVtab* table) {
  WorkspaceState* state = workspaceStateOf(table);
  if (state == nullptr) return SQLITE_NOMEM;
  // Each pass either appends a change or marks the scan done, which ends the loop.
  while (c->set != nullptr && c->index >= c->set->rows.size() && !c->scan.done) {
    const int rc = workspaceScanNext(&c->scan, table, state, c->set);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int wsFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<WorkspaceCursor*>(cursor);
  VaskmerePerTableVtab* table = vaskmerePerTableOf(cursor);
  // Releasing comes before pruning: the set of this cursor's previous scan is then held by the
  // list alone and can be freed, while sets of other open cursors stay.
  c->release();
  WorkspaceState* state = workspaceStateOf(table);
  if (state == nullptr) return SQLITE_NOMEM;
  workspaceStatePrune(state);
  c->set = workspaceStateNewSet(state);
  if (c->set == nullptr) return SQLITE_NOMEM;
  // Set early so that each return before the scan really starts leaves an empty result rather than
  // an unstarted diff to read.
  c->scan.done = true;
  if (plan == kPlanStaged && argc > 0) {
    sqlite3_value* value = argv[0];
    // A comparison with NULL is never true, so no row can match.
    if (sqlite3_value_type(value) == SQLITE_NULL) return SQLITE_OK;
    // The text '1' counts as the integer 1 here. A value such as 1.0 sets no filter: both groups
    // are read and SQLite's own test picks the rows.
    if (sqlite3_value_numeric_type(value) == SQLITE_INTEGER) {
      const sqlite3_int64 staged = sqlite3_value_int64(value);
      if (staged != 0 && staged != 1) return SQLITE_OK;
      c->scan.stagedFilter = static_cast<int>(staged);
    }
  }
  bool empty = true;
  int rc = workspaceScanStart(&c->scan, table, &empty);
  if (rc != SQLITE_OK || empty) return rc;
  c->scan.done = false;
  return loadRow(c, table);
}

int wsNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<WorkspaceCursor*>(cursor);
  // Rows already passed stay in the set, where a later write can still find them.
  ++c->index;
  return loadRow(c, vaskmerePerTableOf(cursor));
}

const WorkspaceRow* currentRow(const WorkspaceCursor* c) {
  return c->set != nullptr && c->index < c->set->rows.size() ? &c->set->rows[c->index] : nullptr;
}

int wsEof(sqlite3_vtab_cursor* cursor) { return currentRow(reinterpret_cast<WorkspaceCursor*>(cursor)) == nullptr; }

int wsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<WorkspaceCursor*>(cursor);
  const WorkspaceRow* row = currentRow(c);
  if (row == nullptr) return SQLITE_OK;
  const VaskmereColInfo& declared = vaskmerePerTableOf(cursor)->columns;
  const int n = declared.count;
  if (column == 0) {
    sqlite3_result_int64(context, row->id);
  } else if (column == kStagedColumn) {
    sqlite3_result_int(context, row->staged ? 1 : 0);
  } else if (column == 2) {
    // Indexed by kind, which starts at 1; a kind outside 1 to 3 leaves the column NULL.
    static const char* const kKinds[] = {nullptr, "added", "removed", "modified"};
    if (row->kind >= 1 && row->kind <= 3) sqlite3_result_text(context, kKinds[row->kind], -1, SQLITE_STATIC);
  } else if (column < 3 + 2 * n) {
    // With two columns, 3 and 4 are the to_ columns and 5 and 6 the from_ ones; column 6 becomes 6
    // - 3 - 2 = 1, the second table column.
    const bool newSide = column < 3 + n;
    int32_t length = 0;
    const uint8_t* record = workspaceRowRecord(*row, newSide, &length);
    if (record == nullptr) return SQLITE_OK;
    // Staged rows go from the head to the staged version, unstaged ones from there to the working set.
    const int side = newSide ? (row->staged ? 1 : 2) : (row->staged ? 0 : 1);
    vaskmereResultSideCol(context, &c->scan.sides[side].columns, &declared, record, length, row->key,
                          row->intKey ? 1 : 0, newSide ? column - 3 : column - 3 - n);
  }
  return SQLITE_OK;
}

// The serial serves as rowid because id starts again from 1 in each scan, while wsUpdate must tell
// rows of several sets apart.
int wsRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  const WorkspaceRow* row = currentRow(reinterpret_cast<WorkspaceCursor*>(cursor));
  if (row == nullptr) return SQLITE_ERROR;
  *rowid = row->serial;
  return SQLITE_OK;
}

// SQLite passes one argument for a DELETE, a NULL first argument for an INSERT, and otherwise the
// old rowid, the new rowid and then all column values.
int wsUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64*) {
  auto* table = reinterpret_cast<VaskmerePerTableVtab*>(vtab);
  if (argc > 1 && sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    const int rc = vaskmereVtabSetError(vtab, "INSERT into vask_workspace_%s is not supported", table->table);
    return rc == SQLITE_OK ? SQLITE_CONSTRAINT : rc;
  }
  // Two rowids, three fixed columns and two values per table column: 9 arguments for two columns.
  if (argc > 1 && argc < 2 * table->columns.count + 5) return SQLITE_MISUSE;
  const WorkspaceRow* row = workspaceStateFind(workspaceStateOf(table), sqlite3_value_int64(argv[0]));
  // A later scan may have pruned the set that held the row.
  if (row == nullptr) {
    const int rc = vaskmereVtabSetError(vtab, "workspace row is no longer available");
    return rc == SQLITE_OK ? SQLITE_ABORT : rc;
  }
  if (argc == 1) {
    if (row->staged) {
      const int rc = vaskmereVtabSetError(vtab, "cannot delete staged rows from workspace");
      return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
    return workspaceDiscardRow(table, *row);
  }
  // Of the new values only staged is read; NULL counts as 0 and any other non-zero integer as 1.
  const bool staged = sqlite3_value_int64(argv[2 + kStagedColumn]) != 0;
  if (staged == row->staged) return SQLITE_OK;
  return workspaceStageRow(table, *row, staged);
}

const sqlite3_module kWorkspaceModule = [] {
  // Methods not set below stay null, which SQLite takes as not provided; xUpdate is what makes the
  // table writable.
  sqlite3_module module{};
  module.xCreate = wsConnect;
  module.xConnect = wsConnect;
  module.xBestIndex = wsBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = vaskmereCursorOpen<WorkspaceCursor>;
  module.xClose = vaskmereCursorClose<WorkspaceCursor, &WorkspaceCursor::release>;
  module.xFilter = wsFilter;
  module.xNext = wsNext;
  module.xEof = wsEof;
  module.xColumn = wsColumn;
  module.xRowid = wsRowid;
  module.xUpdate = wsUpdate;
  return module;
}();

}  // namespace

const sqlite3_module* vaskmereWorkspaceModule() { return &kWorkspaceModule; }
