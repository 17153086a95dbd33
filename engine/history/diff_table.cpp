/*
 * Serves the row changes of one table through SQLite's virtual table calls. dtBestIndex turns
 * equalities on the commit and ref columns into a plan number; dtFilter passes it to buildPairs,
 * which fills the cursor's list of revision pairs, and dtAdvance then draws changed rows from that
 * list one at a time. dtColumn takes values from the current DiffRows and labels and dates from
 * the pair that DiffRows indexes, so the list has to stay unchanged while rows are being read.
 */
#include "history/diff_table.h"

#include <cstring>

#include "history/diff_pairs.h"
#include "history/diff_rows.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Plans, by the first row of this list that applies.
constexpr int kPlanRefs = 2;          // from_ref and to_ref
constexpr int kPlanRange = 4;         // from_ref alone: a range
constexpr int kPlanCommits = 8;       // from_commit and to_commit
constexpr int kPlanToCommit = 1;      // to_commit alone
constexpr int kPlanFromCommit = 16;   // from_commit alone
constexpr int kPlanHistory = 0;

constexpr int kRangeMissing = 20;  // the result code of a from_ref without a range

// Column positions for a table with n declared columns, in the order diffSchema declares them.
// With n = 3 the to_ columns are 0 to 2, to_commit 3, its date 4, the from_ columns 5 to 7,
// from_commit 8, its date 9, diff_type 10, from_ref 11 and to_ref 12.
struct DiffColumns {
  int n;
  int toCommit() const { return n; }
  int toDate() const { return n + 1; }
  int fromFirst() const { return n + 2; }
  int fromCommit() const { return 2 * n + 2; }
  int fromDate() const { return 2 * n + 3; }
  int diffType() const { return 2 * n + 4; }
  int fromRef() const { return 2 * n + 5; }
  int toRef() const { return 2 * n + 6; }
};

// base comes first because SQLite hands back a pointer to it that is cast to the whole cursor.
struct DiffCursor {
  sqlite3_vtab_cursor base{};
  DiffPairs pairs;
  DiffRows rows;
  bool hasRow = false;
  int64_t row = 0;

  // Runs before each scan, since SQLite may filter one open cursor many times, and once more on
  // close.
  void reset() {
    diffRowsClear(&rows);
    pairs.truncate(0);
    hasRow = false;
    row = 0;
  }
};

// Leaves the to_ and from_ columns without a declared type, so SQLite applies no type conversion
// when comparing them.
const char* noType(const VaskmereColInfo&, int) { return ""; }

// The caller owns the text, which is null when memory ran out. The hidden columns stay out of
// SELECT *, and their order is the one in which function-style arguments fill them: from_ref, then
// to_ref.
char* diffSchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(");
  vaskmereAppendColumnList(text, columns, "to_", noType);
  sqlite3_str_appendall(text, ", to_commit TEXT, to_commit_date TEXT, ");
  vaskmereAppendColumnList(text, columns, "from_", noType);
  sqlite3_str_appendall(text,
                        ", from_commit TEXT, from_commit_date TEXT, diff_type TEXT, from_ref TEXT HIDDEN, to_ref TEXT "
                        "HIDDEN)");
  return sqlite3_str_finish(text);
}

int dtConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kDiffTablePrefix, argc, argv, diffSchema, table, error);
}

