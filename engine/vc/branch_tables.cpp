/*
 * Serves two virtual tables over the store's refs, one row for each local or remote-tracking
 * branch, through one shared cursor type. The filter copies matching names and hashes into the
 * cursor, so stepping, the end test and the rowid work on that snapshot and not on the live refs.
 * Commit details are loaded only when a column asks for them and are kept while the cursor stays
 * on the row. The dirty flag is worked out each time it is read.
 */
#include "vc/branch_tables.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "objects/commit_object.h"
#include "objects/hash_text.h"
#include "vc/branch_dirty.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kBranchesSchema =
    "CREATE TABLE x(name TEXT, hash TEXT, latest_committer TEXT, latest_committer_email TEXT, latest_commit_date "
    "TEXT, latest_commit_message TEXT, remote TEXT, branch TEXT, dirty INTEGER)";
// These six columns match the first six of the branches table, which lets brColumn serve both
// tables; the last three column numbers do not occur here.
constexpr const char* kRemoteBranchesSchema =
    "CREATE TABLE x(name TEXT, hash TEXT, latest_committer TEXT, latest_committer_email TEXT, latest_commit_date "
    "TEXT, latest_commit_message TEXT)";
// The values are column positions in the schemas above, from 0 for name to 8 for dirty, so both
// must change together.
enum BranchColumn { kName, kHash, kCommitter, kEmail, kDate, kMessage, kRemote, kBranch, kDirty };

struct BranchRow {
  char* name;
  ProllyHash head;
  ProllyHash workingSet;  // all zero for remote-tracking rows
};

struct BranchCursor {
  // Has to stay the first member: branchCursor casts the base pointer SQLite passes in straight to
  // a BranchCursor.
  sqlite3_vtab_cursor base{};
  SqliteArray<BranchRow> rows;
  int32_t index = 0;
  VaskmereCommit commit{};
  int32_t commitRow = -1;  // the row whose head `commit` holds

  // commitRow tells whether there is a commit to clear, so a second call does nothing.
  void releaseCommit() {
    if (commitRow >= 0) vaskmereCommitClear(&commit);
    commitRow = -1;
  }
  // Both filters call this first, since SQLite may filter an open cursor again and the earlier
  // rows must not remain. The names are freed by hand because a row holds only a plain pointer.
  void brCurClearSnapshot() {
    releaseCommit();
    for (BranchRow& row : rows) sqlite3_free(row.name);
    rows.truncate(0);
    index = 0;
  }
  // Takes the name (freed here when the row cannot be added).
  int take(char* name, const ProllyHash& head, const ProllyHash& workingSet) {
    // A null name means the caller's copy or format ran out of memory, so the filters need no test
    // of their own. Any failure drops the whole snapshot, and a failed filter leaves no partial
    // rows.
    if (name == nullptr || rows.push(BranchRow{name, head, workingSet}) != SQLITE_OK) {
      sqlite3_free(name);
      brCurClearSnapshot();
      return SQLITE_NOMEM;
    }
    return SQLITE_OK;
  }
  // There is no range check: valid only while brEof returns 0.
  const BranchRow& row() const { return rows.begin()[index]; }
};

BranchCursor* branchCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<BranchCursor*>(cursor); }

int brConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kBranchesSchema, table);
}

int rbConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kRemoteBranchesSchema, table);
}

int brBestIndex(sqlite3_vtab*, sqlite3_index_info* info) { return vaskmereBestIndexByName(info, kName); }

// The refs to read, or null when the table has no rows; `sought` is the name an equality asks for
// (false when it asks for NULL, which matches nothing).
const RefsState* startScan(sqlite3_vtab_cursor* cursor, int plan, int argc, sqlite3_value** argv, const char** sought) {
  *sought = nullptr;
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  // Another kind of main database gives an empty table and not an error, because the filters'
  // loops do not run on a null result.
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return nullptr;
  if (plan == kVaskmerePlanName && argc == 1) {
    *sought = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (*sought == nullptr) return nullptr;
  }
  return &mainProllyBtree(db)->pStore->chunkStore.refs;
}

int brFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  BranchCursor* c = branchCursor(cursor);
  c->brCurClearSnapshot();
  const char* sought = nullptr;
  const RefsState* refs = startScan(cursor, plan, argc, argv, &sought);
  for (int32_t i = 0; refs != nullptr && i < refs->branchCount; i++) {
    const ChunkStoreBranch& branch = refs->branches[i];
    // The comparison is by bytes, so "Main" does not find "main".
    if (sought != nullptr && std::strcmp(branch.name, sought) != 0) continue;
    const int rc = c->take(copyOwnedString(branch.name), branch.commitHash, branch.workingSetHash);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int rbFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  BranchCursor* c = branchCursor(cursor);
  c->brCurClearSnapshot();
  const char* sought = nullptr;
  const RefsState* refs = startScan(cursor, plan, argc, argv, &sought);
  for (int32_t i = 0; refs != nullptr && i < refs->trackingCount; i++) {
    const ChunkStoreTracking& tracking = refs->tracking[i];
    // An equality must give the full built name: remote "origin" with branch "main" is found as
    // "remotes/origin/main", not as "main".
    char* name = sqlite3_mprintf("remotes/%s/%s", tracking.remoteName, tracking.branchName);
    if (name != nullptr && sought != nullptr && std::strcmp(name, sought) != 0) {
      sqlite3_free(name);
      continue;
    }
    if (c->take(name, tracking.commitHash, ProllyHash{}) != SQLITE_OK) return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int brNext(sqlite3_vtab_cursor* cursor) {
  BranchCursor* c = branchCursor(cursor);
  // The loaded commit belongs to the row being left.
  c->releaseCommit();
  c->index++;
  return SQLITE_OK;
}

int brEof(sqlite3_vtab_cursor* cursor) {
  const BranchCursor* c = branchCursor(cursor);
  return c->index >= c->rows.size() ? 1 : 0;
}

// The row's head commit, loaded once however many columns read it.
int brLoadCommit(sqlite3_vtab_cursor* cursor, BranchCursor* c) {
  // The index starts at 0, so the -1 of an empty cache never matches a row.
  if (c->commitRow == c->index) return SQLITE_OK;
  c->releaseCommit();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  const int rc = vaskmereLoadCommitFromStore(&mainProllyBtree(db)->pStore->chunkStore, &c->row().head, &c->commit);
  // Recorded only after a successful load, so after an error the next column tries again.
  if (rc == SQLITE_OK) c->commitRow = c->index;
  return rc;
}

void resultTextOrEmpty(sqlite3_context* context, const char* text) {
  sqlite3_result_text(context, text != nullptr ? text : "", -1, SQLITE_TRANSIENT);
}

int commitColumn(sqlite3_vtab_cursor* cursor, BranchCursor* c, sqlite3_context* context, int column) {
  if (prollyHashIsEmpty(&c->row().head)) return SQLITE_OK;  // NULL: the branch has no commit
  if (const int rc = brLoadCommit(cursor, c); rc != SQLITE_OK) return rc;
  char date[32];
  switch (column) {
    case kCommitter:
      resultTextOrEmpty(context, c->commit.authorName);
      break;
    case kEmail:
      resultTextOrEmpty(context, c->commit.authorEmail);
      break;
    case kDate:
      // A time that cannot be formatted sets no result, which SQLite returns as NULL, while
      // missing texts become empty strings.
      if (vaskmereFormatCommitTime(c->commit.time, date)) sqlite3_result_text(context, date, -1, SQLITE_TRANSIENT);
      break;
    // Only kMessage gets here, as brColumn sends no other column beyond the three above.
    default:
      resultTextOrEmpty(context, c->commit.message);
      break;
  }
  return SQLITE_OK;
}

int brColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  BranchCursor* c = branchCursor(cursor);
  const BranchRow& row = c->row();
  switch (column) {
    case kName:
      sqlite3_result_text(context, row.name, -1, SQLITE_TRANSIENT);
      return SQLITE_OK;
    case kHash: {
      char text[kHashTextLength + 1];
      vaskmereHashToHex(row.head, text);
      sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
      return SQLITE_OK;
    }
    case kCommitter:
    case kEmail:
    case kDate:
    case kMessage:
      return commitColumn(cursor, c, context, column);
    case kRemote:
    case kBranch:
      sqlite3_result_text(context, "", 0, SQLITE_STATIC);
      return SQLITE_OK;
    case kDirty: {
      sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
      const ChunkStoreBranch branch{row.name, row.head, row.workingSet};
      bool dirty = false;
      const int rc = vaskmereBranchIsDirty(db, branch, &dirty);
      if (rc == SQLITE_OK) sqlite3_result_int(context, dirty ? 1 : 0);
      return rc;
    }
    default:
      return SQLITE_OK;
  }
}

// The rowid is the position in the snapshot, not a lasting key: the third branch has rowid 2 in a
// full scan but 0 when the filter sought it by name.
int brRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = branchCursor(cursor)->index;
  return SQLITE_OK;
}

}  // namespace

const sqlite3_module vaskmereBranchesModule = vaskmereEponymousModule(
    brConnect, brBestIndex, vaskmereCursorOpen<BranchCursor>,
    vaskmereCursorClose<BranchCursor, &BranchCursor::brCurClearSnapshot>, brFilter, brNext, brEof, brColumn, brRowid);
// Differs from the module above only in its connect and filter functions.
const sqlite3_module vaskmereRemoteBranchesModule = vaskmereEponymousModule(
    rbConnect, brBestIndex, vaskmereCursorOpen<BranchCursor>,
    vaskmereCursorClose<BranchCursor, &BranchCursor::brCurClearSnapshot>, rbFilter, brNext, brEof, brColumn, brRowid);
