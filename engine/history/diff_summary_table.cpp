/*
 * Lists each table found to differ between two revisions as added, dropped, renamed or modified,
 * and says whether its rows, its definition or both changed. summaryFilter opens the tables of
 * both revisions into the cursor, and summaryAdvance, also used by summaryNext, takes them one by
 * one until it finds a difference to report. Root and schema hashes decide where they can; the
 * trees of a modified table are walked only if both hashes differ, since a new layout alone can
 * change the root. The cursor owns the opened tables, and its reset frees them.
 */
#include "history/diff_summary_table.h"

#include "btree/prolly_btree.h"
#include "history/cell_changes.h"
#include "history/revision_tables.h"
#include "prolly/cursor.h"
#include "prolly/tree_diff.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kName = "vask_diff_summary";
constexpr const char* kSchema =
    "CREATE TABLE x(  from_table_name TEXT,  to_table_name   TEXT,  diff_type       TEXT,  data_change     "
    "INTEGER,  schema_change   INTEGER,  from_ref        TEXT HIDDEN,  to_ref          TEXT HIDDEN,  tbl             "
    "TEXT HIDDEN)";
// The five visible columns take 0 to 4, so the first hidden argument is number 5.
constexpr int kFromRefColumn = 5;

struct SummaryRow {
  const char* from;
  const char* to;
  const char* type;
  bool dataChange;
  bool schemaChange;
};

struct SummaryCursor {
  sqlite3_vtab_cursor base{};
  RevisionTables* tables = nullptr;
  SummaryRow row{};
  bool hasRow = false;
  int64_t rowid = 0;

  void reset() {
    revisionTablesFree(&tables);
    hasRow = false;
    rowid = 0;
  }
};

bool holdsRows(sqlite3* db, const TableEntry& entry, int* rc) {
  // An empty root returns without writing rc, so the caller must have set it to SQLITE_OK.
  if (prollyHashIsEmpty(&entry.root)) return false;
  ProllyBtree* p = mainProllyBtree(db);
  uint64_t count = 0;
  *rc = prollySubtreeCount(&p->pStore->chunkStore, &p->pStore->cache, &entry.root, &count);
  return count > 0;
}

