/*
 * Answers a scan with one row of row and cell counts for each table found to differ between two
 * revisions. statFilter opens the list of tables of both revisions, and statAdvance, called by it
 * and by statNext, goes through that list, pairs renamed tables, and has computeStats fill the
 * cursor's row until one is worth listing. computeStats takes totals from rowCount and differences
 * from countChanges, then derives the rest by arithmetic. The cursor owns the list, which is freed
 * on a new filter, an error or close; the learnt columns belong to the table object and are shared
 * by its cursors.
 */
#include "history/diff_stat_table.h"

#include <cstring>
#include <new>

#include "btree/prolly_btree.h"
#include "history/cell_changes.h"
#include "history/diff_summary_table.h"
#include "history/revision_tables.h"
#include "prolly/cursor.h"
#include "prolly/tree_diff.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kName = "vask_diff_stat";
constexpr const char* kSchema =
    "CREATE TABLE x(  table_name       TEXT,  rows_unmodified  INTEGER,  rows_added       INTEGER,  rows_deleted     "
    "INTEGER,  rows_modified    INTEGER,  cells_added      INTEGER,  cells_deleted    INTEGER,  cells_modified   "
    "INTEGER,  old_row_count    INTEGER,  new_row_count    INTEGER,  old_cell_count   INTEGER,  new_cell_count   "
    "INTEGER,  from_ref         TEXT HIDDEN,  to_ref           TEXT HIDDEN,  tbl              TEXT HIDDEN)";
// Columns 0 to 11 are visible, so from_ref, the first of the hidden arguments, is number 12; it
// must move with the schema text.
constexpr int kFromRefColumn = 12;

// The counts for one output row. The name is borrowed from a table entry or from the tbl argument,
// not copied.
struct TableStats {
  const char* name = nullptr;
  bool schemaChanged = false;
  int64_t rowsUnmodified = 0;
  int64_t rowsAdded = 0;
  int64_t rowsDeleted = 0;
  int64_t rowsModified = 0;
  int64_t cellsAdded = 0;
  int64_t cellsDeleted = 0;
  int64_t cellsModified = 0;
  int64_t oldRows = 0;
  int64_t newRows = 0;
  int64_t oldCells = 0;
  int64_t newCells = 0;

  // Leaves out schemaChanged, the totals and the unmodified rows, so a table with nothing but a
  // new definition is not changed in this sense.
  bool changed() const {
    return rowsAdded != 0 || rowsDeleted != 0 || rowsModified != 0 || cellsAdded != 0 || cellsDeleted != 0 ||
           cellsModified != 0;
  }
};

// The table object: the columns of the definitions its queries met, learnt once for the
// connection (a definition's columns never change, and learning them runs a private database).
struct StatTable {
  // Must stay first: SQLite holds a pointer to its base, which the callbacks cast back to
  // StatTable.
  VaskmereVtab vtab;
  LearntColumns columns;
};

struct StatCursor {
  sqlite3_vtab_cursor base{};
  RevisionTables* tables = nullptr;
  TableStats row;
  bool hasRow = false;
  int64_t rowid = 0;

  void reset() {
    revisionTablesFree(&tables);
    hasRow = false;
    rowid = 0;
  }
};

int rowCount(sqlite3* db, const TableEntry* entry, int64_t* rows) {
  *rows = 0;
  if (entry == nullptr || prollyHashIsEmpty(&entry->root)) return SQLITE_OK;
  ProllyBtree* p = mainProllyBtree(db);
  uint64_t count = 0;
  const int rc = prollySubtreeCount(&p->pStore->chunkStore, &p->pStore->cache, &entry->root, &count);
  *rows = static_cast<int64_t>(count);
  return rc;
}

