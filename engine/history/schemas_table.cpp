/*
 * Answers a scan by running a nested query on sqlite_schema over the same connection and copying
 * its rows into the cursor. Planning turns equalities on type and name into plan bits, and
 * filtering turns the bits into placeholders and binds the values. Both steps must keep the same
 * order, type before name. Once filtering ends the nested statement is gone, and stepping only
 * moves an index.
 */
#include "history/schemas_table.h"

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Only the first three columns are ever filled; `extra` and `sql_mode` get no result in
// schemasColumn and so read as NULL.
constexpr const char* kSchema =
    "CREATE TABLE x(  type     TEXT,  name     TEXT,  fragment TEXT,  extra    TEXT,  sql_mode TEXT)";
constexpr int kPlanType = 1;
constexpr int kPlanName = 2;

struct SchemasRow {
  char* texts[3];  // type, name, SQL
};

struct SchemasCursor {
  sqlite3_vtab_cursor base{};
  SqliteArray<SchemasRow> rows;
  int32_t index = 0;

  void reset() {
    for (SchemasRow& row : rows) {
      for (char* text : row.texts) sqlite3_free(text);
    }
    rows.truncate(0);
    index = 0;
  }
};

int schemasConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  return vaskmereVtabConnectDeclared(db, kSchema, table);
}

// `omit` is left unset, so SQLite may test the equalities again; that does no harm, because both
// columns return their real values.
int schemasBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  const int type = vaskmereFindBinaryEquality(info, 0);
  const int name = vaskmereFindBinaryEquality(info, 1);
  int argument = 0;
  info->idxNum = 0;
  if (type >= 0) {
    info->idxNum |= kPlanType;
    info->aConstraintUsage[type].argvIndex = ++argument;
  }
  if (name >= 0) {
    info->idxNum |= kPlanName;
    info->aConstraintUsage[name].argvIndex = ++argument;
  }
  // A name counts as the most selective: cost 10 with or without a type, 50 for a type alone, 100
  // for a full list.
  info->estimatedCost = name >= 0 ? 10 : type >= 0 ? 50 : 100;
  info->estimatedRows = name >= 0 ? 1 : 10;
  return SQLITE_OK;
}

// Copies the current row, since SQLite may drop the column texts at the next step. Null text is
// stored as "", and a failure frees the copies already made.
int appendRow(SchemasCursor* c, sqlite3_stmt* statement) {
  SchemasRow row{};
  for (int i = 0; i < 3; ++i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    row.texts[i] = copyOwnedString(text != nullptr ? text : "");
    if (row.texts[i] == nullptr) {
      for (char* owned : row.texts) sqlite3_free(owned);
      return SQLITE_NOMEM;
    }
  }
  const int rc = c->rows.push(row);
  if (rc != SQLITE_OK) {
    for (char* owned : row.texts) sqlite3_free(owned);
  }
  return rc;
}

int schemasFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<SchemasCursor*>(cursor);
  sqlite3* db = reinterpret_cast<VaskmereVtab*>(cursor->pVtab)->db;
  c->reset();
  // The number of placeholders in the query. Plan 3 gives 2, with argv[0] bound to type and
  // argv[1] to name; plan 2 gives 1, and argv[0] is the name.
  const int wanted = ((plan & kPlanType) != 0 ? 1 : 0) + ((plan & kPlanName) != 0 ? 1 : 0);
  if (argc < wanted) return SQLITE_OK;
  // Only fixed fragments are formatted in; the values themselves are bound below, so quotes in a
  // name need no escaping.
  char* sql = sqlite3_mprintf("SELECT type, name, sql FROM sqlite_schema WHERE type IN ('view','trigger')%s%s ORDER BY type, name",
                              (plan & kPlanType) != 0 ? " AND type=?" : "", (plan & kPlanName) != 0 ? " AND name=?" : "");
  if (sql == nullptr) return SQLITE_NOMEM;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_free(sql);
  for (int i = 0; rc == SQLITE_OK && i < wanted; ++i) rc = sqlite3_bind_value(statement, i + 1, argv[i]);
  int step = SQLITE_ROW;
  while (rc == SQLITE_OK && (step = sqlite3_step(statement)) == SQLITE_ROW) rc = appendRow(c, statement);
  // A step that fails ends the list with its error, not as a shorter list.
  if (rc == SQLITE_OK && step != SQLITE_DONE) {
    // Code and message are read before the finalize below, which can change the connection's error
    // state.
    rc = sqlite3_errcode(db);
    if (vaskmereVtabSetError(cursor->pVtab, "%s", sqlite3_errmsg(db)) != SQLITE_OK) rc = SQLITE_NOMEM;
  }
  // Also runs after a failed prepare, where the statement is null and finalizing does nothing.
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) c->reset();
  return rc;
}

int schemasNext(sqlite3_vtab_cursor* cursor) {
  ++reinterpret_cast<SchemasCursor*>(cursor)->index;
  return SQLITE_OK;
}

int schemasEof(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<SchemasCursor*>(cursor);
  return c->index >= c->rows.size() ? 1 : 0;
}

int schemasColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<SchemasCursor*>(cursor);
  if (c->index < c->rows.size() && column >= 0 && column < 3) {
    sqlite3_result_text(context, c->rows[c->index].texts[column], -1, SQLITE_TRANSIENT);
  }
  return SQLITE_OK;
}

int schemasRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<SchemasCursor*>(cursor)->index;
  return SQLITE_OK;
}

const sqlite3_module kSchemasModule =
    vaskmereEponymousModule(schemasConnect, schemasBestIndex, vaskmereCursorOpen<SchemasCursor>,
                            vaskmereCursorClose<SchemasCursor, &SchemasCursor::reset>, schemasFilter, schemasNext,
                            schemasEof, schemasColumn, schemasRowid);

}  // namespace

int vaskmereSchemasRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_schemas", &kSchemasModule); }
