// The virtual machine on versioned storage: rows copied between a stock file and a versioned
// database, cursors tripped by ROLLBACK TO, and virtual tables dropped from a versioned schema.
#include <algorithm>
#include <string>
#include <vector>

#include "btree/btree_kind.h"
#include "sql_fixture.h"

extern "C" {
#include "sqliteInt.h"
}

namespace {

// Runs SQL through versioned and stock connections and checks results, error codes and, in places,
// SQLite's internals. The copy test compares rows, grouped counts and an integrity check, and the
// savepoint test repeats one scenario on both kinds of storage. The rowid fixture edits table
// flags in the loaded schema and records update hook calls, so its tests depend on the schema
// staying loaded after SetUp. The revision test looks at a query's opcodes before trusting its
// rows, and the virtual table test reopens the file to see what was really stored.
class RowCopyAcrossStorage : public SqlFixture {};

// INSERT INTO ... SELECT between tables of the same shape copies rows without decoding them; the
// copy must also work when one side is a stock file and the other a versioned database.
TEST_F(RowCopyAcrossStorage, CopiesRowsAndIndexEntriesBothWays) {
  sqlite3* db = openVersioned("main.db");
  EXEC_OK(db, "ATTACH '" + path("stock.db") + "' AS stock");
  const char* schemas[] = {
      "t(a INTEGER PRIMARY KEY, b TEXT, c BLOB)",
      "w(k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID",
  };
  // For each schema, both databases get the table and a _copy twin, each with one secondary index,
  // which makes eight tables in total. Source and target must agree in columns and indexes for
  // rows to be transferable without decoding.
  for (const char* schema : schemas) {
    // The name is the text before the first parenthesis, so "w(k TEXT ..." gives w.
    const std::string name(schema, std::string(schema).find('('));
    for (const char* db_ : {"main", "stock"}) {
      EXEC_OK(db, std::string("CREATE TABLE ") + db_ + "." + schema);
      EXEC_OK(db, std::string("CREATE INDEX ") + db_ + "." + name + "_i ON " + name + "(" +
                      (name == "t" ? "b" : "v") + ")");
      // Cutting the name off the schema leaves the column list and any trailing WITHOUT ROWID, so
      // t becomes t_copy(a INTEGER PRIMARY KEY, ...).
      EXEC_OK(db, std::string("CREATE TABLE ") + db_ + "." + name + "_copy" + std::string(schema).substr(name.size()));
      EXEC_OK(db, std::string("CREATE INDEX ") + db_ + "." + name + "_copy_i ON " + name + "_copy(" +
                      (name == "t" ? "b" : "v") + ")");
    }
  }
  // Values run from 1 to 200, so the blobs are 1 to 200 bytes long. Column b has 7 distinct values
  // and v has 11, which gives the grouped counts below repeated index keys to work on.
  EXEC_OK(db, "WITH RECURSIVE series(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM series WHERE value < 200)"
              " INSERT INTO main.t SELECT value, 'b' || (value % 7), randomblob(value % 300) FROM series;"
              "WITH RECURSIVE series(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM series WHERE value < 200)"
              " INSERT INTO main.w SELECT 'k' || value, value % 11 FROM series;");
  struct Copy {
    const char* from;
    const char* to;
  };
  for (const auto& copy : {Copy{"main", "stock"}, Copy{"stock", "main"}}) {
    for (const char* table : {"t", "w"}) {
      const std::string source = std::string(copy.from) + "." + (copy.from == std::string("main") ? table : std::string(table) + "_copy");
      const std::string target = std::string(copy.to) + "." + (copy.to == std::string("main") ? std::string(table) + "_copy" : table);
      SCOPED_TRACE(source + " -> " + target);
      EXEC_OK(db, "INSERT INTO " + target + " SELECT * FROM " + source);
      EXPECT_EQ(rowsOf(db, "SELECT * FROM " + target + " ORDER BY 1"), rowsOf(db, "SELECT * FROM " + source + " ORDER BY 1"));
      const std::string column = table == std::string("t") ? "b" : "v";
      // Grouping by the indexed column can be answered from the index alone, so missing or extra
      // index entries can show up here even when the table rows match.
      EXPECT_EQ(rowsOf(db, "SELECT " + column + ", count(*) FROM " + target + " GROUP BY 1"),
                rowsOf(db, "SELECT " + column + ", count(*) FROM " + source + " GROUP BY 1"));
    }
  }
  // integrity_check also compares the stock indexes with their tables, and a sound database yields
  // the single row ok.
  EXPECT_EQ(rowsOf(db, "PRAGMA stock.integrity_check"), std::vector<std::string>{"ok"});
}

class SavepointRollback : public SqlFixture, public ::testing::WithParamInterface<bool> {};

// A rollback that undoes a schema change stops every statement still reading; one that does not
// stops only writers, as on a stock file.
TEST_P(SavepointRollback, TripsReadersOnlyAfterASchemaChange) {
  sqlite3* db = GetParam() ? openVersioned("sp.db") : openStock("sp.db");
  EXEC_OK(db, "CREATE TABLE t(a); WITH RECURSIVE series(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM series"
              " WHERE value < 50) INSERT INTO t SELECT value FROM series;");
  struct Case {
    const char* changeInSavepoint;
    int readerAfterRollback;
  };
  // The insert leaves the schema alone, so the reader goes on to its next row. The CREATE TABLE is
  // undone by the rollback, so the reader has to abort.
  const Case cases[] = {
      {"INSERT INTO t VALUES(100)", SQLITE_ROW},
      {"CREATE TABLE extra(x)", SQLITE_ABORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changeInSavepoint);
    sqlite3_stmt* reader = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT a FROM t", -1, &reader, nullptr), SQLITE_OK);
    EXEC_OK(db, "BEGIN; SAVEPOINT s;");
    EXEC_OK(db, c.changeInSavepoint);
    // This step has to come before ROLLBACK TO, since the reader needs an open cursor for the
    // rollback to affect. After the CREATE TABLE case, sqlite3_prepare_v2 lets the step recompile
    // the statement against the changed schema.
    ASSERT_EQ(sqlite3_step(reader), SQLITE_ROW);
    EXEC_OK(db, "ROLLBACK TO s");
    // The mask reduces an extended code to its primary one: SQLITE_ABORT_ROLLBACK is 516, and 516
    // & 0xff is 4, SQLITE_ABORT. SQLITE_ROW is 100 and passes through unchanged.
    EXPECT_EQ(sqlite3_step(reader) & 0xff, c.readerAfterRollback);
    sqlite3_finalize(reader);
    // ROLLBACK TO leaves the transaction open, so this ends it and gives the next case the same 50
    // rows to start from.
    EXEC_OK(db, "ROLLBACK");
    EXPECT_EQ(rowsOf(db, "SELECT count(*) FROM t"), std::vector<std::string>{"50"});
  }
}

// Bool() supplies false and true, and the lambda turns them into readable suffixes for the test
// names.
INSTANTIATE_TEST_SUITE_P(StockAndVersioned, SavepointRollback, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Versioned" : "Stock"; });

// A table without rowid that shows one (as a versioned database's implicit ones do).
class VisibleSyntheticRowid : public SqlFixture {
 protected:
  struct HookCall {
    int op;
    std::string table;
    sqlite3_int64 rowid;
    bool operator==(const HookCall&) const = default;
  };
  std::vector<HookCall> calls;
  sqlite3* db = nullptr;

  void SetUp() override {
    SqlFixture::SetUp();
    db = openVersioned("rowid.db");
    EXEC_OK(db, "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
                "CREATE TABLE n(id INTEGER PRIMARY KEY, v) WITHOUT ROWID;"
                "CREATE TABLE hidden(k TEXT PRIMARY KEY, v) WITHOUT ROWID;");
    ASSERT_EQ(integerOf(db, "SELECT count(*) FROM w, n"), 0);  // loads the schema
    for (const char* name : {"w", "n"}) {
      Table* table = sqlite3FindTable(db, name, "main");
      ASSERT_NE(table, nullptr);
      // The flag lives in the connection's parsed schema, not in the file. Reloading the schema
      // would set it again, so the tables are created and loaded first. The table named hidden
      // keeps its flag and serves as the contrast.
      table->tabFlags &= ~TF_NoVisibleRowid;
    }
    sqlite3_update_hook(
        db,
        [](void* arg, int op, const char*, const char* table, sqlite3_int64 rowid) {
          // The callback cannot capture, so the fixture arrives through arg. Storing the table
          // name as std::string copies it, because the pointer belongs to SQLite.
          static_cast<VisibleSyntheticRowid*>(arg)->calls.push_back({op, table, rowid});
        },
        this);
  }
};

TEST_F(VisibleSyntheticRowid, ReportsOneRowidPerKeyToTheHookAndLastInsertRowid) {
  EXEC_OK(db, "INSERT INTO w VALUES('alpha', 1)");
  ASSERT_EQ(calls.size(), 1u);
  const sqlite3_int64 alpha = calls[0].rowid;
  EXPECT_GT(alpha, 0);
  EXPECT_EQ(sqlite3_last_insert_rowid(db), alpha);
  EXEC_OK(db, "INSERT INTO w VALUES('beta', 2); UPDATE w SET v = 10 WHERE k = 'alpha'; DELETE FROM w WHERE k = 'alpha';");
  ASSERT_EQ(calls.size(), 4u);
  // The calls arrive in statement order: 0 is alpha's insert, 1 beta's insert, 2 the update and 3
  // the delete.
  EXPECT_NE(calls[1].rowid, alpha);
  EXPECT_EQ(calls[2], (HookCall{SQLITE_UPDATE, "w", alpha}));
  EXPECT_EQ(calls[3], (HookCall{SQLITE_DELETE, "w", alpha}));
  EXEC_OK(db, "INSERT INTO w VALUES('alpha', 3)");
  // Inserting a deleted key again yields its former rowid, so the number follows from the key and
  // not from an insertion counter.
  EXPECT_EQ(calls.back(), (HookCall{SQLITE_INSERT, "w", alpha}));
}

TEST_F(VisibleSyntheticRowid, SingleIntegerKeyIsTheRowid) {
  EXEC_OK(db, "INSERT INTO n VALUES(42, 'x'); DELETE FROM n WHERE id = 42;");
  EXPECT_EQ(calls, (std::vector<HookCall>{{SQLITE_INSERT, "n", 42}, {SQLITE_DELETE, "n", 42}}));
  // The delete reaches the hook but does not alter the last insert rowid.
  EXPECT_EQ(sqlite3_last_insert_rowid(db), 42);
}

TEST_F(VisibleSyntheticRowid, HiddenRowidTablesStayQuietAsInStock) {
  // This sets the last insert rowid to 7, a known value that the writes to hidden must leave in
  // place. Its own hook call is cleared before they run.
  EXEC_OK(db, "INSERT INTO n VALUES(7, 'x')");
  calls.clear();
  EXEC_OK(db, "INSERT INTO hidden VALUES('a', 1); UPDATE hidden SET v = 2; DELETE FROM hidden;");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(sqlite3_last_insert_rowid(db), 7);
}

class VirtualTableDrop : public SqlFixture {};

TEST_F(VirtualTableDrop, LeavesTheVersionedSchemaWithoutTheTable) {
  sqlite3* db = openVersioned("vt.db");
  EXEC_OK(db, "CREATE VIRTUAL TABLE words USING fts5(body); INSERT INTO words VALUES('hello');");
  EXEC_OK(db, "DROP TABLE words");
  close(db);
  db = openVersioned("vt.db");
  // fts5 keeps its data in shadow tables such as words_data, so the pattern finds leftovers of
  // those as well as words itself.
  EXPECT_EQ(integerOf(db, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'words%'"), 0);
  // Creating the table again would fail if words or one of its shadow tables were still in the
  // schema.
  EXEC_OK(db, "CREATE VIRTUAL TABLE words USING fts5(body)");
}


// A database opened at a commit is read-only, but the ephemeral tables and automatic indexes that
// reads build for themselves are the connection's scratch space, not the revision's: queries that
// need them run, while writes to the files stay refused.
class ReadOnlyRevision : public SqlFixture {};

TEST_F(ReadOnlyRevision, ReadsBuildEphemeralTablesWritesStayRefused) {
  sqlite3* branch = openVersioned("notes.db");
  const auto commit = rowsOf(branch, "SELECT commit_hash FROM vask_log LIMIT 1");
  ASSERT_EQ(commit.size(), 1u);
  ASSERT_EQ(commit[0].size(), 40u) << commit[0];
  close(branch);
  // The name after @ selects the commit, so this connection sees a fixed revision instead of the
  // branch.
  sqlite3* revision = openVersioned("notes.db@" + commit[0]);
  struct Case {
    const char* sql;
    const char* opcode;  // what the program opens for its own use
    std::vector<std::string> rows;
  };
  // The first list holds 2, 1 and 2, so two distinct values. The revision has no tables named a or
  // b, hence 0. In the last case a holds 1 to 100 and b the even numbers 2 to 200, so they meet at
  // 2, 4, ... 100, which is 50 rows.
  const Case cases[] = {
      {"SELECT count(DISTINCT column1) FROM (VALUES (2), (1), (2))", "OpenEphemeral", {"2"}},
      {"SELECT count(*) FROM sqlite_schema WHERE name IN (SELECT 'a' UNION SELECT 'b')", "OpenEphemeral", {"0"}},
      {"WITH RECURSIVE a(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM a WHERE x < 100),"
       " b(y) AS MATERIALIZED (SELECT x * 2 FROM a) SELECT count(*) FROM a JOIN b ON a.x = b.y",
       "OpenAutoindex",
       {"50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // The rows alone would not prove much: if the planner stopped using the expected opcode, the
    // query could pass without touching scratch storage.
    const auto opcodes = opcodesOf(revision, c.sql);
    EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), c.opcode), opcodes.end());
    EXPECT_EQ(rowsOf(revision, c.sql), c.rows);
  }
  EXPECT_EQ(execSql(revision, "CREATE TABLE t(a)"), SQLITE_READONLY);
}

}  // namespace
