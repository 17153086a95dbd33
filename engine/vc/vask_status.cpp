/*
 * Computes all rows for changed tables when a scan starts, then walks them by index. The planner
 * step notes which equality constraints can be passed on, the filter step turns their values into
 * a request, and computeRows() compares up to two pairs of catalogs before it folds in the schema
 * conflicts. Narrowing only saves work: no constraint is marked as omitted, so SQLite still tests
 * the returned rows itself.
 */
#include "vc/vask_status.h"

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "vc/schema_conflicts.h"
#include "vc/sql_registration.h"
#include "vc/status_compare.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kStatusSchema = "CREATE TABLE x(table_name TEXT, staged INTEGER, status TEXT)";
// Same order as the columns in the schema, because SQLite passes the column by index.
enum StatusColumn { kColumnTableName, kColumnStaged, kColumnStatus };
// Plan bits: which constraints reach the filter, `staged` first.
constexpr int kPlanStaged = 1;
constexpr int kPlanTableName = 2;
// Lies outside the two column values 0 and 1, so it cannot be mistaken for a constraint.
constexpr int kAnyStaged = -1;

struct StatusCursor {
  // Has to stay first for the cast in statusCursor() to hold.
  sqlite3_vtab_cursor base{};
  VaskmereStatusRows rows;
  int32_t position = 0;
};

StatusCursor* statusCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<StatusCursor*>(cursor); }

int statusConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kStatusSchema, table);
}

// Chooses the plan and numbers the arguments. SQLite wants argvIndex to start at 1 without gaps,
// so the name is argument 2 after `staged` but argument 1 when alone; readRequest() consumes them
// in the same order.
int statusBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int staged = -1;
  for (int i = 0; i < info->nConstraint && staged < 0; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.usable && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn == kColumnStaged) staged = i;
  }
  const int name = vaskmereFindBinaryEquality(info, kColumnTableName);
  info->idxNum = 0;
  if (staged >= 0) {
    info->aConstraintUsage[staged].argvIndex = 1;
    info->idxNum |= kPlanStaged;
  }
  if (name >= 0) {
    info->aConstraintUsage[name].argvIndex = staged >= 0 ? 2 : 1;
    info->idxNum |= kPlanTableName;
  }
  // The cost falls from 100 to 50, 10 and 5 as the constraints get more selective, which steers
  // the planner to pass on as many as it can.
  switch (info->idxNum) {
    case kPlanStaged | kPlanTableName:
      info->estimatedCost = 5.0;
      info->estimatedRows = 1;
      break;
    case kPlanTableName:
      info->estimatedCost = 10.0;
      info->estimatedRows = 2;
      break;
    case kPlanStaged:
      info->estimatedCost = 50.0;
      info->estimatedRows = 10;
      break;
    default:
      info->estimatedCost = 100.0;
      break;
  }
  return SQLITE_OK;
}

