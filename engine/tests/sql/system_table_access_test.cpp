// User SQL reaches the engine's system tables: vask_docs always means the system table of main,
// and system tables are named only in the main database.
#include "rules_fixture.h"

namespace {

// A one-row read-only table standing in for a system table: (doc_name, doc_text) = ('system', <module name>).
struct StandIn {
  // Stays the first member: SQLite hands the callbacks a sqlite3_vtab pointer, and they cast it
  // back to StandIn.
  sqlite3_vtab base;
  // Borrowed from the module registration and must outlive the table; the tests pass string
  // literals.
  const char* module;
};
struct StandInCursor {
  sqlite3_vtab_cursor base;
  int row;
};

int standInConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(doc_name, doc_text)");
  if (rc != SQLITE_OK) return rc;
  // Comes from sqlite3_malloc and so is released with sqlite3_free in standInDisconnect. The
  // memory is not cleared, hence the assignment after the null check.
  auto* table = static_cast<StandIn*>(sqlite3_malloc(sizeof(StandIn)));
  if (table == nullptr) return SQLITE_NOMEM;
  *table = {};
  // aux is the pointer given to sqlite3_create_module, here the module's name, so doc_text tells
  // which module answered.
  table->module = static_cast<const char*>(aux);
  *out = &table->base;
  return SQLITE_OK;
}
// Takes over no constraint, so SQLite evaluates WHERE terms itself on the one row.
int standInBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1;
  return SQLITE_OK;
}
int standInDisconnect(sqlite3_vtab* table) {
  sqlite3_free(table);
  return SQLITE_OK;
}
int standInOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cursor = static_cast<StandInCursor*>(sqlite3_malloc(sizeof(StandInCursor)));
  if (cursor == nullptr) return SQLITE_NOMEM;
  *cursor = {};
  *out = &cursor->base;
  return SQLITE_OK;
}
int standInClose(sqlite3_vtab_cursor* cursor) {
  sqlite3_free(cursor);
  return SQLITE_OK;
}
int standInFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  // Filter starts each scan and may run again on an open cursor, so the position has to be reset
  // here.
  reinterpret_cast<StandInCursor*>(cursor)->row = 0;
  return SQLITE_OK;
}
int standInNext(sqlite3_vtab_cursor* cursor) {
  reinterpret_cast<StandInCursor*>(cursor)->row++;
  return SQLITE_OK;
}
int standInEof(sqlite3_vtab_cursor* cursor) { return reinterpret_cast<StandInCursor*>(cursor)->row > 0; }
int standInColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  auto* table = reinterpret_cast<StandIn*>(cursor->pVtab);
  // SQLITE_STATIC hands over the pointer without a copy, which holds because both texts are
  // literals that live as long as the program.
  sqlite3_result_text(context, column == 0 ? "system" : table->module, -1, SQLITE_STATIC);
  return SQLITE_OK;
}
int standInRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 1;
  return SQLITE_OK;
}

sqlite3_module standInModule() {
  // Zeroed first, so the callbacks not set here stay null; without xUpdate SQLite treats the table
  // as read-only.
  sqlite3_module module{};
  module.xCreate = standInConnect;  // usable with CREATE VIRTUAL TABLE
  module.xConnect = standInConnect;
  module.xBestIndex = standInBestIndex;
  module.xDisconnect = standInDisconnect;
  module.xDestroy = standInDisconnect;
  module.xOpen = standInOpen;
  module.xClose = standInClose;
  module.xFilter = standInFilter;
  module.xNext = standInNext;
  module.xEof = standInEof;
  module.xColumn = standInColumn;
  module.xRowid = standInRowid;
  return module;
}

// SQLite keeps the pointer to the module structure, so it needs static lifetime.
const sqlite3_module kStandIn = standInModule();

// Eponymous-only modules have no xCreate.
sqlite3_module eponymousOnly() {
  sqlite3_module module = standInModule();
  // SQLite then refuses CREATE VIRTUAL TABLE for the module, and its name can be queried directly
  // as a table.
  module.xCreate = nullptr;
  return module;
}
const sqlite3_module kEponymous = eponymousOnly();

