// The content hashes through SQL: their refusals and NULL results, database hashes that ignore the
// order tables were created in while catalog addresses do not, table hashes that ignore how a
// CREATE was spelled, catalog refs (working, staged, commits) and uncommitted edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

constexpr const char* kTwoCommits =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'a');"
    "SELECT vask_commit('-Am', 'c1');"
    "INSERT INTO t VALUES(2, 'b');"
    "SELECT vask_commit('-Am', 'c2');";

bool isHashText(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Hashof, RefusalsAndNullsGiveTheirExactResults) {
  TempFolder folder;
  SqlDb db(folder.file("hashof.db"));
  db.exec(kTwoCommits);
  const struct {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT vask_hashof('nowhere')", "error: vask_hashof: invalid ref spec"},
      {"SELECT vask_hashof('HEAD~9')", "error: vask_hashof: invalid ancestor spec"},
      {"SELECT vask_hashof('HEAD^0')", "error: vask_hashof: invalid ancestor spec"},
      {"SELECT vask_hashof(NULL)", "NULL"},
      {"SELECT vask_hashof_table('missing')", "error: vask_hashof_table: table not found"},
      {"SELECT vask_hashof_table('')", "error: vask_hashof_table: table not found"},
      {"SELECT vask_hashof_table('missing', 'HEAD')", "error: vask_hashof_table: table not found"},
      {"SELECT vask_hashof_table('t', 'nowhere')", "error: vask_hashof_table: invalid ref spec"},
      {"SELECT vask_hashof_table('t', 'HEAD~7')", "error: vask_hashof_table: invalid ancestor spec"},
      {"SELECT vask_hashof_table(NULL)", "NULL"},
      {"SELECT vask_hashof_table('t', NULL)", "NULL"},
      {"SELECT vask_hashof_table(NULL, 'HEAD')", "NULL"},
      {"SELECT vask_hashof_db('nowhere')", "error: vask_hashof_db: invalid ref spec"},
      {"SELECT vask_hashof_db('main~3')", "error: vask_hashof_db: invalid ancestor spec"},
      {"SELECT vask_hashof_db(NULL)", "NULL"},
      {"SELECT vask_hashof_catalog('nowhere')", "error: vask_hashof_catalog: invalid ref spec"},
      {"SELECT vask_hashof_catalog('HEAD~~~~')", "error: vask_hashof_catalog: invalid ancestor spec"},
      {"SELECT vask_hashof_catalog(NULL)", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.value(c.query), c.expected) << c.query;
}

TEST(Hashof, RevisionsResolveToTheirCommits) {
  TempFolder folder;
  SqlDb db(folder.file("hashof.db"));
  db.exec(kTwoCommits);
  const std::vector<std::string> log = db.rows("SELECT commit_hash FROM vask_log");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(db.value("SELECT vask_hashof('HEAD')"), log[0]);
  EXPECT_EQ(db.value("SELECT vask_hashof('main')"), log[0]);
  EXPECT_EQ(db.value("SELECT vask_hashof('HEAD~1')"), log[1]);
  EXPECT_EQ(db.value("SELECT vask_hashof(upper('" + log[1] + "'))"), log[1]);
}

// The same tables created in the other order give the same database hash; different rows, schemas
// or schema objects change it and the catalog's address. (The catalog writer numbers tables in
// schema order, so the two orders store one catalog.)
TEST(Hashof, DatabaseHashIgnoresTheOrderTablesWereCreatedIn) {
  TempFolder folder;
  const std::string a = "CREATE TABLE a(x INTEGER PRIMARY KEY, y TEXT); INSERT INTO a VALUES(1, 'one');";
  const std::string b = "CREATE TABLE b(k TEXT PRIMARY KEY, n INT) WITHOUT ROWID; INSERT INTO b VALUES('k', 2);";
  const struct {
    const char* file;
    std::string script;
  } databases[] = {
      {"ab.db", a + b},
      {"ba.db", b + a},
      {"rows.db", b + a + "INSERT INTO a VALUES(2, 'two');"},
      {"schema.db", b + "CREATE TABLE a(x INTEGER PRIMARY KEY, y BLOB); INSERT INTO a VALUES(1, 'one');"},
      {"view.db", a + b + "CREATE VIEW v AS SELECT * FROM a;"},
  };
  std::vector<std::string> dbHashes;
  std::vector<std::string> catalogs;
  for (const auto& database : databases) {
    SqlDb db(folder.file(database.file));
    db.exec(database.script);
    dbHashes.push_back(db.value("SELECT vask_hashof_db()"));
    catalogs.push_back(db.value("SELECT vask_hashof_catalog()"));
    EXPECT_TRUE(isHashText(dbHashes.back())) << database.file << ": " << dbHashes.back();
    EXPECT_TRUE(isHashText(catalogs.back())) << database.file << ": " << catalogs.back();
  }
  EXPECT_EQ(dbHashes[0], dbHashes[1]);
  for (size_t i = 2; i < dbHashes.size(); ++i) {
    EXPECT_NE(dbHashes[i], dbHashes[0]) << databases[i].file;
    EXPECT_NE(catalogs[i], catalogs[0]) << databases[i].file;
  }
}

// Spellings of one CREATE that canonicalise alike give one table hash; a different column type
// does not.
TEST(Hashof, TableHashIgnoresHowTheCreateWasSpelled) {
  TempFolder folder;
  const char* const spellings[] = {
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)",
      "CREATE TABLE \"t\" (id INTEGER PRIMARY KEY,\n  v TEXT)",
      "CREATE TABLE [t](id INTEGER  PRIMARY KEY , v TEXT ) /* the values */",
      "create table `t`/* c */(id/* x */INTEGER PRIMARY KEY, v TEXT)",
  };
  std::vector<std::string> hashes;
  int n = 0;
  for (const char* create : spellings) {
    SqlDb db(folder.file("spelling" + std::to_string(n++) + ".db"));
    db.exec(std::string(create) + "; INSERT INTO t VALUES(1, 'a');");
    hashes.push_back(db.value("SELECT vask_hashof_table('t')"));
    EXPECT_TRUE(isHashText(hashes.back())) << create << ": " << hashes.back();
  }
  for (size_t i = 1; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], hashes[0]) << spellings[i];
  SqlDb other(folder.file("other.db"));
  other.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB); INSERT INTO t VALUES(1, 'a');");
  EXPECT_NE(other.value("SELECT vask_hashof_table('t')"), hashes[0]);
}

