// Statement and connection hooks: how long a recorded sync error lives, the refusal of a commit
// that spans several database files when one is versioned, and the schema marking after a
// virtual table is created in a versioned database.
#include <cstring>
#include <string>

#include "btree/btree_kind.h"
#include "btree/prolly_btree.h"
#include "sql/sync_error_state.h"
#include "sql_fixture.h"

namespace {

// A sync error recorded on a connection, as a failed sync procedure leaves it.
struct RecordedSyncError {
  // Borrowed: the connection owns the memory and frees it through the destructor given below, so
  // this pointer must not be used once the connection is closed or the entry is replaced.
  SyncErrorState* state;

  explicit RecordedSyncError(sqlite3* db) {
    state = static_cast<SyncErrorState*>(sqlite3_malloc(sizeof(SyncErrorState)));
    // The string pointers have to start as null, because both the destructor and cleared() read
    // them even when record() has not run.
    std::memset(state, 0, sizeof(*state));
    // Setting the same key again makes SQLite run the destructor on the earlier value, so a test
    // may build a new record on one connection in every pass of a loop.
    sqlite3_set_clientdata(db, kSyncErrorStateKey, state, [](void* p) {
      syncErrorFreeStrings(static_cast<SyncErrorState*>(p));
      sqlite3_free(p);
    });
  }
  // The owner may be null, as in the nested test. The old string pointers are overwritten without
  // being freed, so the record should be empty on entry.
  void record(sqlite3_stmt* owner) {
    state->owner = owner;
    state->valid = 1;
    // A nonzero byte is needed here, or cleared() could not tell a wiped record from one that was
    // left alone.
    state->record[0] = 1;
    state->record[4] = kSyncErrorRecordSize;
    // Each slot gets its own allocation from SQLite's allocator, so the strings can be released
    // one by one.
    for (char*& text : state->strings) text = sqlite3_mprintf("remote said no");
  }
  bool cleared() const {
    // All four parts have to be reset for a true result. A record that lost its owner but kept one
    // string still counts as not cleared.
    bool recordZero = true;
    for (unsigned char byte : state->record) recordZero = recordZero && byte == 0;
    bool stringsFreed = true;
    for (const char* text : state->strings) stringsFreed = stringsFreed && text == nullptr;
    return state->owner == nullptr && state->valid == 0 && recordZero && stringsFreed;
  }
};

class SyncErrorLifetime : public SqlFixture {
 protected:
  sqlite3* db = nullptr;
  sqlite3_stmt* owner = nullptr;
  sqlite3_stmt* other = nullptr;
  void SetUp() override {
    SqlFixture::SetUp();
    db = openStock("hooks.db");
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1", -1, &owner, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 2", -1, &other, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    // The statements go before the base class tears down, since an open statement keeps its
    // connection from closing fully. Finalising a null pointer does nothing, which lets a test
    // finalise early and null the field.
    sqlite3_finalize(owner);
    sqlite3_finalize(other);
    SqlFixture::TearDown();
  }
};

TEST_F(SyncErrorLifetime, EndsWithItsStatementOrTheNextTopLevelStart) {
  struct Case {
    const char* what;
    void (*act)(sqlite3_stmt* owner, sqlite3_stmt* other);
    bool clears;
  };
  // The pairs differ in one thing each: starting another statement ends the record but resetting
  // it does not, and resetting the owner ends it but stepping it further does not.
  const Case cases[] = {
      {"reset of the owner", [](sqlite3_stmt* o, sqlite3_stmt*) { sqlite3_reset(o); }, true},
      {"another statement starts", [](sqlite3_stmt*, sqlite3_stmt* x) { sqlite3_step(x); }, true},
      {"reset of another statement", [](sqlite3_stmt*, sqlite3_stmt* x) { sqlite3_reset(x); }, false},
      {"the owner steps on while running", [](sqlite3_stmt* o, sqlite3_stmt*) { sqlite3_step(o); }, false},
  };
  for (const auto& c : cases) {
    // Both statements return to their start, so that the step below is a fresh start of the owner
    // and the step of the other one inside a case is a start too.
    sqlite3_reset(owner);
    sqlite3_reset(other);
    ASSERT_EQ(sqlite3_step(owner), SQLITE_ROW);  // the owner is running, as while its procedure ran
    // The record is made after the owner has started, because a top-level start is itself one of
    // the events that clear it.
    RecordedSyncError error(db);
    error.record(owner);
    c.act(owner, other);
    EXPECT_EQ(error.cleared(), c.clears) << c.what;
  }
}

TEST_F(SyncErrorLifetime, FinalisingTheOwnerClearsAnotherDoesNot) {
  RecordedSyncError error(db);
  // Neither statement has been stepped in this test, so finalising alone has to be enough to clear
  // the record.
  error.record(owner);
  sqlite3_finalize(other);
  // Nulling the field keeps TearDown from finalising the same statement twice.
  other = nullptr;
  EXPECT_FALSE(error.cleared());
  sqlite3_finalize(owner);
  owner = nullptr;
  EXPECT_TRUE(error.cleared());
}

// A statement run from inside another statement (as a sync procedure's own queries are) keeps
// the record the procedure is filling in.
TEST_F(SyncErrorLifetime, NestedStatementsKeepTheRecord) {
  RecordedSyncError error(db);
  sqlite3_create_function(
      db, "nested_query", 0, SQLITE_UTF8, &error,
      [](sqlite3_context* context, int, sqlite3_value**) {
        auto* recorded = static_cast<RecordedSyncError*>(sqlite3_user_data(context));
        // With a null owner, cleared() turns on the other three parts: the valid mark, the record
        // bytes and the strings.
        recorded->record(nullptr);
        // This query starts and finishes while the outer SELECT is still running, so it is not a
        // top-level start and must leave the record alone.
        sqlite3_exec(sqlite3_context_db_handle(context), "SELECT 3", nullptr, nullptr, nullptr);
        // The check is made inside the function, before the end of the outer statement can affect
        // the record. A result of 1 means that it was kept.
        sqlite3_result_int(context, recorded->cleared() ? 0 : 1);
      },
      nullptr, nullptr);
  EXPECT_EQ(integerOf(db, "SELECT nested_query()"), 1);
}

// The hooks walk the connection's client data by name: a record behind other entries is found.
TEST_F(SyncErrorLifetime, FoundAmongOtherClientData) {
  RecordedSyncError error(db);
  // Static storage with a null destructor: the connection holds the address without ever freeing
  // it.
  static int otherData = 0;
  sqlite3_set_clientdata(db, "another.client", &otherData, nullptr);
  sqlite3_set_clientdata(db, "vaskmere.sync-error.v0", &otherData, nullptr);
  error.record(owner);
  sqlite3_reset(owner);
  EXPECT_TRUE(error.cleared());
  EXPECT_EQ(sqlite3_get_clientdata(db, "another.client"), &otherData);
}

TEST_F(SyncErrorLifetime, ConnectionWithoutRecordRunsAsUsual) {
  EXPECT_EQ(sqlite3_step(owner), SQLITE_ROW);
  EXPECT_EQ(sqlite3_reset(owner), SQLITE_OK);
  // Running and resetting a statement must not create a record as a side effect.
  EXPECT_EQ(sqlite3_get_clientdata(db, kSyncErrorStateKey), nullptr);
}

constexpr const char* kSpanRefused = "atomic commit across multiple file-backed databases is not supported";

class CommitSpan : public SqlFixture {};

TEST_F(CommitSpan, RefusedWhenSeveralFilesAndOneVersioned) {
  struct Case {
    const char* what;
    bool mainVersioned;
    const char* attach;  // the attached database: a file name in the folder, or as written
    bool attachVersioned;
    const char* journalMode;
    bool refused;
  };
  // What counts is the number of database files written, and whether one is versioned. In-memory
  // and temporary databases do not add a file, and two stock files keep SQLite's usual multi-file
  // commit. The journal mode of the stock file makes no difference to the refusal.
  const Case cases[] = {
      {"versioned main, stock file", true, "other.db", false, "DELETE", true},
      {"versioned main, stock file in WAL", true, "other.db", false, "WAL", true},
      {"versioned main, stock file without journal", true, "other.db", false, "OFF", true},
      {"versioned main, two versioned files", true, "other.db", true, "DELETE", true},
      {"versioned main, in-memory database", true, ":memory:", false, "DELETE", false},
      {"versioned main, temporary database", true, "", false, "DELETE", false},
      {"stock main, stock file", false, "other.db", false, "DELETE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("main.db"));
    std::filesystem::remove(path("other.db"));
    sqlite3* db = c.mainVersioned ? openVersioned("main.db") : openStock("main.db");
    // The file is created as versioned beforehand and closed again, so the ATTACH below finds an
    // existing versioned database.
    if (c.attachVersioned) close(openVersioned("other.db"));
    // A name with a dot, such as other.db, is placed in the test folder, while :memory: has to
    // reach ATTACH as written.
    const std::string attached = std::strchr(c.attach, '.') != nullptr && std::strcmp(c.attach, ":memory:") != 0
                                     ? path(c.attach)
                                     : c.attach;
    // The switch takes no connection, so it is set just for the ATTACH and turned off at once,
    // before it can affect a later open.
    vaskmereSetVersionedOpenEnabled(c.attachVersioned);
    EXEC_OK(db, "ATTACH '" + attached + "' AS other");
    vaskmereSetVersionedOpenEnabled(false);
    EXEC_OK(db, std::string("PRAGMA other.journal_mode = ") + c.journalMode);
    // Outside a transaction each CREATE commits by itself and writes one file, so the setup does
    // not run into the refusal.
    EXEC_OK(db, "CREATE TABLE main.a(x); CREATE TABLE other.b(y);");
    const int rc = execSql(db, "BEGIN; INSERT INTO main.a VALUES(1); INSERT INTO other.b VALUES(2); COMMIT;");
    if (c.refused) {
      EXPECT_EQ(rc, SQLITE_ERROR);
      EXPECT_STREQ(sqlite3_errmsg(db), kSpanRefused);
      // The message is checked before this, since another statement would replace it. The result
      // is ignored because only the empty tables below matter.
      execSql(db, "ROLLBACK");
      EXPECT_EQ(integerOf(db, "SELECT count(*) FROM main.a"), 0);
      EXPECT_EQ(integerOf(db, "SELECT count(*) FROM other.b"), 0);
    } else {
      EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
      EXPECT_EQ(integerOf(db, "SELECT count(*) FROM other.b"), 1);
    }
    // The next pass deletes both files, so the connection has to be closed first.
    close(db);
  }
}

TEST_F(CommitSpan, OneWrittenFileCommitsWhateverIsAttached) {
  sqlite3* db = openVersioned("main.db");
  EXEC_OK(db, "ATTACH '" + path("other.db") + "' AS other; CREATE TABLE other.b(y); CREATE TABLE main.a(x);");
  // The transaction only reads the attached file, so a single file is written and the commit must
  // go through.
  EXEC_OK(db, "BEGIN; INSERT INTO main.a VALUES(1); SELECT * FROM other.b; COMMIT;");
  EXEC_OK(db, "INSERT INTO other.b VALUES(1)");
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM main.a") + integerOf(db, "SELECT count(*) FROM other.b"), 2);
}

class VirtualTableSchema : public SqlFixture {};

TEST_F(VirtualTableSchema, CreatingOneMarksTheVersionedCatalogForCommit) {
  sqlite3* db = openVersioned("vt.db");
  EXEC_OK(db, "BEGIN; CREATE VIRTUAL TABLE words USING fts5(body);");
  // The marks are read while the transaction is still open, between the CREATE and the COMMIT that
  // stores the catalog.
  const ProllyBtree* p = prollyBtreeOf(db->aDb[0].pBt);
  EXPECT_EQ(p->schemaChanged, 1);
  EXPECT_EQ(p->schemaTableWritten, 1);
  EXEC_OK(db, "COMMIT; INSERT INTO words VALUES('hello world');");
  // Reopening forces the schema to be read from the file, so the search works only if the virtual
  // table's entry was committed.
  close(db);
  db = openVersioned("vt.db");
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM words WHERE words MATCH 'hello'"), 1);
}

TEST_F(VirtualTableSchema, MissingModuleFailsAndMarksNothing) {
  sqlite3* db = openVersioned("vt.db");
  EXEC_OK(db, "BEGIN; SELECT 1;");
  EXPECT_EQ(execSql(db, "CREATE VIRTUAL TABLE missing_vt USING no_such_module(x)"), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db), "no such module: no_such_module");
  // The failed CREATE must not spoil the open transaction: it still commits, and no schema row is
  // left.
  EXEC_OK(db, "COMMIT");
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'missing_vt'"), 0);
}

}  // namespace