class SystemTableAccess : public RulesFixture {
 protected:
  TestDb* openWithModules() {
    TestDb* db = openVersioned();
    for (const char* name : {"vask_docs", "vask_log", "vask_status"}) {
      // The client data is the name itself; the cast only fits it to the non-const void pointer,
      // and standInConnect does not write through it.
      EXPECT_EQ(sqlite3_create_module(db->handle(), name, &kEponymous, const_cast<char*>(name)), SQLITE_OK);
    }
    EXPECT_EQ(sqlite3_create_module(db->handle(), "user_module", &kStandIn, const_cast<char*>("user_module")),
              SQLITE_OK);
    return db;
  }

  // The rows of a query prepared so that it sees real tables only.
  static std::vector<std::string> rowsWithoutVirtualTables(TestDb* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    // With this flag a statement that would use a virtual table fails, so rows returned here can
    // only come from a real table.
    EXPECT_EQ(sqlite3_prepare_v3(db->handle(), sql, -1, SQLITE_PREPARE_NO_VTAB, &stmt, nullptr), SQLITE_OK)
        << db->error();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

const std::vector<std::string> kSystemRow{"system|vask_docs"};

TEST_F(SystemTableAccess, DocsReachesTheSystemTableBeforeAndAfterItsBackingTableExists) {
  TestDb* db = openWithModules();
  EXPECT_EQ(db->rows("SELECT * FROM vask_docs"), kSystemRow);
  EXPECT_EQ(db->rows("SELECT * FROM main.vask_docs"), kSystemRow);

  ASSERT_SQL_OK(db, "CREATE TABLE main.vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))");
  // The real table now holds a readme row, yet the ordinary queries below must still give the
  // system row; only the flagged query sees real.
  EXPECT_EQ(rowsWithoutVirtualTables(db, "INSERT INTO main.vask_docs VALUES ('readme', 'real') RETURNING doc_text"),
            (std::vector<std::string>{"real"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_docs"), kSystemRow);
  // Table names match regardless of case, and doc_text still gives the name as registered, in
  // lower case.
  EXPECT_EQ(db->rows("SELECT * FROM main.VASK_DOCS"), (std::vector<std::string>{"system|vask_docs"}));
  EXPECT_EQ(rowsWithoutVirtualTables(db, "SELECT doc_text FROM main.vask_docs"), (std::vector<std::string>{"real"}));
}

TEST_F(SystemTableAccess, DocsOfTempOrAttachedDatabaseIsTheRealTable) {
  TestDb* db = openWithModules();
  ASSERT_SQL_OK(db, "CREATE TEMP TABLE vask_docs(doc_name, doc_text)");
  ASSERT_SQL_OK(db, "INSERT INTO temp.vask_docs VALUES ('t', 'temp')");
  // The schema prefix decides: t|temp comes from the real table, where the module would have
  // answered system|vask_docs.
  EXPECT_EQ(db->rows("SELECT * FROM temp.vask_docs"), (std::vector<std::string>{"t|temp"}));

  ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux.db") + "' AS aux");
  ASSERT_SQL_OK(db, "CREATE TABLE aux.vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))");
  ASSERT_SQL_OK(db, "INSERT INTO aux.vask_docs VALUES ('a', 'aux')");
  EXPECT_EQ(db->rows("SELECT * FROM aux.vask_docs"), (std::vector<std::string>{"a|aux"}));
}

TEST_F(SystemTableAccess, SystemTablesOnlyInMain) {
  TestDb* db = openWithModules();
  ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux.db") + "' AS aux");
  // user_module can be instantiated in an attached database, so the refusals below concern the
  // vask_ tables and not virtual tables in general.
  ASSERT_SQL_OK(db, "CREATE VIRTUAL TABLE aux.mine USING user_module");
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  // Unqualified and main names answer, while aux and temp names are refused, also when the name
  // sits inside a subquery.
  const Case cases[] = {
      {"SELECT doc_text FROM vask_log", {"vask_log"}},
      {"SELECT doc_text FROM main.vask_log", {"vask_log"}},
      {"SELECT doc_text FROM aux.vask_log", {"error: vask_log is only available in the main database"}},
      {"SELECT doc_text FROM temp.vask_status", {"error: vask_status is only available in the main database"}},
      {"SELECT doc_text FROM (SELECT * FROM aux.vask_log)", {"error: vask_log is only available in the main database"}},
      {"SELECT doc_text FROM aux.mine", {"user_module"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(db->rows(c.sql), c.rows);
  }
}

}  // namespace
