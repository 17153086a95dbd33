// Indexes of versioned databases take only the built-in collations with SQLite's own compare
// functions, and those cannot be replaced while such an index uses them.
#include <cstring>

#include "rules_fixture.h"

namespace {

// Swapping the arguments to memcmp turns byte order around, so 'y' sorts before 'x'. When one
// string is a prefix of the other the longer one comes first: for 'ab' against 'abc' the result is
// 3 - 2 = 1, which puts 'abc' ahead.
int reverseCompare(void*, int n1, const void* a, int n2, const void* b) {
  int n = n1 < n2 ? n1 : n2;
  int c = std::memcmp(b, a, static_cast<size_t>(n));
  return c != 0 ? c : n2 - n1;
}

// ASSERT_EQ returns from this helper only, so after a failed registration the calling test still
// goes on, with the failure recorded.
void registerCollation(TestDb* db, const char* name) {
  ASSERT_EQ(sqlite3_create_collation(db->handle(), name, SQLITE_UTF8, nullptr, reverseCompare), SQLITE_OK);
}

// The same text is expected whether the collation comes from a column, an index or a key
// constraint.
constexpr const char* kAppRefused = "vaskmere does not support indexes with custom collation 'app'";

class IndexCollation : public RulesFixture {};

TEST_F(IndexCollation, IndexCreationOnVersionedAndOrdinaryDatabases) {
  struct Case {
    const char* label;
    const char* index;
    const char* versionedError;  // null: succeeds on both kinds
  };
  const Case cases[] = {
      {"NOCASE", "CREATE INDEX i ON t(b COLLATE NOCASE)", nullptr},
      {"nocase spelled lower", "CREATE INDEX i ON t(b COLLATE nocase)", nullptr},
      {"RTRIM", "CREATE INDEX i ON t(b COLLATE RTRIM)", nullptr},
      {"no collation", "CREATE INDEX i ON t(b)", nullptr},
      {"declared application collation", "CREATE INDEX i ON t(c)", kAppRefused},
      {"application collation in the index", "CREATE INDEX i ON t(b COLLATE app)", kAppRefused},
      {"unique constraint of a new table", "CREATE TABLE u(x COLLATE app UNIQUE)", kAppRefused},
  };
  // c must stay a reference into cases: &c - cases is the position that gives each case its own
  // pair of files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestDb* versioned = openVersioned(std::string("v_") + std::to_string(&c - cases) + ".db");
    TestDb* stock = openStock(std::string("s_") + std::to_string(&c - cases) + ".db");
    // The collation must be registered before the table names it. The table itself is accepted on
    // both kinds of database; only an index over the collation is refused.
    for (TestDb* db : {versioned, stock}) {
      registerCollation(db, "app");
      ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c TEXT COLLATE app)");
    }
    if (c.versionedError == nullptr) {
      EXPECT_EQ(versioned->exec(c.index), SQLITE_OK) << versioned->error();
    } else {
      EXPECT_SQL_ERROR(versioned, c.index, c.versionedError);
      // For the last case the refused index belongs to a UNIQUE constraint, so the new table u
      // must be gone along with it.
      EXPECT_EQ(versioned->value("SELECT count(*) FROM sqlite_schema WHERE name IN ('i','u')"), "0");
    }
    EXPECT_EQ(stock->exec(c.index), SQLITE_OK) << stock->error();
  }
}

// A name that was never registered must give SQLite's own error, not the refusal of custom
// collations.
TEST_F(IndexCollation, MissingCollationKeepsSqliteMessage) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  EXPECT_SQL_ERROR(db, "CREATE INDEX i ON t(b COLLATE nosuch)", "no such collation sequence: nosuch");
}

TEST_F(IndexCollation, ColumnCollationWithoutIndexIsAllowed) {
  TestDb* db = openVersioned();
  registerCollation(db, "app");
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT COLLATE app)");
  ASSERT_SQL_OK(db, "INSERT INTO t(b) VALUES ('x'), ('y')");
  // With no index the sort calls reverseCompare, hence 'y' before 'x'.
  EXPECT_EQ(db->rows("SELECT b FROM t ORDER BY b"), (std::vector<std::string>{"y", "x"}));
}

