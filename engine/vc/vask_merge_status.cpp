/*
 * Takes a snapshot of the merge state when a scan starts and serves it as a single row. The filter
 * step reads the session's working state and copies the texts into the cursor, and the column step
 * only hands out these copies. The end test looks at the position alone, so the row also appears
 * when no merge is active or the main database is not versioned. The cursor owns its texts, and
 * clear() releases them before each new scan.
 */
#include "vc/vask_merge_status.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "objects/hash_text.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

constexpr const char* kMergeStatusSchema =
    "CREATE TABLE x(  is_merging      INTEGER,  source          TEXT,  source_commit   TEXT,  target          "
    "TEXT,  unmerged_tables TEXT)";
// Must keep the column order of the schema above: SQLite passes the column by index, and the text
// slots are found by subtracting kSource.
enum MergeStatusColumn { kIsMerging, kSource, kSourceCommit, kTarget, kUnmergedTables };

// UNION drops duplicates, so a table with both conflicts and constraint violations is listed once.
constexpr const char* kUnmergedTablesSql =
    "SELECT \"table\" FROM vask_conflicts UNION SELECT \"table\" FROM vask_constraint_violations UNION SELECT "
    "table_name FROM vask_schema_conflicts ORDER BY 1";

// The base must stay the first member, because statusCursor() casts the pointer SQLite holds
// straight to this type.
struct MergeStatusCursor {
  sqlite3_vtab_cursor base{};
  int32_t position = 0;
  uint8_t merging = 0;
  char* texts[4] = {};  // source, source_commit, target, unmerged_tables

  // Nulling each pointer after the free makes a second call harmless, and position 0 makes the row
  // available again.
  void clear() {
    for (char*& text : texts) {
      sqlite3_free(text);
      text = nullptr;
    }
    merging = 0;
    position = 0;
  }
};

MergeStatusCursor* statusCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<MergeStatusCursor*>(cursor); }

int mergeStatusConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kMergeStatusSchema, table);
}

// Claims no constraint, so SQLite applies the WHERE terms to the row itself.
int mergeStatusBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->idxNum = 0;
  info->estimatedCost = 1.0;
  info->estimatedRows = 1;
  return SQLITE_OK;
}

// What is being merged: the ref text the merge recorded for this commit, else another branch whose
// head is the merge commit, else null (the caller shows the hash).
const char* mergeSourceName(const ProllyBtree* p) {
  const ProllySession& session = p->session;
  // The recorded text counts only while its hash is that of the active merge commit; otherwise it
  // belongs to some other merge and would name the wrong source.
  if (session.mergeSourceSpec != nullptr && session.mergeSourceHash == session.work.mergeCommit) {
    return session.mergeSourceSpec;
  }
  const RefsState& refs = p->pStore->chunkStore.refs;
  const char* current = sessionBranchName(p);
  for (int32_t i = 0; i < refs.branchCount; ++i) {
    const ChunkStoreBranch& branch = refs.branches[i];
    if (branch.name == nullptr || std::strcmp(branch.name, current) == 0) continue;
    // If several branches share this head, the first in refs order wins. The pointer still belongs
    // to the refs, so the caller must copy it.
    if (branch.commitHash == session.work.mergeCommit) return branch.name;
  }
  return nullptr;
}

// The names of the tables that still need attention, sorted and joined with ", ".
int loadUnmergedTables(sqlite3* db, char** joined) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kUnmergedTablesSql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_str* text = sqlite3_str_new(db);
  bool first = true;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // Skipping leaves `first` as it was, so a skipped name adds no stray separator.
    if (name == nullptr) continue;
    if (!first) sqlite3_str_appendall(text, ", ");
    sqlite3_str_appendall(text, name);
    first = false;
  }
  // A step error takes precedence; the finalize result counts only when the loop ran to its end.
  const int finalized = sqlite3_finalize(stmt);
  if (rc == SQLITE_DONE) rc = finalized;
  // The error code and length have to be read before the finish call, which destroys the builder.
  const int built = sqlite3_str_errcode(text);
  const int length = sqlite3_str_length(text);
  char* result = sqlite3_str_finish(text);
  if (rc == SQLITE_OK && built != SQLITE_OK) rc = SQLITE_NOMEM;
  // An empty builder finishes as null: no names is the empty text, not NULL.
  if (rc == SQLITE_OK && length == 0) {
    sqlite3_free(result);
    result = copyOwnedString("");
    if (result == nullptr) rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) {
    sqlite3_free(result);
    return rc;
  }
  *joined = result;
  return SQLITE_OK;
}

// Fills the row. With `main` checked out and a merge of `feature` active that left tables a and b
// in conflict, it holds 1, feature, the commit hash, refs/heads/main and "a, b".
int mergeStatusFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  MergeStatusCursor* c = statusCursor(cursor);
  // SQLite may filter the same cursor again, for instance inside a join, so the texts of the last
  // run go first.
  c->clear();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  const ProllyBtree* p = mainProllyBtree(db);
  if (p->session.work.mergeActive == 0) return SQLITE_OK;
  c->merging = 1;
  char hex[kHashTextLength + 1];
  vaskmereHashToHex(p->session.work.mergeCommit, hex);
  const char* source = mergeSourceName(p);
  c->texts[1] = copyOwnedString(hex);
  c->texts[2] = sqlite3_mprintf("refs/heads/%s", sessionBranchName(p));
  c->texts[0] = copyOwnedString(source != nullptr ? source : hex);
  // One check after all three copies is enough: those that succeeded stay in the cursor and are
  // freed by clear().
  if (c->texts[0] == nullptr || c->texts[1] == nullptr || c->texts[2] == nullptr) return SQLITE_NOMEM;
  const int rc = loadUnmergedTables(db, &c->texts[3]);
  if (rc != SQLITE_OK && rc != SQLITE_NOMEM) vaskmereVtabSetError(cursor->pVtab, "%s", sqlite3_errmsg(db));
  return rc;
}

int mergeStatusNext(sqlite3_vtab_cursor* cursor) {
  statusCursor(cursor)->position++;
  return SQLITE_OK;
}

int mergeStatusEof(sqlite3_vtab_cursor* cursor) { return statusCursor(cursor)->position > 0 ? 1 : 0; }

int mergeStatusColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const MergeStatusCursor* c = statusCursor(cursor);
  // A text that is null sets no result, which SQLite reads as NULL.
  if (column == kIsMerging) {
    sqlite3_result_int(context, c->merging);
  } else if (column >= kSource && column <= kUnmergedTables && c->texts[column - kSource] != nullptr) {
    // SQLite has to copy the text, since the next filter call frees it.
    sqlite3_result_text(context, c->texts[column - kSource], -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

// A constant is unique here, as a scan has just one row.
int mergeStatusRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 0;
  return SQLITE_OK;
}

const sqlite3_module vaskmereMergeStatusModule =
    vaskmereEponymousModule(mergeStatusConnect, mergeStatusBestIndex, vaskmereCursorOpen<MergeStatusCursor>,
                            vaskmereCursorClose<MergeStatusCursor, &MergeStatusCursor::clear>, mergeStatusFilter,
                            mergeStatusNext, mergeStatusEof, mergeStatusColumn, mergeStatusRowid);

}  // namespace

int vaskmereMergeStatusRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_merge_status", &vaskmereMergeStatusModule); }