int statusClose(sqlite3_vtab_cursor* cursor) {
  StatusCursor* c = statusCursor(cursor);
  statusRowsClear(&c->rows);
  // The memory goes back through sqlite3_free, which runs no destructor, so it is called by hand.
  c->~StatusCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

// What the constraints ask for: which kind of row (0, 1 or any), which name (null for any), and
// whether they rule out every row.
struct StatusRequest {
  int staged = kAnyStaged;
  const char* tableName = nullptr;
  bool nothing = false;
};

// Decodes the arguments by plan bits. For staged = 1 AND table_name = 't' the plan is 3, argv[0]
// gives 1 and argv[1] gives t.
StatusRequest readRequest(int plan, int argc, sqlite3_value** argv) {
  StatusRequest request;
  int next = 0;
  if ((plan & kPlanStaged) != 0 && next < argc) {
    sqlite3_value* value = argv[next++];
    // An equality with NULL is never true, so no row can match.
    if (sqlite3_value_type(value) == SQLITE_NULL) {
      request.nothing = true;
    } else if (sqlite3_value_numeric_type(value) == SQLITE_INTEGER) {
      const sqlite3_int64 staged = sqlite3_value_int64(value);
      // A value like 2 rules out every row. One that is not an integer, like 0.5, leaves `staged`
      // open, and SQLite's own test drops the rows.
      if (staged == 0 || staged == 1) {
        request.staged = static_cast<int>(staged);
      } else {
        request.nothing = true;
      }
    }
  }
  if ((plan & kPlanTableName) != 0 && next < argc) {
    // The text belongs to the SQL value and is valid only during this filter call, which is as
    // long as the request is used.
    request.tableName = reinterpret_cast<const char*>(sqlite3_value_text(argv[next]));
    if (request.tableName == nullptr) request.nothing = true;
  }
  return request;
}

// Schema conflicts come last: the first row of a conflicted table's name (ASCII case ignored)
// becomes the conflict row, or a row is added for it.
struct ConflictRows {
  VaskmereStatusRows* rows;
  const char* tableName;
};

int markSchemaConflict(void* context, const char* table) {
  auto* conflict = static_cast<ConflictRows*>(context);
  if (conflict->tableName != nullptr && sqlite3_stricmp(conflict->tableName, table) != 0) return SQLITE_OK;
  VaskmereStatusRows* rows = conflict->rows;
  for (int32_t i = 0; i < rows->count; ++i) {
    if (sqlite3_stricmp(rows->rows[i].tableName, table) == 0) {
      rows->rows[i].staged = 0;
      rows->rows[i].status = kStatusSchemaConflict;
      return SQLITE_OK;
    }
  }
  // Reached when the table has no row yet, for example because its catalogs do not differ.
  return statusRowsAppend(rows, table, 0, kStatusSchemaConflict);
}

// Appends staged rows, then unstaged ones, then conflicts. With head H, staged S and working W, H
// against S gives the rows with staged 1 and S against W those with 0. If nothing is staged, the
// first step is skipped and H is compared with W.
int computeRows(sqlite3* db, const StatusRequest& request, VaskmereStatusRows* rows, char** message) {
  ProllyBtree* p = mainProllyBtree(db);
  const ProllyHash staged = p->session.work.staged;
  ProllyHash head{};
  int rc = vaskmereGetHeadCatalogHash(db, &head);
  if (rc != SQLITE_OK) return rc;
  const bool stagedSet = !prollyHashIsEmpty(&staged);
  // The test against 0 lets through both a request for 1 and one for any kind.
  if (stagedSet && !(staged == head) && request.staged != 0) {
    rc = vaskmereStatusCompareCatalogs(db, head, staged, 1, request.tableName, rows, message);
    if (rc != SQLITE_OK) return rc;
  }
  // What follows yields only rows with staged 0, so a request for 1 can stop before the working
  // catalog is flushed.
  if (request.staged == 1) return SQLITE_OK;
  ProllyHash working{};
  rc = vaskmereFlushCatalogToHash(db, &working);
  if (rc != SQLITE_OK) return rc;
  const ProllyHash& stagedSide = stagedSet ? staged : head;
  // Equal hashes mean equal catalogs, which saves the comparison.
  if (!(working == stagedSide)) {
    rc = vaskmereStatusCompareCatalogs(db, stagedSide, working, 0, request.tableName, rows, message);
    if (rc != SQLITE_OK) return rc;
  }
  ConflictRows conflicts{rows, request.tableName};
  return vaskmereForEachSchemaConflict(db, markSchemaConflict, &conflicts);
}

int statusFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  StatusCursor* c = statusCursor(cursor);
  statusRowsClear(&c->rows);
  c->position = 0;
  auto* table = reinterpret_cast<VaskmereVtab*>(cursor->pVtab);
  bool versioned = false;
  const int check = vaskmereVtabCheckVersioned(cursor->pVtab, table->db, &versioned);
  if (check != SQLITE_OK || !versioned) return check;
  const StatusRequest request = readRequest(plan, argc, argv);
  // The cleared list is empty, so the scan ends at once.
  if (request.nothing) return SQLITE_OK;
  char* message = nullptr;
  const int rc = computeRows(table->db, request, &c->rows, &message);
  if (rc != SQLITE_OK) {
    // Drops rows gathered before the failure, so no partial result stays in the cursor.
    statusRowsClear(&c->rows);
    if (message != nullptr) {
      // The table's old message is freed before the new one takes its place; from then on the
      // table owns it.
      sqlite3_free(cursor->pVtab->zErrMsg);
      cursor->pVtab->zErrMsg = message;
    }
    return rc;
  }
  return SQLITE_OK;
}

int statusNext(sqlite3_vtab_cursor* cursor) {
  statusCursor(cursor)->position++;
  return SQLITE_OK;
}

int statusEof(sqlite3_vtab_cursor* cursor) {
  StatusCursor* c = statusCursor(cursor);
  return c->position >= c->rows.count ? 1 : 0;
}

int statusColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  // Valid only while statusEof() returns 0, as the index is not checked here.
  const VaskmereStatusRow& row = statusCursor(cursor)->rows.rows[statusCursor(cursor)->position];
  switch (column) {
    case kColumnTableName:
      sqlite3_result_text(context, row.tableName, -1, SQLITE_TRANSIENT);
      break;
    case kColumnStaged:
      sqlite3_result_int(context, row.staged);
      break;
    case kColumnStatus:
      // Passed without a copy, so a status must be a constant that outlives the statement. The
      // name is copied because the next filter call frees the rows.
      sqlite3_result_text(context, row.status, -1, SQLITE_STATIC);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// The index within this scan: unique among its rows, but the same table may get another number in
// the next scan.
int statusRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = statusCursor(cursor)->position;
  return SQLITE_OK;
}

const sqlite3_module vaskmereStatusModule =
    vaskmereEponymousModule(statusConnect, statusBestIndex, vaskmereCursorOpen<StatusCursor>, statusClose, statusFilter,
                            statusNext, statusEof, statusColumn, statusRowid);

}  // namespace

int vaskmereStatusRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_status", &vaskmereStatusModule); }
