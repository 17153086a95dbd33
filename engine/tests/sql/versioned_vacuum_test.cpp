// VACUUM of a versioned database compacts its chunk store after proving its schema still
// compiles; VACUUM INTO writes a compacted copy. VACUUM of an ordinary database stays stock.
#include <filesystem>

#include "rules_fixture.h"

namespace {

// Runs VACUUM and VACUUM INTO on real files and compares what SQL can read before and after. Four
// of the tests start from populated(), which leaves deleted and overwritten data behind for
// compaction to remove. Equal contents() snapshots show that rows and an index survived, while
// file sizes show that space was reclaimed. The failing statements are matched by their error
// text. closeAll() precedes a reopen where the answer has to come from the file or from a fresh
// connection instead of state already held in memory.
class VersionedVacuum : public RulesFixture {
 protected:
  // Inserts 300 blobs of 200 bytes and deletes 290 of them, so about 58,000 bytes of row data are
  // dead before a test vacuums. The notes table ends as a = changed and b = second.
  TestDb* populated() {
    TestDb* db = openVersioned();
    EXPECT_EQ(db->exec("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT);"
                       "CREATE TABLE n(i INTEGER PRIMARY KEY, v);"
                       "CREATE INDEX by_body ON notes(body);"
                       "INSERT INTO notes VALUES ('a', 'first'), ('b', 'second');"
                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<300)"
                       " INSERT INTO n SELECT i, randomblob(200) FROM k;"
                       "DELETE FROM n WHERE i > 10;"
                       "UPDATE notes SET body='changed' WHERE id='a'"),
              SQLITE_OK)
        << db->error();
    return db;
  }
  // Gives 13 strings for the populated database: two notes, ten lengths from n, and one id.
  // INDEXED BY makes the last query fail to prepare unless by_body can serve it, so a lost index
  // cannot hide behind a table scan.
  static std::vector<std::string> contents(TestDb* db) {
    std::vector<std::string> all = db->rows("SELECT id, body FROM notes ORDER BY id");
    for (const std::string& row : db->rows("SELECT i, length(v) FROM n ORDER BY i")) all.push_back(row);
    all.push_back(db->value("SELECT id FROM notes INDEXED BY by_body WHERE body='second'"));
    return all;
  }
};

TEST_F(VersionedVacuum, KeepsContentsAndAttachedDatabasesAndShrinksTheFile) {
  TestDb* db = populated();
  std::vector<std::string> before = contents(db);
  std::vector<std::string> databases = db->rows("SELECT name FROM pragma_database_list");
  auto sizeBefore = std::filesystem::file_size(path("v.db"));
  ASSERT_SQL_OK(db, "VACUUM");
  EXPECT_EQ(contents(db), before);
  EXPECT_EQ(db->rows("SELECT name FROM pragma_database_list"), databases);
  EXPECT_LT(std::filesystem::file_size(path("v.db")), sizeBefore);
  // The db pointer must not be used after this; the next snapshot comes from a new connection that
  // has to read the vacuumed file.
  closeAll();
  EXPECT_EQ(contents(openVersioned()), before);
}

TEST_F(VersionedVacuum, RefusedInsideATransaction) {
  TestDb* db = populated();
  ASSERT_SQL_OK(db, "BEGIN");
  EXPECT_SQL_ERROR(db, "VACUUM", "cannot VACUUM from within a transaction");
  // COMMIT succeeding shows that the refused VACUUM left the transaction open.
  ASSERT_SQL_OK(db, "COMMIT");
}

TEST_F(VersionedVacuum, SchemaThatNoLongerCompilesFailsBeforeCompaction) {
  TestDb* db = openVersioned();
  // The function exists on this connection alone and is not stored in the file. SQLite accepts it
  // in an index expression because it is registered as deterministic.
  ASSERT_EQ(sqlite3_create_function(db->handle(), "tag", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    [](sqlite3_context* c, int, sqlite3_value** v) { sqlite3_result_value(c, v[0]); },
                                    nullptr, nullptr),
            SQLITE_OK);
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b); CREATE INDEX by_tag ON t(tag(b))");
  ASSERT_SQL_OK(db, "INSERT INTO t VALUES (1, 'x')");
  closeAll();
  TestDb* other = openVersioned();
  std::vector<std::string> databases = other->rows("SELECT name FROM pragma_database_list");
  EXPECT_SQL_ERROR(other, "VACUUM", "no such function: tag");
  EXPECT_EQ(other->rows("SELECT name FROM pragma_database_list"), databases);
  // This query names plain columns, so it can run without tag and shows that the failed VACUUM
  // kept the row.
  EXPECT_EQ(other->rows("SELECT a, b FROM t"), (std::vector<std::string>{"1|x"}));
}

TEST_F(VersionedVacuum, IntoWritesACompactedVersionedCopy) {
  TestDb* db = populated();
  std::vector<std::string> before = contents(db);
  ASSERT_SQL_OK(db, "VACUUM INTO '" + path("copy.db") + "'");
  EXPECT_LT(std::filesystem::file_size(path("copy.db")), std::filesystem::file_size(path("v.db")));
  TestDb* copy = openVersioned("copy.db");
  EXPECT_EQ(contents(copy), before);

  struct Case {
    std::string sql;
    std::string error;
  };
  // The third case relies on copy.db having been written above. The first two pass a blob and an
  // integer where text is required.
  const Case cases[] = {
      {"VACUUM INTO x'00'", "non-text filename"},
      {"VACUUM INTO 7", "non-text filename"},
      {"VACUUM INTO '" + path("copy.db") + "'", "output file already exists"},
      {"VACUUM INTO ':memory:'", "cannot VACUUM a vaskmere database INTO an in-memory target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_SQL_ERROR(db, c.sql, c.error);
  }
}

TEST_F(VersionedVacuum, ResetDatabaseSettingEmptiesTheBranchButNotIntoCopies) {
  TestDb* db = populated();
  int previous = 0;
  ASSERT_EQ(sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_RESET_DATABASE, 1, &previous), SQLITE_OK);
  ASSERT_SQL_OK(db, "VACUUM INTO '" + path("copy.db") + "'");
  EXPECT_EQ(openVersioned("copy.db")->value("SELECT count(*) FROM notes"), "2");
  ASSERT_SQL_OK(db, "VACUUM");
  // The setting is cleared before counting, so the zero reflects what VACUUM left behind and not a
  // setting still in force.
  ASSERT_EQ(sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_RESET_DATABASE, 0, &previous), SQLITE_OK);
  EXPECT_EQ(db->value("SELECT count(*) FROM sqlite_schema"), "0");
}

TEST_F(VersionedVacuum, OrdinaryDatabaseCopiesAreOrdinaryFiles) {
  TestDb* db = openStock();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a TEXT PRIMARY KEY, b); INSERT INTO t VALUES ('k', 1)");
  ASSERT_SQL_OK(db, "VACUUM");
  ASSERT_SQL_OK(db, "VACUUM INTO '" + path("plain-copy.db") + "'");
  closeAll();
  // Without the URI parameter a new name would open versioned; an ordinary file stays ordinary.
  TestDb copy(path("plain-copy.db"), SQLITE_OPEN_READWRITE);
  EXPECT_EQ(copy.value("SELECT vaskmere_engine()"), "orig");
  EXPECT_EQ(copy.rows("SELECT a, b FROM t"), (std::vector<std::string>{"k|1"}));
}

}  // namespace