// Whether two versions of different definitions differ in more than the layout of their rows: a
// row added or deleted, or a cell whose value changed.
int dataChangedAcrossLayouts(sqlite3* db, const RevisionTables& tables, const TableEntry& from, const TableEntry& to,
                             bool* changed) {
  *changed = false;
  VersionColumns fromColumns;
  VersionColumns toColumns;
  CellComparison cells;
  int rc = versionColumnsLoad(db, tables.fromCatalog(), from.name, &fromColumns);
  if (rc == SQLITE_OK) rc = versionColumnsLoad(db, tables.toCatalog(), to.name, &toColumns);
  if (rc == SQLITE_OK) rc = cells.build(fromColumns.info, toColumns.info);
  if (rc != SQLITE_OK) return rc;
  ProllyBtree* p = mainProllyBtree(db);
  ProllyDiffIter iter;
  rc = prollyDiffIterOpen(&iter, &p->pStore->chunkStore, &p->pStore->cache, &from.root, &to.root, from.flags, to.flags);
  ProllyDiffChange* change = nullptr;
  // One real difference settles the answer, so the walk stops there. If the rows were only laid
  // out anew, each change is read before the answer stays false.
  while (rc == SQLITE_OK && !*changed && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    *changed = change->kind != prolly::kDiffModified ||
               cells.count(change->pOld, change->nOld, change->pNew, change->nNew).changed > 0;
  }
  prollyDiffIterClose(&iter);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int summaryAdvance(SummaryCursor* c, sqlite3* db) {
  c->hasRow = false;
  RevisionTable table{};
  int rc = SQLITE_OK;
  while ((rc = c->tables->next(&table)) == SQLITE_ROW) {
    // SQLITE_ROW is turned into SQLITE_OK because the branches below may leave rc alone, and the
    // check after them takes anything else for a failure.
    rc = SQLITE_OK;
    const TableEntry* from = table.from;
    const TableEntry* to = table.to;
    if (from != nullptr && to == nullptr) {
      const TableEntry* renamed = c->tables->renamedTo(from);
      if (renamed != nullptr) {
        // For a rename the roots alone decide about data, so equal trees give 0, while the
        // definition always counts as changed.
        c->row = SummaryRow{from->name, renamed->name, "renamed", !(from->root == renamed->root), true};
      } else {
        c->row = SummaryRow{from->name, "", "dropped", holdsRows(db, *from, &rc), true};
      }
    } else if (from == nullptr && to != nullptr) {
      // Reported as renamed under its old name, so it is not an added table too.
      if (c->tables->isRenameTarget(to)) continue;
      c->row = SummaryRow{"", to->name, "added", holdsRows(db, *to, &rc), true};
    } else if (from != nullptr) {
      if (from->root == to->root && from->schemaHash == to->schemaHash) continue;
      const bool schema = !(from->schemaHash == to->schemaHash);
      bool data = !(from->root == to->root);
      // With one definition on both sides, different roots already prove a data change. With two
      // definitions and different roots the trees are walked, so a layout change that kept the
      // cell values gives data_change 0 and schema_change 1.
      if (data && schema) rc = dataChangedAcrossLayouts(db, *c->tables, *from, *to, &data);
      c->row = SummaryRow{from->name, to->name, "modified", data, schema};
    } else {
      continue;
    }
    // Checked after the row is filled, as holdsRows reports its failure through rc while the row
    // is built.
    if (rc != SQLITE_OK) return rc;
    c->hasRow = true;
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int summaryConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kSchema, table);
}

int summaryBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  revisionTablesBestIndex(info, kFromRefColumn);
  return SQLITE_OK;
}

int summaryFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<SummaryCursor*>(cursor);
  c->reset();
  int rc = revisionTablesOpen(cursor->pVtab, kName, plan, argc, argv, &c->tables);
  if (rc == SQLITE_OK) rc = summaryAdvance(c, reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db);
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int summaryNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<SummaryCursor*>(cursor);
  ++c->rowid;
  const int rc = summaryAdvance(c, reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db);
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int summaryEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<SummaryCursor*>(cursor)->hasRow ? 0 : 1; }

int summaryColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<SummaryCursor*>(cursor);
  if (!c->hasRow) return SQLITE_OK;
  const SummaryRow& row = c->row;
  switch (column) {
    case 0:
      // The names are copied, as they may not outlive the cursor's tables; the type is a literal
      // and needs no copy.
      sqlite3_result_text(context, row.from, -1, SQLITE_TRANSIENT);
      break;
    case 1:
      sqlite3_result_text(context, row.to, -1, SQLITE_TRANSIENT);
      break;
    case 2:
      sqlite3_result_text(context, row.type, -1, SQLITE_STATIC);
      break;
    case 3:
      sqlite3_result_int(context, row.dataChange ? 1 : 0);
      break;
    case 4:
      sqlite3_result_int(context, row.schemaChange ? 1 : 0);
      break;
    default:
      // The hidden argument columns set no result, which SQLite reads as NULL.
      break;
  }
  return SQLITE_OK;
}

int summaryRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<SummaryCursor*>(cursor)->rowid;
  return SQLITE_OK;
}

const sqlite3_module kSummaryModule =
    vaskmereEponymousModule(summaryConnect, summaryBestIndex, vaskmereCursorOpen<SummaryCursor>,
                            vaskmereCursorClose<SummaryCursor, &SummaryCursor::reset>, summaryFilter, summaryNext,
                            summaryEof, summaryColumn, summaryRowid);

}  // namespace

const sqlite3_module* vaskmereDiffSummaryModule() { return &kSummaryModule; }