// Without a ref the hashes see the transaction's pending edits; the empty text and "working" in
// any case name the working catalog; refs to commits and STAGED name theirs.
TEST(Hashof, CatalogRefsAndPendingEdits) {
  TempFolder folder;
  SqlDb db(folder.file("hashof.db"));
  db.exec(kTwoCommits);
  const std::string headTable = db.value("SELECT vask_hashof_table('t')");
  const std::string headDb = db.value("SELECT vask_hashof_db()");
  EXPECT_EQ(db.value("SELECT vask_hashof_table('t', 'HEAD')"), headTable);
  EXPECT_EQ(db.value("SELECT vask_hashof_db('HEAD')"), headDb);
  EXPECT_NE(db.value("SELECT vask_hashof_table('t', 'HEAD~1')"), headTable);
  EXPECT_NE(db.value("SELECT vask_hashof_db('HEAD~1')"), headDb);
  EXPECT_EQ(db.value("SELECT vask_hashof_catalog('main')"), db.value("SELECT vask_hashof_catalog('HEAD')"));

  db.exec("BEGIN; INSERT INTO t VALUES(3, 'c');");
  const std::string pendingTable = db.value("SELECT vask_hashof_table('t')");
  const std::string pendingDb = db.value("SELECT vask_hashof_db()");
  EXPECT_NE(pendingTable, headTable);
  EXPECT_NE(pendingDb, headDb);
  for (const char* ref : {"''", "'working'", "'WORKING'", "'Working'"}) {
    EXPECT_EQ(db.value(std::string("SELECT vask_hashof_db(") + ref + ")"), pendingDb) << ref;
    EXPECT_EQ(db.value(std::string("SELECT vask_hashof_table('t', ") + ref + ")"), pendingTable) << ref;
    EXPECT_EQ(db.value(std::string("SELECT vask_hashof_catalog(") + ref + ")"),
              db.value("SELECT vask_hashof_catalog()"))
        << ref;
  }
  EXPECT_EQ(db.value("SELECT vask_hashof_table('t', 'staged')"), headTable);
  db.exec("SELECT vask_add('t')");
  EXPECT_EQ(db.value("SELECT vask_hashof_table('t', 'STAGED')"), pendingTable);
  db.exec("ROLLBACK");
  EXPECT_EQ(db.value("SELECT vask_hashof_table('t')"), headTable);
}

// The library fingerprint reads the working catalog on a connection of its own between BEGIN and
// ROLLBACK: the same address as outside a transaction, before and after uncommitted edits.
TEST(Hashof, WorkingCatalogInsideAReadTransaction) {
  TempFolder folder;
  SqlDb db(folder.file("hashof.db"));
  db.exec(kTwoCommits);
  for (const char* edit : {"", "INSERT INTO t VALUES(9, 'uncommitted')"}) {
    db.exec(edit);
    const std::string outside = db.value("SELECT vask_hashof_catalog('WORKING')");
    SqlDb reader(folder.file("hashof.db"));
    reader.exec("BEGIN");
    EXPECT_EQ(reader.value("SELECT vask_hashof_catalog('WORKING')"), outside) << edit;
    reader.exec("ROLLBACK");
  }
}

// An ordinary SQL file has no catalog to flush or read.
TEST(Hashof, OrdinaryFilesRefuseTheCurrentCatalog) {
  TempFolder folder;
  SqlDb db(folder.file("stock.db"), SqlDb::Kind::kStock);
  db.exec("CREATE TABLE t(a)");
  const struct {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT vask_hashof_table('t')", "error: vask_hashof_table: catalog flush failed"},
      {"SELECT vask_hashof_db()", "error: vask_hashof_db: catalog flush failed"},
      {"SELECT vask_hashof_catalog()", "error: vask_hashof_catalog: working catalog read failed"},
      {"SELECT vask_hashof_catalog('WORKING')", "error: vask_hashof_catalog: invalid ref spec"},
  };
  for (const auto& c : cases) EXPECT_EQ(db.value(c.query), c.expected) << c.query;
}

}  // namespace
