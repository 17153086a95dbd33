/*
 * Shows named documents as a virtual table in front of an ordinary one. A read steps a statement
 * over the real table or, while there is none, returns one built-in row. A write first passes
 * through docsMaterialize, which creates and seeds the real table if needed, and is then forwarded
 * to it by keyValueForward.
 */
#include "history/docs_table.h"

#include "history/agent_guide.h"
#include "history/backing_table.h"
#include "vc/sql_registration.h"
#include "vc/system_table.h"
#include "vc/system_table_cursor.h"

namespace {

// Without a rowid SQLite identifies the row to change by its doc_name, so docsRowid is a mere
// placeholder.
constexpr const char* kSchema =
    "CREATE TABLE x(doc_name TEXT NOT NULL PRIMARY KEY, doc_text TEXT NOT NULL) WITHOUT ROWID";
constexpr KeyValueTable kDocs = {
    {"vask_docs", "CREATE TABLE main.vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))"},
    "doc_name",
    "doc_text"};

struct DocsCursor {
  sqlite3_vtab_cursor base{};
  sqlite3_stmt* statement = nullptr;  // over main.vask_docs, or none
  int32_t atEnd = 0;
  int32_t builtIn = 0;  // showing the guide of a database without the real table
};

sqlite3* connectionOf(sqlite3_vtab* vtab) { return reinterpret_cast<VaskmereVtab*>(vtab)->db; }

// Copies the connection's message into the table's own error, so call it before another statement
// replaces that message.
int connectionError(sqlite3_vtab* vtab, int rc) {
  return vaskmereVtabSetError(vtab, "%s", sqlite3_errmsg(connectionOf(vtab))) == SQLITE_OK ? rc : SQLITE_NOMEM;
}

int docsConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** table, char**) {
  const int rc = backingDeclareConstraintSupport(db);
  return rc != SQLITE_OK ? rc : vaskmereVtabConnectDeclared(db, kSchema, table);
}

// Takes no constraint, so each scan is a full one and SQLite does the filtering.
int docsBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 10.0;
  info->estimatedRows = 1;
  return SQLITE_OK;
}

// The guide shown before the real table existed stays in it.
int docsMaterialize(sqlite3_vtab* vtab) {
  sqlite3* db = connectionOf(vtab);
  bool created = false;
  int rc = backingTableMaterialize(vtab, db, kDocs.table, &created);
  // The guide is inserted just once, when the table is created; a guide deleted later does not
  // come back.
  if (rc != SQLITE_OK || !created) return rc;
  sqlite3_stmt* insert = nullptr;
  rc = sqlite3_prepare_v3(db, "INSERT INTO main.vask_docs(doc_name, doc_text) VALUES(?1, ?2)", -1,
                          SQLITE_PREPARE_NO_VTAB, &insert, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(insert, 1, kAgentGuideName, -1, SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(insert, 2, kAgentGuide, -1, SQLITE_STATIC);
  if (rc == SQLITE_OK) sqlite3_step(insert);
  // The step's result is not looked at because finalizing returns the error of a failed step.
  const int finalized = sqlite3_finalize(insert);
  if (rc == SQLITE_OK) rc = finalized;
  return rc == SQLITE_OK ? SQLITE_OK : connectionError(vtab, rc);
}

int docsUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  const int rc = docsMaterialize(vtab);
  return rc != SQLITE_OK ? rc : keyValueForward(vtab, connectionOf(vtab), kDocs, argc, argv, rowid);
}

int docsClose(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<DocsCursor*>(cursor);
  sqlite3_finalize(c->statement);
  sqlite3_free(c);
  return SQLITE_OK;
}

// Finalizing as soon as rows run out ends the read early and tells a normal end from a failed
// step. The null statement then keeps docsNext and docsColumn from touching it.
int docsAdvance(DocsCursor* c) {
  if (sqlite3_step(c->statement) == SQLITE_ROW) return SQLITE_OK;
  const int rc = sqlite3_finalize(c->statement);
  c->statement = nullptr;
  c->atEnd = 1;
  return rc == SQLITE_OK ? SQLITE_OK : connectionError(c->base.pVtab, rc);
}

int docsFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  auto* c = reinterpret_cast<DocsCursor*>(cursor);
  sqlite3_finalize(c->statement);
  c->statement = nullptr;
  c->atEnd = 0;
  c->builtIn = 0;
  sqlite3* db = connectionOf(cursor->pVtab);
  // Checked on each scan, so a cursor filtered again after the first write moves from the built-in
  // row to the real table.
  if (!backingTableExists(db, kDocs.table)) {
    c->builtIn = 1;
    return SQLITE_OK;
  }
  const int rc = sqlite3_prepare_v3(db, "SELECT doc_name, doc_text FROM main.vask_docs", -1, SQLITE_PREPARE_NO_VTAB,
                                    &c->statement, nullptr);
  if (rc != SQLITE_OK) {
    c->atEnd = 1;
    return connectionError(cursor->pVtab, rc);
  }
  return docsAdvance(c);
}

int docsNext(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<DocsCursor*>(cursor);
  if (c->builtIn != 0) {
    // The built-in guide is a single row, so the first step past it is the end.
    c->builtIn = 0;
    c->atEnd = 1;
    return SQLITE_OK;
  }
  return c->statement != nullptr ? docsAdvance(c) : SQLITE_OK;
}

int docsEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<DocsCursor*>(cursor)->atEnd; }

int docsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* c = reinterpret_cast<DocsCursor*>(cursor);
  if (c->builtIn != 0) {
    sqlite3_result_text(context, column == 0 ? kAgentGuideName : kAgentGuide, -1, SQLITE_STATIC);
  } else if (c->statement != nullptr) {
    sqlite3_result_value(context, sqlite3_column_value(c->statement, column));
  }
  return SQLITE_OK;
}

int docsRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 0;
  return SQLITE_OK;
}

sqlite3_module docsModule() {
  sqlite3_module module = vaskmereEponymousModule(docsConnect, docsBestIndex, vaskmereCursorOpen<DocsCursor>, docsClose,
                                                  docsFilter, docsNext, docsEof, docsColumn, docsRowid);
  module.xUpdate = docsUpdate;
  // SQLite calls xBegin before the first write of a transaction, so the table is normally there by
  // the time docsUpdate runs; its own call then finds nothing to create.
  module.xBegin = docsMaterialize;
  return module;
}

const sqlite3_module kDocsModule = docsModule();

}  // namespace

int vaskmereDocsRegister(sqlite3* db) { return vaskmereRegisterModule(db, "vask_docs", &kDocsModule); }
