// Copying one versioned btree onto another gives the destination the source's tables, and the
// chunks their trees are made of, so the copy reads the same after the source is gone.
#include <filesystem>

#include "btree/btree_ops.h"
#include "rules_fixture.h"

namespace {

class BtreeCopy : public RulesFixture {
 protected:
  // Copies main onto aux inside write transactions of both, as a caller of the copy does.
  static void copyMainOntoAux(TestDb* db) {
    sqlite3* handle = db->handle();
    sqlite3_mutex_enter(sqlite3_db_mutex(handle));
    Btree* source = handle->aDb[0].pBt;
    Btree* destination = handle->aDb[2].pBt;
    EXPECT_EQ(sqlite3BtreeBeginTrans(source, 0, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3BtreeBeginTrans(destination, 2, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3BtreeCopyFile(destination, source), SQLITE_OK);
    EXPECT_EQ(sqlite3BtreeCommit(destination), SQLITE_OK);
    EXPECT_EQ(sqlite3BtreeCommit(source), SQLITE_OK);
    sqlite3ResetAllSchemasOfConnection(handle);
    sqlite3_mutex_leave(sqlite3_db_mutex(handle));
  }
};

TEST_F(BtreeCopy, DestinationTakesTablesAndChunksOfTheSource) {
  TestDb* db = openVersioned("src.db");
  ASSERT_SQL_OK(db,
                "CREATE TABLE notes(id TEXT PRIMARY KEY, body BLOB); CREATE INDEX by_body ON notes(body);"
                "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<2000)"
                " INSERT INTO notes SELECT 'n' || i, randomblob(100) FROM k;"
                "PRAGMA user_version=42");
  ASSERT_SQL_OK(db, "ATTACH '" + versionedName("dst.db") + "' AS aux");
  ASSERT_SQL_OK(db, "CREATE TABLE aux.old(x); INSERT INTO aux.old VALUES (1)");
  std::string digest = "SELECT count(*), sum(length(body)), min(id), max(id), hex(min(body)) FROM ";

  copyMainOntoAux(db);
  EXPECT_EQ(db->rows(digest + "aux.notes"), db->rows(digest + "main.notes"));
  EXPECT_EQ(db->rows("SELECT name FROM aux.sqlite_schema WHERE name='old'"), std::vector<std::string>{});
  EXPECT_EQ(db->value("PRAGMA aux.user_version"), "42");

  std::vector<std::string> expected = db->rows(digest + "main.notes");
  closeAll();
  std::filesystem::remove(path("src.db"));
  TestDb* copy = openVersioned("dst.db");
  EXPECT_EQ(copy->rows(digest + "notes"), expected);
  EXPECT_EQ(copy->value("SELECT count(*) FROM notes INDEXED BY by_body WHERE body >= x''"), "2000");
  EXPECT_EQ(copy->value("PRAGMA integrity_check"), "ok");
}

}  // namespace