// Counts the changes of two present versions' trees.
int countChanges(sqlite3* db, const TableEntry& from, const TableEntry& to, CellComparison& cells, int64_t fromColumns,
                 int64_t toColumns, TableStats* stats) {
  ProllyBtree* p = mainProllyBtree(db);
  ProllyDiffIter iter;
  int rc = prollyDiffIterOpen(&iter, &p->pStore->chunkStore, &p->pStore->cache, &from.root, &to.root, from.flags,
                              to.flags);
  ProllyDiffChange* change = nullptr;
  while (rc == SQLITE_OK && (rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    if (change->kind == prolly::kDiffAdded) {
      ++stats->rowsAdded;
      // A whole new row counts each column of the to side, NULL or not: 2 added rows of 4 columns
      // give 8 cells.
      stats->cellsAdded += toColumns;
    } else if (change->kind == prolly::kDiffDeleted) {
      ++stats->rowsDeleted;
      stats->cellsDeleted += fromColumns;
    } else {
      const CellCount count = cells.count(change->pOld, change->nOld, change->pNew, change->nNew);
      // Records can differ in bytes while no cell differs, as after a change of layout; such rows
      // stay out of rowsModified and end up unmodified.
      if (count.changed > 0) {
        ++stats->rowsModified;
        stats->cellsModified += count.counted;
      }
    }
  }
  prollyDiffIterClose(&iter);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The statistics of one table from its from version to its to version (either may be absent).
int computeStats(sqlite3* db, const RevisionTables& tables, LearntColumns& learnt, const TableEntry* from,
                 const TableEntry* to, TableStats* stats) {
  *stats = TableStats{};
  static const VersionColumns kNone;
  const VersionColumns* fromSide = &kNone;
  const VersionColumns* toSide = &kNone;
  // Versions of one definition have the same columns: read them once.
  const bool oneDefinition = from != nullptr && to != nullptr && from->schemaHash == to->schemaHash &&
                             !prollyHashIsEmpty(&from->schemaHash) && std::strcmp(from->name, to->name) == 0;
  int rc = from != nullptr ? learnt.load(db, tables.fromCatalog(), from->name, &fromSide) : SQLITE_OK;
  if (oneDefinition) {
    toSide = fromSide;
  } else if (rc == SQLITE_OK && to != nullptr) {
    rc = learnt.load(db, tables.toCatalog(), to->name, &toSide);
  }
  const VersionColumns& fromColumns = *fromSide;
  if (rc == SQLITE_OK) rc = rowCount(db, from, &stats->oldRows);
  if (rc == SQLITE_OK) rc = rowCount(db, to, &stats->newRows);
  if (rc != SQLITE_OK) return rc;
  const int64_t cf = fromColumns.info.count;
  const int64_t ct = toSide->info.count;
  if (from != nullptr && to != nullptr) {
    const char* before = fromColumns.createSql != nullptr ? fromColumns.createSql : "";
    const char* after = toSide->createSql != nullptr ? toSide->createSql : "";
    stats->schemaChanged = std::strcmp(before, after) != 0;
    CellComparison cells;
    rc = cells.build(fromColumns.info, toSide->info);
    if (rc == SQLITE_OK && !(from->root == to->root)) rc = countChanges(db, *from, *to, cells, cf, ct, stats);
    if (rc != SQLITE_OK) return rc;
    // Rows on both sides gain or lose cells when the column count changes. From 10 rows of 3
    // columns, with 2 deleted, 1 added and a fourth column: 8 rows persist, cellsAdded is 1 * 4 +
    // 8 * 1 = 12 and cellsDeleted is 2 * 3 = 6, which fits the totals, 30 + 12 - 6 = 36.
    const int64_t persisted = stats->oldRows - stats->rowsDeleted > 0 ? stats->oldRows - stats->rowsDeleted : 0;
    if (ct > cf) stats->cellsAdded += persisted * (ct - cf);
    if (ct < cf) stats->cellsDeleted += persisted * (cf - ct);
  } else if (from != nullptr) {
    stats->rowsDeleted = stats->oldRows;
    stats->cellsDeleted = cf * stats->oldRows;
  } else {
    stats->rowsAdded = stats->newRows;
    stats->cellsAdded = ct * stats->newRows;
  }
  // Counted from the old side, so a table without a from version has none; a negative result is
  // shown as 0.
  const int64_t unmodified = stats->oldRows - stats->rowsDeleted - stats->rowsModified;
  stats->rowsUnmodified = from != nullptr && unmodified > 0 ? unmodified : 0;
  stats->oldCells = cf * stats->oldRows;
  stats->newCells = ct * stats->newRows;
  stats->name = to != nullptr ? to->name : from->name;
  // A changed definition alone is listed with nothing counted.
  if (from != nullptr && to != nullptr && stats->schemaChanged && !stats->changed()) {
    stats->rowsUnmodified = stats->oldRows = stats->newRows = stats->oldCells = stats->newCells = 0;
  }
  return SQLITE_OK;
}

int statAdvance(StatCursor* c, StatTable* stat) {
  sqlite3* db = stat->vtab.db;
  c->hasRow = false;
  RevisionTable table{};
  int rc = SQLITE_OK;
  while ((rc = c->tables->next(&table)) == SQLITE_ROW) {
    const TableEntry* from = table.from;
    const TableEntry* to = table.to;
    bool renamed = false;
    if (from != nullptr && to != nullptr) {
      if (from->root == to->root && from->schemaHash == to->schemaHash) continue;
    } else if (from != nullptr) {
      // A table found only on the from side may live on under another name; it is then compared
      // with that version instead of counted as deleted.
      to = c->tables->renamedTo(from);
      renamed = to != nullptr;
    } else if (to == nullptr || c->tables->isRenameTarget(to)) {
      // The entry of a rename's new name is passed over, since the old name's entry reports both.
      continue;
    }
    rc = computeStats(db, *c->tables, stat->columns, from, to, &c->row);
    if (rc != SQLITE_OK) return rc;
    // A rename alone is not listed, even if its definition text differs. Neither is an empty table
    // that was added or dropped: its counts are zero, and schemaChanged is set only when both
    // versions exist.
    if (!c->row.changed() && (renamed || !c->row.schemaChanged)) continue;
    // The caller gets back the name it asked for, also where the table was renamed.
    if (c->tables->tableArgument() != nullptr) c->row.name = c->tables->tableArgument();
    c->hasRow = true;
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int statConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  *table = nullptr;
  const int rc = sqlite3_declare_vtab(db, kSchema);
  if (rc != SQLITE_OK) return rc;
  void* memory = sqlite3_malloc(sizeof(StatTable));
  if (memory == nullptr) return SQLITE_NOMEM;
  // Built in memory from SQLite's allocator, so statDisconnect has to run the destructor by hand
  // before sqlite3_free.
  auto* stat = new (memory) StatTable();
  stat->vtab.db = db;
  *table = &stat->vtab.base;
  return SQLITE_OK;
}

int statDisconnect(sqlite3_vtab* table) {
  auto* stat = reinterpret_cast<StatTable*>(table);
  stat->~StatTable();
  sqlite3_free(stat);
  return SQLITE_OK;
}

int statBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  revisionTablesBestIndex(info, kFromRefColumn);
  return SQLITE_OK;
}

int statFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<StatCursor*>(cursor);
  c->reset();
  int rc = revisionTablesOpen(cursor->pVtab, kName, plan, argc, argv, &c->tables);
  if (c->tables == nullptr) return rc;
  const char* table = c->tables->tableArgument();
  // A named table that the list does not know is an error and not an empty result. The code
  // becomes SQLITE_NOMEM when even the message cannot be set.
  if (rc == SQLITE_OK && table != nullptr && !c->tables->hasTable(table)) {
    rc = vaskmereVtabSetError(cursor->pVtab, "table not found: %s", table) == SQLITE_OK ? SQLITE_ERROR : SQLITE_NOMEM;
  }
  if (rc == SQLITE_OK) rc = statAdvance(c, reinterpret_cast<StatTable*>(cursor->pVtab));
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int statNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<StatCursor*>(cursor);
  ++c->rowid;
  const int rc = statAdvance(c, reinterpret_cast<StatTable*>(cursor->pVtab));
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int statEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<StatCursor*>(cursor)->hasRow ? 0 : 1; }

int statColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<StatCursor*>(cursor);
  if (!c->hasRow) return SQLITE_OK;
  const TableStats& s = c->row;
  // In the order of columns 1 to 11 of the schema, so column 5, cells_added, reads counts[4].
  const int64_t counts[] = {s.rowsUnmodified, s.rowsAdded,    s.rowsDeleted, s.rowsModified,
                            s.cellsAdded,     s.cellsDeleted, s.cellsModified, s.oldRows,
                            s.newRows,        s.oldCells,     s.newCells};
  if (column == 0) {
    sqlite3_result_text(context, s.name, -1, SQLITE_TRANSIENT);
  } else if (column <= 11) {
    // Columns 12 and up set nothing, which SQLite returns as NULL.
    sqlite3_result_int64(context, counts[column - 1]);
  }
  return SQLITE_OK;
}

int statRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<StatCursor*>(cursor)->rowid;
  return SQLITE_OK;
}

sqlite3_module statModule() {
  sqlite3_module module = vaskmereEponymousModule(statConnect, statBestIndex, vaskmereCursorOpen<StatCursor>,
                                                  vaskmereCursorClose<StatCursor, &StatCursor::reset>, statFilter,
                                                  statNext, statEof, statColumn, statRowid);
  // The table object holds learnt columns, so it needs its own disconnect to destroy them.
  module.xDisconnect = statDisconnect;
  return module;
}

const sqlite3_module kStatModule = statModule();

}  // namespace

int vaskmereDiffStatRegister(sqlite3* db) {
  const int rc = vaskmereRegisterModule(db, kName, &kStatModule);
  return rc == SQLITE_OK ? vaskmereRegisterModule(db, "vask_diff_summary", vaskmereDiffSummaryModule()) : rc;
}