// When a column has several equalities the last one is kept. A constraint the chosen plan does not
// take is left for SQLite to test on the rows returned.
int dtBestIndex(sqlite3_vtab* table, sqlite3_index_info* info) {
  const DiffColumns columns{reinterpret_cast<VaskmerePerTableVtab*>(table)->columns.count};
  int toCommit = -1;
  int fromCommit = -1;
  int fromRef = -1;
  int toRef = -1;
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) return;
    if (c.iColumn == columns.toCommit()) toCommit = i;
    if (c.iColumn == columns.fromCommit()) fromCommit = i;
    if (c.iColumn == columns.fromRef()) fromRef = i;
    if (c.iColumn == columns.toRef()) toRef = i;
  });
  // argvIndex counts from 1, so argument 1 arrives as argv[0]. omit tells SQLite not to repeat the
  // test: dtColumn gives from_ref and to_ref no value, and a from_commit written as a branch name
  // would differ from the hash shown.
  auto use = [info](int constraint, int argument) {
    info->aConstraintUsage[constraint].argvIndex = argument;
    info->aConstraintUsage[constraint].omit = 1;
  };
  if (fromRef >= 0 && toRef >= 0) {
    info->idxNum = kPlanRefs;
    use(fromRef, 1);
    use(toRef, 2);
    info->estimatedCost = 10;
  } else if (fromRef >= 0) {
    info->idxNum = kPlanRange;
    use(fromRef, 1);
    info->estimatedCost = 10;
  } else if (fromCommit >= 0 && toCommit >= 0) {
    info->idxNum = kPlanCommits;
    use(fromCommit, 1);
    use(toCommit, 2);
    info->estimatedCost = 10;
  } else if (toCommit >= 0) {
    info->idxNum = kPlanToCommit;
    use(toCommit, 1);
    info->estimatedCost = 100;
  } else if (fromCommit >= 0) {
    info->idxNum = kPlanFromCommit;
    use(fromCommit, 1);
    // Dearer than to_commit alone because buildFromCommitPairs lists the whole history before
    // filtering it, while to_commit leads to a single pair.
    info->estimatedCost = 500;
  } else {
    info->idxNum = kPlanHistory;
    info->estimatedCost = 10000;
  }
  return SQLITE_OK;
}

// The memory goes back through sqlite3_free, which runs no destructor, so the destructor is called
// by hand first.
int dtClose(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<DiffCursor*>(cursor);
  c->reset();
  diffRowsFree(&c->rows);
  c->~DiffCursor();
  sqlite3_free(c);
  return SQLITE_OK;
}

// Null both for an argument the plan did not pass and for an SQL NULL, so buildPairs can read two
// arguments under each plan.
const char* textArgument(int argc, sqlite3_value** argv, int i) {
  return i < argc ? reinterpret_cast<const char*>(sqlite3_value_text(argv[i])) : nullptr;
}

// Returns rc once the message is stored, or out of memory when it could not be. A format with one
// %s ignores the null passed as argument.
int failWith(sqlite3_vtab* table, int rc, const char* format, const char* name, const char* argument) {
  return vaskmereVtabSetError(table, format, name, argument) == SQLITE_OK ? rc : SQLITE_NOMEM;
}

// "a..b" compares a with b; "a...b" the merge base of a and b with b.
int buildRangePair(sqlite3_vtab* vtab, const char* table, const char* range, DiffPairs* pairs) {
  sqlite3* db = reinterpret_cast<VaskmerePerTableVtab*>(vtab)->vtab.db;
  constexpr const char* kRangeMessage = "vask_diff_%s requires a '..' or '...' revision range";
  constexpr const char* kInvalidMessage = "vask_diff_%s: invalid revision range '%s'";
  if (range == nullptr) return failWith(vtab, kRangeMissing, kRangeMessage, table, nullptr);
  // The three-dot form is looked for first because ".." also matches inside it: "a...b" would
  // otherwise split into "a" and ".b".
  const char* op = std::strstr(range, "...");
  size_t opLength = 3;
  if (op == nullptr) {
    op = std::strstr(range, "..");
    opLength = 2;
  }
  if (op == nullptr) return failWith(vtab, kRangeMissing, kRangeMessage, table, nullptr);
  const char* right = op + opLength;
  // Rejects an empty side or a second operator, as in "..b", "a.." and "a..b..c".
  if (op == range || *right == '\0' || std::strstr(right, "..") != nullptr) {
    return failWith(vtab, SQLITE_ERROR, kInvalidMessage, table, range);
  }
  // The left side needs a copy to get its own terminator; the right side already ends where the
  // range ends. For "main..dev" four characters are copied.
  char* left = sqlite3_mprintf("%.*s", static_cast<int>(op - range), range);
  if (left == nullptr) return SQLITE_NOMEM;
  int rc = SQLITE_OK;
  if (opLength == 2) {
    rc = diffSlicePair(db, table, left, right, pairs);
  } else {
    ProllyHash leftCommit{};
    ProllyHash rightCommit{};
    ProllyHash base{};
    rc = vaskmereResolveRef(db, left, &leftCommit);
    if (rc == SQLITE_OK) rc = vaskmereResolveRef(db, right, &rightCommit);
    if (rc == SQLITE_OK) rc = vaskmereFindAncestor(db, &leftCommit, &rightCommit, &base);
    // A failed lookup becomes a plain error so that it ends in the invalid range message below.
    if (rc == SQLITE_NOTFOUND) rc = SQLITE_ERROR;
    if (rc == SQLITE_OK) {
      char baseText[kHashTextLength + 1];
      vaskmereHashToHex(base, baseText);
      rc = diffSlicePair(db, table, baseText, right, pairs);
    }
  }
  sqlite3_free(left);
  if (rc == SQLITE_ERROR) return failWith(vtab, SQLITE_ERROR, kInvalidMessage, table, range);
  if (rc == kRangeMissing) return failWith(vtab, kRangeMissing, kRangeMessage, table, nullptr);
  return rc;
}

