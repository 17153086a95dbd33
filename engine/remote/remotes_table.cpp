// vask_remotes: one row per remote of the connection's refs, in refs order.
#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "merge/violation_info.h"
#include "remote/remote_sql.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// The column order here must match RemoteColumn, whose values remotesColumn receives as column
// numbers.
constexpr const char* kRemotesSchema = "CREATE TABLE x(name TEXT, url TEXT, fetch_specs TEXT, params TEXT)";
enum RemoteColumn { kRemoteName, kRemoteUrl, kRemoteFetchSpecs, kRemoteParams };

// Owns `name` and `url`, which clearRows frees. `position` is the index in the refs and becomes
// the rowid: a lookup that finds the third remote has one row, at cursor index 0, with rowid 2.
struct RemoteRow {
  char* name;
  char* url;
  int64_t position;
};

// The rows are copies taken by remotesFilter, so a scan does not follow later changes to the refs.
// `base` has to stay the first member, because remotesCursor casts the SQLite cursor pointer to
// this type.
struct RemotesCursor {
  sqlite3_vtab_cursor base{};
  SqliteArray<RemoteRow> rows;
  int32_t index = 0;

  void clearRows() {
    for (RemoteRow& row : rows) {
      sqlite3_free(row.name);
      sqlite3_free(row.url);
    }
    rows.truncate(0);
    index = 0;
  }

  int take(const ChunkStoreRemote& remote, int64_t position) {
    // A missing name or URL is stored as an empty string, which leaves a null copy to mean only
    // that memory ran out.
    RemoteRow row{copyOwnedString(remote.name != nullptr ? remote.name : ""),
                  copyOwnedString(remote.url != nullptr ? remote.url : ""), position};
    // The array takes over both strings only when the push succeeds; otherwise they are freed
    // below, where a null is harmless.
    if (row.name != nullptr && row.url != nullptr && rows.push(row) == SQLITE_OK) return SQLITE_OK;
    sqlite3_free(row.name);
    sqlite3_free(row.url);
    return SQLITE_NOMEM;
  }
};

// The one fetch spec of the remote as a JSON array; its name may hold any character but NUL, so the
// spec goes through the JSON string writer. Null when memory runs out.
char* fetchSpecsJson(const char* name) {
  char* spec = sqlite3_mprintf("refs/heads/*:refs/remotes/%s/*", name);
  if (spec == nullptr) return nullptr;
  sqlite3_str* text = sqlite3_str_new(nullptr);
  vaskmereAppendJsonNames(text, &spec, 1);
  sqlite3_free(spec);
  if (sqlite3_str_errcode(text) != SQLITE_OK) {
    // Finishing is also what releases the string object, so the error path needs it too.
    sqlite3_free(sqlite3_str_finish(text));
    return nullptr;
  }
  return sqlite3_str_finish(text);
}

RemotesCursor* remotesCursor(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<RemotesCursor*>(cursor); }

int remotesConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kRemotesSchema, table);
}

int remotesBestIndex(sqlite3_vtab*, sqlite3_index_info* info) { return vaskmereBestIndexByName(info, kRemoteName); }

int remotesFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  RemotesCursor* c = remotesCursor(cursor);
  // SQLite may filter one cursor repeatedly, for instance on the inner side of a join, so the
  // earlier rows go first and the index returns to 0.
  c->clearRows();
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  // An unversioned main database gives an empty table rather than an error. This must come before
  // remoteSqlMainStore, which relies on a versioned one.
  if (vaskmereMainKind(db) != VaskmereMainKind::kVersioned) return SQLITE_OK;
  const RefsState& refs = remoteSqlMainStore(db)->refs;
  const char* sought = nullptr;
  if (plan == kVaskmerePlanName && argc == 1) {
    sought = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // A comparison with NULL matches no name, so the result stays empty.
    if (sought == nullptr) return SQLITE_OK;
  }
  for (int32_t i = 0; i < refs.remoteCount; i++) {
    const ChunkStoreRemote& remote = refs.remotes[i];
    if (sought != nullptr && (remote.name == nullptr || std::strcmp(remote.name, sought) != 0)) continue;
    if (c->take(remote, i) != SQLITE_OK) {
      c->clearRows();
      return SQLITE_NOMEM;
    }
    // A lookup by name ends at its first match, as findRemote does.
    if (sought != nullptr) break;
  }
  return SQLITE_OK;
}

int remotesNext(sqlite3_vtab_cursor* cursor) {
  remotesCursor(cursor)->index++;
  return SQLITE_OK;
}

int remotesEof(sqlite3_vtab_cursor* cursor) {
  const RemotesCursor* c = remotesCursor(cursor);
  return c->index >= c->rows.size() ? 1 : 0;
}

int remotesColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  const RemotesCursor* c = remotesCursor(cursor);
  // No bounds check is needed: SQLite asks for columns only while remotesEof answers 0.
  const RemoteRow& row = c->rows.begin()[c->index];
  switch (column) {
    case kRemoteName:
      sqlite3_result_text(context, row.name, -1, SQLITE_TRANSIENT);
      break;
    case kRemoteUrl:
      sqlite3_result_text(context, row.url, -1, SQLITE_TRANSIENT);
      break;
    case kRemoteFetchSpecs: {
      char* specs = fetchSpecsJson(row.name);
      // SQLite takes over the buffer and frees it with sqlite3_free, so it must not be freed here.
      if (specs != nullptr) sqlite3_result_text(context, specs, -1, sqlite3_free);
      break;
    }
    case kRemoteParams:
      sqlite3_result_text(context, "{}", -1, SQLITE_STATIC);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

int remotesRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  const RemotesCursor* c = remotesCursor(cursor);
  *rowid = c->rows.begin()[c->index].position;
  return SQLITE_OK;
}

}  // namespace

// Eponymous, so queries can name the table without a CREATE VIRTUAL TABLE. Passing clearRows to
// the close function frees the strings of the last scan.
const sqlite3_module remotesModule =
    vaskmereEponymousModule(remotesConnect, remotesBestIndex, vaskmereCursorOpen<RemotesCursor>,
                            vaskmereCursorClose<RemotesCursor, &RemotesCursor::clearRows>, remotesFilter, remotesNext,
                            remotesEof, remotesColumn, remotesRowid);
