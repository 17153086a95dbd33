// On a versioned database a table whose primary key is not the rowid is stored in key order, as
// WITHOUT ROWID, while its CREATE text stays as written and its rowid stays visible.
#include "rules_fixture.h"

namespace {

class ImplicitWithoutRowid : public RulesFixture {
 protected:
  // "1" when the key column reports NOT NULL: the stock rule for tables stored without rowid.
  static std::string keyNotNull(TestDb* db, const std::string& table, const std::string& column,
                                const std::string& schema = "main") {
    // The names are pasted into the SQL without escaping, so they must not contain quotes.
    return db->value("SELECT \"notnull\" FROM pragma_table_info('" + table + "', '" + schema + "') WHERE name='" +
                     column + "'");
  }
  // The schema's index rows rooted in the table's own tree.
  static std::vector<std::string> sharedRootIndexes(TestDb* db, const std::string& table) {
    // Each row reads as name|flag, where the flag is 1 for an index without SQL text, as SQLite's
    // automatic ones are. An ordinary index has a root of its own and fails the rootpage match.
    return db->rows(
        "SELECT i.name, i.sql IS NULL FROM sqlite_schema i JOIN sqlite_schema t ON t.name=i.tbl_name AND "
        "t.type='table' WHERE i.type='index' AND i.rootpage=t.rootpage AND t.name='" + table + "'");
  }
};

TEST_F(ImplicitWithoutRowid, TextKeyTableIsConvertedAndListsItsKeyIndex) {
  {
    TestDb* db = openVersioned();
    ASSERT_SQL_OK(db, "CREATE TABLE t(a TEXT PRIMARY KEY, b)");
    EXPECT_EQ(db->value("SELECT sql FROM sqlite_schema WHERE name='t'"), "CREATE TABLE t(a TEXT PRIMARY KEY, b)");
    EXPECT_EQ(sharedRootIndexes(db, "t"), (std::vector<std::string>{"sqlite_autoindex_t_1|1"}));
    EXPECT_EQ(keyNotNull(db, "t", "a"), "1");
    // A stock rowid table accepts NULL in a TEXT primary key, so this error shows that the table
    // is stored by its key.
    EXPECT_SQL_ERROR(db, "INSERT INTO t VALUES (NULL, 1)", "NOT NULL constraint failed: t.a");
    // The keys go in as k2, k1 and come back as k1, k2 with no ORDER BY, which shows that the scan
    // follows key order.
    ASSERT_SQL_OK(db, "INSERT INTO t VALUES ('k2', 2), ('k1', 1)");
    EXPECT_EQ(db->rows("SELECT a, b FROM t"), (std::vector<std::string>{"k1|1", "k2|2"}));
  }
  closeAll();
  TestDb* reopened = openVersioned();
  // The stored CREATE text does not mention WITHOUT ROWID, so these checks show that the
  // conversion also holds when the schema is read back from the file.
  EXPECT_EQ(keyNotNull(reopened, "t", "a"), "1");
  EXPECT_SQL_ERROR(reopened, "INSERT INTO t VALUES (NULL, 3)", "NOT NULL constraint failed: t.a");
  EXPECT_EQ(reopened->rows("SELECT a FROM t"), (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(ImplicitWithoutRowid, WhichTablesAreConverted) {
  struct Case {
    const char* label;
    const char* create;
    const char* table;
    const char* keyColumn;
    bool versioned;  // created in a versioned database (else in an attached ordinary one)
    bool converted;
  };
  // INTEGER PRIMARY KEY DESC is converted because SQLite does not treat that spelling as an alias
  // of the rowid, unlike the plain INTEGER PRIMARY KEY below it.
  const Case cases[] = {
      {"text key", "CREATE TABLE t(a TEXT PRIMARY KEY, b)", "t", "a", true, true},
      {"two-column key", "CREATE TABLE t(a, b, PRIMARY KEY(b, a))", "t", "a", true, true},
      {"descending integer key", "CREATE TABLE t(a INTEGER PRIMARY KEY DESC, b)", "t", "a", true, true},
      {"integer key aliasing the rowid", "CREATE TABLE t(id INTEGER PRIMARY KEY, b)", "t", "id", true, false},
      {"key column named rowid", "CREATE TABLE t(rowid TEXT PRIMARY KEY, b)", "t", "rowid", true, false},
      {"no key", "CREATE TABLE t(a TEXT, b)", "t", "a", true, false},
      {"ordinary database", "CREATE TABLE aux.t(a TEXT PRIMARY KEY, b)", "t", "a", false, false},
      {"temporary table", "CREATE TEMP TABLE t(a TEXT PRIMARY KEY, b)", "t", "a", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // n has gone up by the time of the ATTACH, so the first case pairs w0.db with aux1.db.
    TestDb* db = openVersioned("w" + std::to_string(n++) + ".db");
    ASSERT_SQL_OK(db, "ATTACH '" + stockName("aux" + std::to_string(n) + ".db") + "' AS aux");
    ASSERT_SQL_OK(db, c.create);
    std::string schema = c.versioned ? "main" : "aux";
    // The temporary case is marked versioned because its main database is, but its table lives in
    // the temp schema.
    if (std::string(c.create).find("TEMP") != std::string::npos) schema = "temp";
    // No case writes NOT NULL itself, so a reported NOT NULL can only come from the conversion.
    EXPECT_EQ(keyNotNull(db, c.table, c.keyColumn, schema) == "1", c.converted);
    // A converted table has one index row sharing its root. An unconverted text key still has an
    // automatic index, but with its own root, so the count is 0.
    EXPECT_EQ(db->value("SELECT count(*) FROM " + schema +
                        ".sqlite_schema i JOIN " + schema + ".sqlite_schema t ON t.name=i.tbl_name AND t.type='table'"
                        " WHERE i.type='index' AND i.rootpage=t.rootpage"),
              c.converted ? "1" : "0");
    // Both columns get values, which also satisfies the two-column key. In a TEXT column the 7 is
    // stored as '7', and the comparison below still matches because the column's affinity is
    // applied to the number.
    ASSERT_SQL_OK(db, "INSERT INTO " + schema + ".t(" + c.keyColumn + ", b) VALUES (7, 'x')");
    EXPECT_EQ(db->value("SELECT b FROM " + schema + ".t WHERE " + c.keyColumn + "=7"), "x");
  }
}

TEST_F(ImplicitWithoutRowid, WrittenWithoutRowidHidesTheRowid) {
  TestDb* db = openVersioned();
  ASSERT_SQL_OK(db, "CREATE TABLE w(a TEXT PRIMARY KEY, b) WITHOUT ROWID");
  // The helper returns a failed query as a single row starting with "error: ", so the message can
  // be compared like data.
  EXPECT_EQ(db->rows("SELECT rowid FROM w"), (std::vector<std::string>{"error: no such column: rowid"}));
  // Unlike a converted table, one written as WITHOUT ROWID lists no index row for its key.
  EXPECT_EQ(db->value("SELECT count(*) FROM sqlite_schema WHERE type='index'"), "0");
  EXPECT_EQ(db->value("SELECT sql FROM sqlite_schema WHERE name='w'"),
            "CREATE TABLE w(a TEXT PRIMARY KEY, b) WITHOUT ROWID");
}

TEST_F(ImplicitWithoutRowid, AutoincrementOnConvertedKeyKeepsStockError) {
  TestDb* db = openVersioned();
  EXPECT_SQL_ERROR(db, "CREATE TABLE t(a TEXT PRIMARY KEY AUTOINCREMENT)",
                   "AUTOINCREMENT is only allowed on an INTEGER PRIMARY KEY");
}


// The rowid of a table stored by key is synthetic: derived from the key, the same under its three
// names and after reopening, what last_insert_rowid() reported for the insert, and a way back to
// the row in WHERE.
TEST_F(ImplicitWithoutRowid, VisibleRowidIsSyntheticAndStable) {
  struct Case {
    const char* create;
    const char* insertFirst;
    const char* insertSecond;
    const char* firstKey;  // WHERE text naming the first row by its key
  };
  // In each case b is 1 for the first insert and 2 for the second, so ORDER BY b gives insertion
  // order even where key order differs: -2.25 sorts before 1.5 but is inserted second.
  const Case cases[] = {
      {"CREATE TABLE t(a TEXT PRIMARY KEY, b)", "INSERT INTO t VALUES ('k1', 1)", "INSERT INTO t VALUES ('k2', 2)",
       "a = 'k1'"},
      {"CREATE TABLE t(x, y, b, PRIMARY KEY(y, x))", "INSERT INTO t VALUES (1, 'y', 1)",
       "INSERT INTO t VALUES (2, 'y', 2)", "x = 1 AND y = 'y'"},
      {"CREATE TABLE t(r REAL PRIMARY KEY, b)", "INSERT INTO t VALUES (1.5, 1)", "INSERT INTO t VALUES (-2.25, 2)",
       "r = 1.5"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    const std::string file = "rowid" + std::to_string(n++) + ".db";
    std::string first;
    std::vector<std::string> names;
    {
      TestDb* db = openVersioned(file);
      ASSERT_SQL_OK(db, c.create);
      ASSERT_SQL_OK(db, c.insertFirst);
      // This has to be read before the second insert, which replaces the connection's last rowid.
      first = std::to_string(sqlite3_last_insert_rowid(db->handle()));
      ASSERT_SQL_OK(db, c.insertSecond);
      const std::string second = std::to_string(sqlite3_last_insert_rowid(db->handle()));
      EXPECT_NE(first, second);
      EXPECT_EQ(db->value(std::string("SELECT rowid FROM t WHERE ") + c.firstKey), first);
      names = db->rows("SELECT rowid, _rowid_, oid FROM t ORDER BY b");
      // All three names must give the same number on each row, and that number must be the one
      // reported at insert time.
      EXPECT_EQ(names, (std::vector<std::string>{first + "|" + first + "|" + first,
                                                 second + "|" + second + "|" + second}));
      EXPECT_EQ(db->value("SELECT b FROM t WHERE rowid = " + second), "2");
    }
    closeAll();
    // The new connection has done no inserts, so matching values must come from what is stored and
    // not from state kept by the first connection.
    TestDb* reopened = openVersioned(file);
    EXPECT_EQ(reopened->rows("SELECT rowid, _rowid_, oid FROM t ORDER BY b"), names);
    EXPECT_EQ(reopened->value("SELECT b FROM t WHERE rowid = " + first), "1");
    EXPECT_EQ(reopened->value("SELECT b FROM t WHERE oid IN (" + first + ", 0)"), "1");
    // Only b changes, not the key, so the row keeps its rowid and the DELETE below can find it by
    // the same number.
    ASSERT_SQL_OK(reopened, "UPDATE t SET b = 10 WHERE _rowid_ = " + first);
    // The extra test on b ties the two steps together: had the UPDATE missed the row, nothing
    // would be deleted and two rows would remain.
    ASSERT_SQL_OK(reopened, "DELETE FROM t WHERE rowid = " + first + " AND b = 10");
    EXPECT_EQ(reopened->rows("SELECT b FROM t"), std::vector<std::string>{"2"});
  }
}

}  // namespace