// The pairs of the history walk whose from side is the revision given.
int buildFromCommitPairs(sqlite3* db, const char* table, const char* revision, DiffPairs* pairs) {
  char label[kHashTextLength + 1];
  // These two names stand for no commit and label their pairs as words, so they are matched
  // without resolving a ref.
  if (sqlite3_stricmp(revision, "WORKING") == 0 || sqlite3_stricmp(revision, "STAGED") == 0) {
    sqlite3_snprintf(sizeof label, label, "%s", revision);
  } else {
    ProllyHash commit{};
    // A revision that does not resolve gives no rows instead of an error, like an equality that
    // matches nothing.
    if (vaskmereResolveRef(db, revision, &commit) != SQLITE_OK) return SQLITE_OK;
    vaskmereHashToHex(commit, label);
  }
  const int rc = diffHistoryPairs(db, table, pairs);
  if (rc != SQLITE_OK) return rc;
  int32_t kept = 0;
  for (int32_t i = 0; i < pairs->size(); ++i) {
    // Compacts in place: kept is at most i, so no pair is overwritten before it is read. Matches
    // at 1 and 3 move to 0 and 1, and the list is cut to 2.
    if (sqlite3_stricmp((*pairs)[i].from.label, label) == 0) (*pairs)[kept++] = (*pairs)[i];
  }
  pairs->truncate(kept);
  return SQLITE_OK;
}

// Success with an empty list means a result without rows.
int buildPairs(DiffCursor* c, VaskmerePerTableVtab* vtab, int plan, int argc, sqlite3_value** argv) {
  sqlite3* db = vtab->vtab.db;
  const char* table = vtab->table;
  const char* first = textArgument(argc, argv, 0);
  const char* second = textArgument(argc, argv, 1);
  switch (plan) {
    case kPlanRefs:
    case kPlanCommits:
      return diffSlicePair(db, table, first, second, &c->pairs);
    case kPlanRange:
      return buildRangePair(&vtab->vtab.base, table, first, &c->pairs);
    case kPlanToCommit:
      // An equality with NULL is true for no row, so the list stays empty.
      if (first == nullptr) return SQLITE_OK;
      if (sqlite3_stricmp(first, "WORKING") == 0) return diffWorkingPair(db, table, &c->pairs);
      if (sqlite3_stricmp(first, "STAGED") == 0) return diffSlicePair(db, table, "HEAD", "STAGED", &c->pairs);
      return diffSingleCommitPair(db, table, first, &c->pairs);
    case kPlanFromCommit:
      return first == nullptr ? SQLITE_OK : buildFromCommitPairs(db, table, first, &c->pairs);
    case kPlanHistory:
    default:
      return diffHistoryPairs(db, table, &c->pairs);
  }
}