namespace {

// An eponymous table named like the docs system table: it has no schema entry and cannot be
// created or dropped.
int docsConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** vtab, char**) {
  // The declaration comes before the allocation, so a failure here returns with nothing to free.
  int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(doc_name TEXT, doc_text TEXT)");
  if (rc != SQLITE_OK) return rc;
  *vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  // SQLite reads the error-message pointer in this struct, so it must not hold stray bytes.
  std::memset(*vtab, 0, sizeof(sqlite3_vtab));
  return SQLITE_OK;
}

// xCreate stays null, which makes the table eponymous only: it exists under the module's name, and
// CREATE VIRTUAL TABLE cannot use the module.
sqlite3_module docsModule() {
  sqlite3_module module{};
  module.xConnect = docsConnect;
  module.xBestIndex = [](sqlite3_vtab*, sqlite3_index_info*) { return SQLITE_OK; };
  module.xDisconnect = [](sqlite3_vtab* vtab) {
    sqlite3_free(vtab);
    return SQLITE_OK;
  };
  module.xOpen = [](sqlite3_vtab*, sqlite3_vtab_cursor** cursor) {
    *cursor = static_cast<sqlite3_vtab_cursor*>(sqlite3_malloc(sizeof(sqlite3_vtab_cursor)));
    return SQLITE_OK;
  };
  module.xClose = [](sqlite3_vtab_cursor* cursor) {
    sqlite3_free(cursor);
    return SQLITE_OK;
  };
  module.xFilter = [](sqlite3_vtab_cursor*, int, const char*, int, sqlite3_value**) { return SQLITE_OK; };
  module.xNext = [](sqlite3_vtab_cursor*) { return SQLITE_OK; };
  // Reporting the end at once makes every scan empty, so the row callbacks can be mere stubs.
  module.xEof = [](sqlite3_vtab_cursor*) { return 1; };
  module.xColumn = [](sqlite3_vtab_cursor*, sqlite3_context*, int) { return SQLITE_OK; };
  module.xRowid = [](sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
    *rowid = 0;
    return SQLITE_OK;
  };
  return module;
}

class DocsTableDrop : public SqlFixture {};

TEST_F(DocsTableDrop, DropsTheBackingTableOrRefusesTheSystemTable) {
  // SQLite keeps the pointer to the module instead of copying it, so it has to outlive the
  // connection, which this test leaves open.
  static const sqlite3_module module = docsModule();
  sqlite3* db = openVersioned("docs.db");
  ASSERT_EQ(sqlite3_create_module(db, "vask_docs", &module, nullptr), SQLITE_OK);
  // No stored table has this name yet, so it resolves to the eponymous one and the DROP is
  // refused.
  EXPECT_EQ(execSql(db, "DROP TABLE vask_docs"), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db), "table vask_docs may not be dropped");
  // A stored table of the same name takes precedence over the eponymous one, so the DROP that
  // follows removes the stored table.
  EXEC_OK(db, "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))");
  EXEC_OK(db, "DROP TABLE vask_docs");
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'vask_docs'"), 0);
  // The name resolves to the eponymous table again, which has no rows.
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM vask_docs"), 0);
}

}  // namespace
