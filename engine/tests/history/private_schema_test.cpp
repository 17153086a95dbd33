// The private database in which CREATE texts from commits, and the ALTER TABLE statements cut from
// them, run: one statement each under the authorizer, the tables read back.
#include "vc/private_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vc_fixture.h"

namespace {

// Runs CREATE and ALTER texts against a private SQLite schema and compares the return code with
// what the schema holds afterwards. The two helpers hide the calls' out-parameters: each demands
// SQLITE_OK, copies the result into a standard container and releases the buffer with
// sqlite3_free, so the tests compare plain values. A table the schema does not know is no error
// here and reads as an empty vector or as "(none)". The looped tests build a new schema object for
// each case, so one case's table never reaches the next.
std::vector<int32_t> keyPositions(VaskmerePrivateSchema& schema, const char* table) {
  int32_t* positions = nullptr;
  int32_t count = 0;
  EXPECT_EQ(schema.primaryKeyPositions(table, &positions, &count), SQLITE_OK);
  std::vector<int32_t> out(positions, positions + count);
  sqlite3_free(positions);
  return out;
}

std::string tableSql(VaskmerePrivateSchema& schema, const char* table) {
  char* sql = nullptr;
  EXPECT_EQ(schema.tableSql(table, &sql), SQLITE_OK);
  std::string out = sql != nullptr ? sql : "(none)";
  sqlite3_free(sql);
  return out;
}

TEST(PrivateSchema, AlterRunsOnTheTableAndTheTextIsReadBack) {
  struct Case {
    std::string alter;
    int rc;
    std::string after;  // the table's CREATE text afterwards
  };
  // A refused statement must leave the text as it was created: SQLite cannot add a PRIMARY KEY
  // column, and a second statement fails the whole text, its valid first half included. A leading
  // comment and one trailing semicolon are accepted.
  const std::vector<Case> cases = {
      {"ALTER TABLE t ADD COLUMN c INTEGER", SQLITE_OK, "CREATE TABLE t(a, b INT, c INTEGER)"},
      {"ALTER TABLE t RENAME COLUMN a TO \"b b\"", SQLITE_OK, "CREATE TABLE t(\"b b\", b INT)"},
      {"  /* cut */ ALTER TABLE t ADD COLUMN c;", SQLITE_OK, "CREATE TABLE t(a, b INT, c)"},
      {"ALTER TABLE t ADD COLUMN c PRIMARY KEY", SQLITE_ERROR, "CREATE TABLE t(a, b INT)"},
      {"ALTER TABLE t ADD COLUMN c; DROP TABLE t", SQLITE_ERROR, "CREATE TABLE t(a, b INT)"},
      {"DROP TABLE t", SQLITE_ERROR, "CREATE TABLE t(a, b INT)"},
      {"ALTER TABLE nosuch ADD COLUMN c", SQLITE_ERROR, "CREATE TABLE t(a, b INT)"},
  };
  for (const Case& c : cases) {
    VaskmerePrivateSchema schema;
    // Until a table exists the answer is SQLITE_MISUSE for every text, even those refused for
    // another reason later, and the object must still take the CREATE that follows.
    EXPECT_EQ(schema.alterTable(c.alter.c_str()), SQLITE_MISUSE) << "before any table";
    ASSERT_EQ(schema.createTable("CREATE TABLE t(a, b INT)"), SQLITE_OK);
    EXPECT_EQ(schema.alterTable(c.alter.c_str()), c.rc) << c.alter;
    EXPECT_EQ(tableSql(schema, "t"), c.after) << c.alter;
    EXPECT_EQ(tableSql(schema, "nosuch"), "(none)");
  }
}

// A stored text that carries a further statement runs nothing past its first: no file appears.
TEST(PrivateSchema, NothingRunsPastTheOneStatement) {
  TempFolder folder;
  const std::string file = folder.file("x");
  const std::string attach = "ATTACH '" + file + "' AS y";
  VaskmerePrivateSchema schema;
  EXPECT_EQ(schema.createTable(("CREATE TABLE t(a, b INT); " + attach).c_str()), SQLITE_ERROR);
  EXPECT_EQ(schema.createTable(attach.c_str()), SQLITE_ERROR);
  // The two refusals above must not keep the object from creating t under the same name.
  ASSERT_EQ(schema.createTable("CREATE TABLE t(a, b INT)"), SQLITE_OK);
  EXPECT_EQ(schema.alterTable(("ALTER TABLE t ADD COLUMN c; " + attach).c_str()), SQLITE_ERROR);
  EXPECT_EQ(schema.alterTable(attach.c_str()), SQLITE_ERROR);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Column c is absent, so the ALTER in front of the ATTACH did not take effect either.
  EXPECT_EQ(tableSql(schema, "t"), "CREATE TABLE t(a, b INT)");
}

TEST(PrivateSchema, PrimaryKeyPositionsPerColumn) {
  struct Case {
    const char* create;
    std::vector<int32_t> positions;
  };
  // Each entry is the column's 1-based place in the key, 0 outside it: PRIMARY KEY(c, a) puts c
  // first and a second, so a, b, c read 2, 0, 1.
  const std::vector<Case> cases = {
      {"CREATE TABLE t(a, b, c, PRIMARY KEY(c, a))", {2, 0, 1}},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, v)", {1, 0}},
      {"CREATE TABLE t(a TEXT PRIMARY KEY, b) WITHOUT ROWID", {1, 0}},
      {"CREATE TABLE t(a, b)", {0, 0}},
      {"CREATE TABLE t(a, g AS (a + 1), b, PRIMARY KEY(b))", {0, 1}},  // generated columns are not listed
  };
  for (const Case& c : cases) {
    VaskmerePrivateSchema schema;
    ASSERT_EQ(schema.createTable(c.create), SQLITE_OK) << c.create;
    EXPECT_EQ(keyPositions(schema, "t"), c.positions) << c.create;
    EXPECT_EQ(keyPositions(schema, "nosuch"), std::vector<int32_t>{}) << c.create;
  }
}

}  // namespace