// Numbers rows from 1, as reset leaves the counter at 0. An error clears hasRow, so dtEof then
// reports the end.
int dtAdvance(DiffCursor* c, VaskmerePerTableVtab* vtab) {
  bool onRow = false;
  const int rc = diffRowsNext(&c->rows, vtab, c->pairs, &onRow);
  c->hasRow = rc == SQLITE_OK && onRow;
  if (c->hasRow) ++c->row;
  return rc;
}

int dtFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<DiffCursor*>(cursor);
  VaskmerePerTableVtab* vtab = vaskmerePerTableOf(cursor);
  c->reset();
  // A main database that is not versioned has no revisions to compare and reads as empty.
  if (vaskmereMainKind(vtab->vtab.db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  const int rc = buildPairs(c, vtab, plan, argc, argv);
  if (rc != SQLITE_OK || c->pairs.size() == 0) return rc;
  return dtAdvance(c, vtab);
}

int dtNext(sqlite3_vtab_cursor* cursor) { return dtAdvance(reinterpret_cast<DiffCursor*>(cursor), vaskmerePerTableOf(cursor)); }

int dtEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<DiffCursor*>(cursor)->hasRow ? 0 : 1; }

// SQLite copies the text because the buffer is local. A time that cannot be formatted leaves the
// result NULL.
void resultTime(sqlite3_context* context, int64_t time) {
  char date[32];
  if (vaskmereFormatCommitTime(time, date)) sqlite3_result_text(context, date, -1, SQLITE_TRANSIENT);
}

// The tests depend on their order: the from_ branch relies on the earlier ones having taken every
// lower column. With n = 3, column 6 reaches it and yields from-side column 1.
int dtColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<DiffCursor*>(cursor);
  if (!c->hasRow) return SQLITE_OK;
  const VaskmereColInfo& declared = vaskmerePerTableOf(cursor)->columns;
  const DiffColumns columns{declared.count};
  const DiffPair& pair = c->pairs[c->rows.pair];
  if (column < columns.n) {
    diffRowsResult(context, c->rows, declared, true, column);
  } else if (column == columns.toCommit()) {
    sqlite3_result_text(context, pair.to.label, -1, SQLITE_TRANSIENT);
  } else if (column == columns.toDate()) {
    resultTime(context, pair.to.time);
  } else if (column < columns.fromCommit()) {
    diffRowsResult(context, c->rows, declared, false, column - columns.fromFirst());
  } else if (column == columns.fromCommit()) {
    sqlite3_result_text(context, pair.from.label, -1, SQLITE_TRANSIENT);
  } else if (column == columns.fromDate()) {
    resultTime(context, pair.from.time);
  } else if (column == columns.diffType()) {
    static const char* const kKinds[] = {nullptr, "added", "removed", "modified"};
    if (c->rows.kind >= 1 && c->rows.kind <= 3) sqlite3_result_text(context, kKinds[c->rows.kind], -1, SQLITE_STATIC);
  }
  return SQLITE_OK;
}

int dtRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<DiffCursor*>(cursor)->row;
  return SQLITE_OK;
}

// As xCreate and xConnect are the same function, SQLite accepts the module's name as a table
// without CREATE VIRTUAL TABLE. Having no xUpdate makes it read-only.
const sqlite3_module kDiffTableModule = [] {
  sqlite3_module module{};
  module.xCreate = dtConnect;
  module.xConnect = dtConnect;
  module.xBestIndex = dtBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = vaskmereCursorOpen<DiffCursor>;
  module.xClose = dtClose;
  module.xFilter = dtFilter;
  module.xNext = dtNext;
  module.xEof = dtEof;
  module.xColumn = dtColumn;
  module.xRowid = dtRowid;
  return module;
}();

}  // namespace

const sqlite3_module* vaskmereDiffTableModule() { return &kDiffTableModule; }
