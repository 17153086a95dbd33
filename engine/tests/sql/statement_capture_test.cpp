// A statement that writes a virtual table opens a statement savepoint even in autocommit mode, and
// a versioned database captures its catalog for that level before the virtual table runs: the
// engine's system tables change the catalog without going through a btree call that would
// capture it first.
#include <string>

#include "btree/prolly_btree.h"
#include "sql_fixture.h"

namespace {

// What the virtual table saw when it was written.
struct SeenByVirtualTable {
  int savepointsBegun = 0;
  int statementLevels = -1;  // the connection's open statement savepoints
  bool levelCaptured = false;  // the versioned btree holds a captured statement level
};

SeenByVirtualTable observed;

bool capturedStatementLevel(sqlite3* db) {
  Btree* main = db->aDb[0].pBt;
  if (main == nullptr || main->pOps != &prollyBtreeOps) return false;
  const ProllyBtree* p = prollyBtreeOf(main);
  for (int32_t i = 0; i < p->savepointCount; i++) {
    if (p->savepoints[i].statement && p->savepoints[i].captured) return true;
  }
  return false;
}

struct RecorderTable {
  sqlite3_vtab base;
  sqlite3* db;
};

int recorderConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** vtab, char**) {
  int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(a)");
  if (rc != SQLITE_OK) return rc;
  auto* table = new RecorderTable{};
  table->db = db;
  *vtab = &table->base;
  return SQLITE_OK;
}
int recorderDisconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<RecorderTable*>(vtab);
  return SQLITE_OK;
}
int recorderBestIndex(sqlite3_vtab*, sqlite3_index_info*) { return SQLITE_OK; }
int recorderOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
  *cursor = new sqlite3_vtab_cursor{};
  return SQLITE_OK;
}
int recorderClose(sqlite3_vtab_cursor* cursor) {
  delete cursor;
  return SQLITE_OK;
}
int recorderFilter(sqlite3_vtab_cursor*, int, const char*, int, sqlite3_value**) { return SQLITE_OK; }
int recorderNext(sqlite3_vtab_cursor*) { return SQLITE_OK; }
int recorderEof(sqlite3_vtab_cursor*) { return 1; }
int recorderColumn(sqlite3_vtab_cursor*, sqlite3_context*, int) { return SQLITE_OK; }
int recorderRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 0;
  return SQLITE_OK;
}
int recorderUpdate(sqlite3_vtab* vtab, int, sqlite3_value**, sqlite3_int64*) {
  sqlite3* db = reinterpret_cast<RecorderTable*>(vtab)->db;
  observed.statementLevels = db->nStatement;
  observed.levelCaptured = capturedStatementLevel(db);
  return SQLITE_OK;
}
int recorderTransaction(sqlite3_vtab*) { return SQLITE_OK; }
int recorderSavepoint(sqlite3_vtab*, int) {
  ++observed.savepointsBegun;
  return SQLITE_OK;
}
int recorderSavepointEnd(sqlite3_vtab*, int) { return SQLITE_OK; }

sqlite3_module recorderModule() {
  sqlite3_module module{};
  module.iVersion = 2;
  module.xCreate = recorderConnect;
  module.xConnect = recorderConnect;
  module.xBestIndex = recorderBestIndex;
  module.xDisconnect = recorderDisconnect;
  module.xDestroy = recorderDisconnect;
  module.xOpen = recorderOpen;
  module.xClose = recorderClose;
  module.xFilter = recorderFilter;
  module.xNext = recorderNext;
  module.xEof = recorderEof;
  module.xColumn = recorderColumn;
  module.xRowid = recorderRowid;
  module.xUpdate = recorderUpdate;
  module.xBegin = recorderTransaction;
  module.xSync = recorderTransaction;
  module.xCommit = recorderTransaction;
  module.xRollback = recorderTransaction;
  module.xSavepoint = recorderSavepoint;
  module.xRelease = recorderSavepointEnd;
  module.xRollbackTo = recorderSavepointEnd;
  return module;
}

const sqlite3_module kRecorder = recorderModule();

// statement_levels(): the connection's open statement savepoints while the statement runs.
void statementLevels(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int(context, sqlite3_context_db_handle(context)->nStatement);
}

class StatementCapture : public SqlFixture, public ::testing::WithParamInterface<bool> {
 protected:
  sqlite3* openWithRecorder() {
    sqlite3* db = GetParam() ? openVersioned("capture.db") : openStock("capture.db");
    EXPECT_EQ(sqlite3_create_module(db, "recorder", &kRecorder, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_create_function(db, "statement_levels", 0, SQLITE_UTF8, nullptr, statementLevels, nullptr,
                                      nullptr),
              SQLITE_OK);
    return db;
  }
};

TEST_P(StatementCapture, VirtualTableWriteOpensAStatementLevelInAutocommit) {
  sqlite3* db = openWithRecorder();
  EXEC_OK(db, "CREATE VIRTUAL TABLE v USING recorder; CREATE TABLE t(a UNIQUE);");
  // Rows from a SELECT: a statement that may fail halfway, so it runs under a statement journal.
  observed = SeenByVirtualTable{};
  EXEC_OK(db, "INSERT INTO v VALUES (1), (2)");
  EXPECT_EQ(observed.statementLevels, 1);
  EXPECT_EQ(observed.savepointsBegun, 1);
  EXPECT_EQ(observed.levelCaptured, GetParam());

  // The same kind of statement on an ordinary table opens no level in autocommit mode.
  EXPECT_EQ(rowsOf(db, "INSERT INTO t SELECT statement_levels() RETURNING a"), std::vector<std::string>{"0"});
  // Inside a transaction both open one, as in stock SQLite.
  EXEC_OK(db, "BEGIN");
  EXPECT_EQ(rowsOf(db, "INSERT INTO t SELECT statement_levels() + 10 RETURNING a"), std::vector<std::string>{"11"});
  observed = SeenByVirtualTable{};
  EXEC_OK(db, "INSERT INTO v VALUES (3), (4)");
  EXPECT_EQ(observed.statementLevels, 1);
  EXPECT_EQ(observed.levelCaptured, GetParam());
  EXEC_OK(db, "COMMIT");
}

INSTANTIATE_TEST_SUITE_P(BothStorages, StatementCapture, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Versioned" : "Stock"; });

}  // namespace
