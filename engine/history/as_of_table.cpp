/*
 * Serves the rows of one table as a chosen revision stores them, through a virtual table with a
 * hidden revision argument. atBestIndex records in the plan bits which conditions SQLite will
 * pass, and atFilter reads the arguments back in that same order. atFilter then turns the revision
 * text into a catalog, finds the table's tree root there and opens a scan on it. From then on the
 * cursor holds one decoded row at a time, which atNext replaces and atColumn reads. The resolved
 * catalog is remembered on the table object, so repeated lookups of one revision skip the
 * resolving.
 */
#include "history/as_of_table.h"

#include "btree/branch_state.h"
#include "chunkstore/refs/refs_operations.h"
#include "history/row_cursor.h"
#include "history/table_versions.h"
#include "history/version_rows.h"
#include "vc/session_revision.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Bits of the plan, one per argument.
constexpr int kCommitRef = 1;
constexpr int kKeyEq = 2;
constexpr int kKeyGe = 4;
constexpr int kKeyLe = 8;
constexpr int kKeyGt = 16;
constexpr int kKeyLt = 32;
// The sum is 62, which leaves out kCommitRef, so a test against it tells whether a key condition
// was pushed down.
constexpr int kKeyBits = kKeyEq | kKeyGe | kKeyLe | kKeyGt | kKeyLt;

// atBestIndex packs and atFilter unpacks through this one table, which keeps the two in step. The
// order is lower bounds, then upper bounds, not the numeric order of the bits.
constexpr KeyRangeBits kRangeBits = {kKeyGe, kKeyGt, kKeyLe, kKeyLt};

// The callbacks cast SQLite's cursor pointer straight to this type, so head has to remain the
// first member.
struct AsOfCursor {
  VaskmereRowCursor head{};
  VersionRows rows;
  char* revision = nullptr;
  int plan = 0;
  KeyBounds bounds;
  bool boundsApply = true;  // the version's rowid alias is the declared one

  // Runs at the start of each atFilter and on close. The plan and bounds are left alone because
  // atFilter sets them before it opens a scan.
  void reset() {
    versionRowsClear(&rows);
    sqlite3_free(revision);
    revision = nullptr;
    head.hasRow = false;
    head.row = 0;
  }
  // The result points at this cursor's own bounds, so it must not outlive the cursor. The last
  // flag marks a lookup of a single key.
  KeyScan keyScan() const { return KeyScan{&bounds, boundsApply && (plan & kKeyBits) != 0, (plan & kKeyEq) != 0}; }
};

// The hidden column comes last, at index columns.count, which atBestIndex and atColumn rely on.
// Being hidden, it takes the argument in vask_at_notes('HEAD~1').
char* asOfSchema(const VaskmereColInfo& columns) {
  sqlite3_str* text = sqlite3_str_new(nullptr);
  sqlite3_str_appendall(text, "CREATE TABLE x(");
  vaskmereAppendColumnList(text, columns, "", vaskmereRowidAliasType);
  sqlite3_str_appendall(text, ", commit_ref TEXT HIDDEN)");
  return sqlite3_str_finish(text);
}

int atConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** table, char** error) {
  return vaskmereConnectPerTable(db, kAsOfTablePrefix, argc, argv, asOfSchema, table, error);
}