TEST_F(IndexCollation, PrimaryKeyCollationRefusedWhicheverOrderItIsWritten) {
  // The first reaches the key's index through its COLLATE clause, the second through the index.
  const char* tables[] = {"CREATE TABLE t(a TEXT PRIMARY KEY COLLATE app, b)",
                          "CREATE TABLE t(a TEXT COLLATE app PRIMARY KEY, b)"};
  // Each form gets a fresh database, so a count of 0 below shows that neither the table nor its
  // key's index stayed in the schema.
  for (int i = 0; i < 2; i++) {
    const char* table = tables[i];
    SCOPED_TRACE(table);
    TestDb* db = openVersioned("pk" + std::to_string(i) + ".db");
    registerCollation(db, "app");
    EXPECT_SQL_ERROR(db, table, kAppRefused);
    EXPECT_EQ(db->value("SELECT count(*) FROM sqlite_schema"), "0");
  }
}

TEST_F(IndexCollation, BuiltinReplacementRefusedWhileAVersionedIndexUsesIt) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c TEXT)");
  ASSERT_SQL_OK(db, "CREATE INDEX by_b ON t(b COLLATE NOCASE)");
  struct Case {
    const char* name;
    int rc;
    const char* message;
  };
  // Names match without regard to case, and the message repeats the caller's spelling. RTRIM can
  // be replaced because by_b, the only index so far, does not use it.
  const Case cases[] = {
      {"NOCASE", SQLITE_ERROR, "vaskmere cannot replace collation 'NOCASE' used by index 'by_b'"},
      {"nocase", SQLITE_ERROR, "vaskmere cannot replace collation 'nocase' used by index 'by_b'"},
      {"RTRIM", SQLITE_OK, nullptr},
      {"app", SQLITE_OK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sqlite3_create_collation(db->handle(), c.name, SQLITE_UTF8, nullptr, reverseCompare), c.rc);
    if (c.message != nullptr) {
      EXPECT_EQ(db->error(), c.message);
    }
  }
  // The index still answers in NOCASE order.
  ASSERT_SQL_OK(db, "INSERT INTO t(b) VALUES ('B'), ('a'), ('C')");
  // Under NOCASE 'a' equals 'A' and drops out, leaving B and C. Under reverseCompare all three
  // values would sort before 'A' and the query would return nothing.
  EXPECT_EQ(db->rows("SELECT b FROM t INDEXED BY by_b WHERE b > 'A' COLLATE NOCASE ORDER BY b COLLATE NOCASE"),
            (std::vector<std::string>{"B", "C"}));

  ASSERT_SQL_OK(db, "CREATE INDEX by_c ON t(c)");
  // Column c declares no collation, so by_c uses the default, BINARY, and from then on blocks its
  // replacement.
  EXPECT_EQ(sqlite3_create_collation(db->handle(), "BINARY", SQLITE_UTF8, nullptr, reverseCompare), SQLITE_ERROR);
  EXPECT_EQ(db->error(), "vaskmere cannot replace collation 'BINARY' used by index 'by_c'");
}

TEST_F(IndexCollation, ReplacementAllowedWithOnlyOrdinaryDatabasesOpen) {
  TestDb* db = openStock();
  ASSERT_SQL_OK(db, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  ASSERT_SQL_OK(db, "CREATE INDEX by_b ON t(b COLLATE NOCASE)");
  EXPECT_EQ(sqlite3_create_collation(db->handle(), "NOCASE", SQLITE_UTF8, nullptr, reverseCompare), SQLITE_OK);
}

// The replacement has to come before the ATTACH, while no versioned index uses NOCASE. After it
// the name alone no longer counts as built-in, because the compare function differs.
TEST_F(IndexCollation, ReplacedBuiltinIsNoLongerBuiltinForAnAttachedVersionedDatabase) {
  TestDb* db = openStock();
  ASSERT_EQ(sqlite3_create_collation(db->handle(), "NOCASE", SQLITE_UTF8, nullptr, reverseCompare), SQLITE_OK);
  ASSERT_SQL_OK(db, "ATTACH '" + versionedName("aux.db") + "' AS aux");
  ASSERT_SQL_OK(db, "CREATE TABLE aux.t(a INTEGER PRIMARY KEY, b TEXT)");
  EXPECT_SQL_ERROR(db, "CREATE INDEX aux.i ON t(b COLLATE NOCASE)",
                   "vaskmere does not support indexes with custom collation 'NOCASE'");
  ASSERT_SQL_OK(db, "CREATE TABLE main.m(b TEXT)");
  // The same collation is accepted in main on the same connection: what decides is the database
  // that holds the index.
  EXPECT_EQ(db->exec("CREATE INDEX main.i ON m(b COLLATE NOCASE)"), SQLITE_OK) << db->error();
}

}  // namespace