// A revision with id = 7 gives plan 1|2 = 3, the revision as argv[0] and the key as argv[1]. A
// revision with id >= 5 AND id < 9 gives 1|4|32 = 37.
int atBestIndex(sqlite3_vtab* table, sqlite3_index_info* info) {
  const VaskmereColInfo& columns = reinterpret_cast<VaskmerePerTableVtab*>(table)->columns;
  int commitRef = -1;
  KeyConstraints keyConstraints;
  vaskmereForEachUsableConstraint(info, [&](int i, const auto& c) {
    if (c.iColumn == columns.count && c.op == SQLITE_INDEX_CONSTRAINT_EQ) commitRef = i;
    if (columns.rowidAlias < 0 || c.iColumn != columns.rowidAlias) return;
    keyConstraints.note(i, c.op);
  });
  if (commitRef < 0) {
    // Without a revision there are no rows: any plan that supplies one wins.
    info->idxNum = 0;
    info->estimatedCost = 1e12;
    return SQLITE_OK;
  }
  info->aConstraintUsage[commitRef].argvIndex = 1;
  info->aConstraintUsage[commitRef].omit = 1;
  info->idxNum = kCommitRef;
  info->estimatedCost = 1000;
  info->estimatedRows = 1000;
  // An equality makes range conditions pointless, so they are left to SQLite. omit stays unset
  // here, so SQLite tests the key again on each row, which keeps the result right when atFilter
  // cannot apply the bounds.
  if (keyConstraints.eq >= 0) {
    info->aConstraintUsage[keyConstraints.eq].argvIndex = 2;
    info->idxNum |= kKeyEq;
    info->estimatedCost = 10;
    info->estimatedRows = 1;
    return SQLITE_OK;
  }
  // One argument, the revision, is already handed out.
  int argument = 1;
  if (keyConstraints.packRanges(info, kRangeBits, &argument)) {
    info->estimatedCost = 100;
    info->estimatedRows = 100;
  }
  return SQLITE_OK;
}

// The catalog a revision text reads: a branch's saved working set when it was saved against the
// branch's current head and differs from it, else the commit's catalog.
ProllyHash catalogToRead(ChunkStore* store, const char* revision, const ProllyHash& committed) {
  ProllyHash branchHead{};
  ProllyHash working{};
  ProllyHash savedAgainst{};
  // A text that names no branch, such as a hash or a tag, has no working set and reads the commit.
  if (chunkStoreFindBranch(store, revision, &branchHead) != SQLITE_OK || prollyHashIsEmpty(&branchHead) ||
      chunkStoreReadBranchWorkingCatalog(store, revision, &working, &savedAgainst) != SQLITE_OK) {
    return committed;
  }
  if (prollyHashIsEmpty(&savedAgainst)) return committed;
  // If the set was saved against commit A and the branch has since moved to B, the saved state is
  // stale and B's catalog is read.
  return savedAgainst == branchHead && working != committed ? working : committed;
}

// hasRow is set on success alone, so a row that fails to decode is not exposed.
int takeRow(AsOfCursor* c, VaskmerePerTableVtab* table) {
  const int rc = versionRowsTake(&c->rows, table->vtab.db, table->table);
  c->head.hasRow = rc == SQLITE_OK;
  return rc;
}

int atFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<AsOfCursor*>(cursor);
  VaskmerePerTableVtab* table = vaskmerePerTableOf(cursor);
  sqlite3* db = table->vtab.db;
  c->reset();
  c->plan = plan;
  c->bounds = KeyBounds{};
  // Leaving here after the reset means an empty result, not an error.
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned || argc < 1 || (plan & kCommitRef) == 0) return SQLITE_OK;
  int next = 1;
  if (plan & kKeyEq) {
    if (next < argc) keyBoundsApply(&c->bounds, KeyOp::kEq, argv[next++]);
  } else {
    keyBoundsApplyRanges(&c->bounds, plan, kRangeBits, argv, argc, &next);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // A NULL revision or contradictory key bounds match nothing. This comes before the revision is
  // resolved, so an unknown name raises no error in that case.
  if (text == nullptr || c->bounds.empty) return SQLITE_OK;
  // The argument values last only for this call, while atColumn returns the text later.
  c->revision = sqlite3_mprintf("%s", text);
  if (c->revision == nullptr) return SQLITE_NOMEM;
  ProllyBtree* p = mainProllyBtree(db);
  const RevisionStamp stamp = revisionStampOf(p);
  ProllyHash catalog{};
  int rc = SQLITE_OK;
  // Point reads of one revision resolve its text once, not by loading its commit again each time.
  if (!tableVersionRecallRevision(table, c->revision, stamp, &catalog)) {
    ProllyHash hash{};
    ProllyHash committed{};
    rc = vaskmereResolveRef(db, c->revision, &hash);
    if (rc == SQLITE_OK) rc = tableVersionCommitCatalog(table, hash, &committed);
    if (rc == SQLITE_NOTFOUND) {
      // Storing the message can itself run out of memory, and that is then the code reported.
      return vaskmereVtabSetError(cursor->pVtab, "ref not found: %s", c->revision) == SQLITE_OK ? SQLITE_ERROR
                                                                                               : SQLITE_NOMEM;
    }
    if (rc != SQLITE_OK) return rc;
    catalog = catalogToRead(&p->pStore->chunkStore, c->revision, committed);
    rc = tableVersionRememberRevision(table, c->revision, stamp, catalog);
    if (rc != SQLITE_OK) return rc;
  }
  ProllyHash root{};
  ProllyHash schema{};
  uint8_t flags = 0;
  rc = tableVersionInCatalog(table, catalog, &root, &flags, &schema);
  if (rc == SQLITE_OK) {
    rc = tableVersionColumns(table, catalog, schema, !prollyHashIsEmpty(&root), &c->rows.side);
  }
  // The table did not exist at that revision, which reads as no rows.
  if (rc == SQLITE_NOTFOUND) return SQLITE_OK;
  if (rc != SQLITE_OK || prollyHashIsEmpty(&root)) return rc;
  // The key conditions name the declared rowid alias: rowids of a version keyed otherwise are not
  // its values.
  c->boundsApply = true;
  if (c->plan & kKeyBits) {
    const VersionKey* key = nullptr;
    if ((rc = tableVersionKey(table, catalog, c->rows.side, &key)) != SQLITE_OK) return rc;
    // Without a separate definition for this version the declared alias holds. Otherwise the
    // bounds are used only if the version's alias is the same column; if not, the scan is
    // unbounded and SQLite filters.
    c->boundsApply = c->rows.side == nullptr || key->alias == table->columns.rowidAlias;
  }
  bool onRow = false;
  rc = versionRowsOpen(&c->rows, p, root, flags, c->keyScan(), &onRow);
  return rc == SQLITE_OK && onRow ? takeRow(c, table) : rc;
}

int atNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<AsOfCursor*>(cursor);
  // The row number counts positions in this scan and is not the stored rowid.
  ++c->head.row;
  c->head.hasRow = false;
  bool onRow = false;
  const int rc = versionRowsNext(&c->rows, c->keyScan(), &onRow);
  return rc == SQLITE_OK && onRow ? takeRow(c, vaskmerePerTableOf(cursor)) : rc;
}

int atColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<AsOfCursor*>(cursor);
  if (!c->head.hasRow) return SQLITE_OK;
  const VaskmereColInfo& columns = vaskmerePerTableOf(cursor)->columns;
  if (column < columns.count) {
    versionRowsResult(context, c->rows, columns, column);
  } else if (column == columns.count) {
    // Echoes the text as the caller wrote it, not the resolved hash. SQLite takes a copy because
    // the next reset frees it.
    sqlite3_result_text(context, c->revision != nullptr ? c->revision : "", -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

// Methods not assigned stay null; with no xUpdate, SQLite rejects writes to the table.
const sqlite3_module kAsOfModule = [] {
  sqlite3_module module{};
  module.xCreate = atConnect;
  module.xConnect = atConnect;
  module.xBestIndex = atBestIndex;
  module.xDisconnect = vaskmereVtabCommonDisconnect;
  module.xDestroy = vaskmereVtabCommonDisconnect;
  module.xOpen = vaskmereCursorOpen<AsOfCursor>;
  module.xClose = vaskmereCursorClose<AsOfCursor, &AsOfCursor::reset>;
  module.xFilter = atFilter;
  module.xNext = atNext;
  module.xEof = vaskmereVtabCommonEof;
  module.xColumn = atColumn;
  module.xRowid = vaskmereVtabCommonRowid;
  return module;
}();

}  // namespace

const sqlite3_module* vaskmereAsOfModule() { return &kAsOfModule; }
