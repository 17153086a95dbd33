// Restoring tables with vask_checkout: from the staged state or the head, from a revision (then
// staged), definitions, indexes and virtual tables, words checked before anything changes, and
// CREATE texts from commits that must be a single CREATE of the restored object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "vc/private_schema.h"
#include "vc/schema_entries.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Drives vask_checkout with table names through SQL and compares rows, definitions and indexes
// afterwards; the CommitCreateText tests then call the check and the run of CREATE texts directly.
// The fixture leaves two commits on main: c1 with one row each in t and u, and c2 with a second
// row in t. Tests edit the live tables, restore, and compare with those known states. Where a
// restore is refused, they check that the live state from before the call is still there.
class TableRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v);"
        "CREATE TABLE u(id INTEGER PRIMARY KEY); INSERT INTO u VALUES(7);"
        "INSERT INTO t VALUES(1, 'one'); SELECT vask_commit('-Am', 'c1');"
        "INSERT INTO t VALUES(2, 'two'); SELECT vask_commit('-am', 'c2');");
  }
  // "0" means success. A failure arrives as text too, such as the "error: ..." strings in
  // UnknownWordsChangeNothing, so every outcome can be compared as a string.
  std::string call(const std::string& sql) { return db.value("SELECT " + sql); }
  Rows rowsOfT() { return db.rows("SELECT * FROM t ORDER BY id"); }
  // Includes the sql column, so an index with the right name but a different definition is still
  // caught.
  Rows indexesOfT() { return db.rows("SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='t' ORDER BY name"); }

  TempFolder folder;
  // Declared after folder so that it is destroyed first, closing the database before its folder
  // goes away.
  SqlDb db{folder.file("restore.db")};
};

TEST_F(TableRestore, RowsComeBackFromTheStagedStateElseTheHead) {
  // Nothing was staged since c2, so the restore gives c2's two rows: the edit is undone and row 3
  // disappears.
  db.exec("UPDATE t SET v = 'edited'; INSERT INTO t VALUES(3, 'new');");
  EXPECT_EQ(call("vask_checkout('t')"), "0");
  EXPECT_EQ(rowsOfT(), (Rows{"1|one", "2|two"}));
  // vask_add captures three rows before the DELETE empties the live table. Getting three back, not
  // the head's two, shows that the staged state takes precedence.
  db.exec("INSERT INTO t VALUES(3, 'staged'); SELECT vask_add('t'); DELETE FROM t;");
  EXPECT_EQ(call("vask_checkout('t', 'u')"), "0");
  EXPECT_EQ(rowsOfT(), (Rows{"1|one", "2|two", "3|staged"}));
  EXPECT_EQ(db.value("SELECT v FROM t WHERE v = 'staged'"), "staged");  // through the index too
}

TEST_F(TableRestore, DefinitionAndIndexesBecomeTheSources) {
  db.exec("ALTER TABLE t ADD COLUMN c; UPDATE t SET c = 'x'; DROP INDEX t_v; CREATE INDEX t_c ON t(c);");
  EXPECT_EQ(call("vask_checkout('t')"), "0");
  EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name = 't'"), "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(rowsOfT(), (Rows{"1|one", "2|two"}));
  EXPECT_EQ(indexesOfT(), (Rows{"t_v|CREATE INDEX t_v ON t(v)"}));
  // SQLite refuses a query whose INDEXED BY index is missing or unusable, so this result must come
  // through the restored index.
  EXPECT_EQ(db.value("SELECT id FROM t INDEXED BY t_v WHERE v = 'two'"), "2");
}

TEST_F(TableRestore, IndexesOfAnUnchangedTableAreReconciled) {
  // The CREATE text of t stays the same here, unlike in the test above. The extra index must still
  // go, and t_v must return with entries for the restored values.
  db.exec("DROP INDEX t_v; CREATE INDEX t_both ON t(id, v); UPDATE t SET v = 'edited';");
  EXPECT_EQ(call("vask_checkout('t')"), "0");
  EXPECT_EQ(indexesOfT(), (Rows{"t_v|CREATE INDEX t_v ON t(v)"}));
  EXPECT_EQ(db.rows("SELECT id FROM t INDEXED BY t_v WHERE v = 'two'"), (Rows{"2"}));
}

TEST_F(TableRestore, TablesTheSourceLacksAreDropped) {
  db.exec("CREATE TABLE fresh(x); INSERT INTO fresh VALUES(1);");
  // Neither the staged state nor the head has this table, so restoring it means removing it, and
  // that counts as success.
  EXPECT_EQ(call("vask_checkout('fresh')"), "0");
  EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'fresh'"), "0");
}

TEST_F(TableRestore, FromARevisionAndStaged) {
  // main~1 is c1, from before the second row was added.
  EXPECT_EQ(call("vask_checkout('main~1', 't')"), "0");
  EXPECT_EQ(rowsOfT(), (Rows{"1|one"}));
  // The one row has staged = 1: t differs from c2 in the staged state, and no further row reports
  // an unstaged difference.
  EXPECT_EQ(db.rows("SELECT table_name, staged, status FROM vask_status"), (Rows{"t|1|modified"}));
}

TEST_F(TableRestore, UnknownWordsChangeNothing) {
  db.exec("UPDATE t SET v = 'edited'; CREATE TABLE fresh(x);");
  // The bad word often comes after good ones. In the last case, handling the words one by one
  // would have dropped fresh before reaching 'nosuch'. The message names the first word even when
  // a later one is at fault.
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"vask_checkout('main~1', 'nosuch')", "error: no such branch or table: main~1"},
      {"vask_checkout('main~1', 't', 'nosuch')", "error: no such branch or table: main~1"},
      {"vask_checkout('main~1', 'fresh')", "error: no such branch or table: main~1"},
      {"vask_checkout('t', 'nosuch')", "error: no such branch or table: t"},
      {"vask_checkout('fresh', 't', 'nosuch')", "error: no such branch or table: fresh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.call), c.expected) << c.call;
    EXPECT_EQ(rowsOfT(), (Rows{"1|edited", "2|edited"})) << c.call;
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'fresh'"), "1") << c.call;
  }
}

TEST_F(TableRestore, VirtualTablesGetTheirShadowRows) {
  // FTS5 keeps its text and its full-text index in shadow tables. The MATCH queries below read the
  // index and the plain SELECT reads the stored text, so restoring only one of them would show.
  db.exec(
      "CREATE VIRTUAL TABLE notes USING fts5(body); INSERT INTO notes VALUES('alpha beta');"
      "SELECT vask_commit('-Am', 'fts');"
      "INSERT INTO notes VALUES('gamma'); DELETE FROM notes WHERE body = 'alpha beta';");
  EXPECT_EQ(call("vask_checkout('notes')"), "0");
  EXPECT_EQ(db.rows("SELECT body FROM notes WHERE notes MATCH 'alpha'"), (Rows{"alpha beta"}));
  EXPECT_EQ(db.rows("SELECT body FROM notes"), (Rows{"alpha beta"}));
  EXPECT_EQ(db.value("SELECT count(*) FROM notes WHERE notes MATCH 'gamma'"), "0");
}

// A commit whose schema row for t carries more than its CREATE text, as a remote could send it.
TEST_F(TableRestore, CreateTextsFromCommitsRunOnlyAsOneCreateOfTheTable) {
  const std::string attached = folder.file("elsewhere.db");
  // The first text hides a second statement behind a valid CREATE; the second is no CREATE at all.
  // Running them would show as a missing table u or as an extra attached database.
  const std::string crafted[] = {
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); DROP TABLE u",
      "ATTACH '" + attached + "' AS elsewhere",
  };
  const std::string sane = db.value("SELECT sql FROM sqlite_master WHERE name = 't'");
  int round = 0;
  for (const std::string& text : crafted) {
    const std::string tag = "crafted" + std::to_string(++round);
    // SQLite rejects direct updates of sqlite_master unless this is on.
    db.exec("PRAGMA writable_schema = ON");
    // %q doubles single quotes, which the ATTACH text contains, so that it fits inside the SQL
    // literal below.
    char* quoted = sqlite3_mprintf("%q", text.c_str());
    db.exec("UPDATE sqlite_master SET sql = '" + std::string(quoted) + "' WHERE name = 't'");
    sqlite3_free(quoted);
    // The tag keeps a name for this commit after the reset below moves the branch back past it.
    db.exec("SELECT vask_commit('-Am', 'crafted', '--allow-empty'); SELECT vask_tag('" + tag + "');");
    VaskmereSchemaEntry stored{};
    int found = 0;
    const ProllyHash catalog = hashFromHex(db.value("SELECT vask_hashof_catalog('" + tag + "')"));
    // Confirms that the commit really holds the crafted text; otherwise the refusal below could
    // have another cause.
    ASSERT_EQ(loadSchemaEntryFromCatalog(db.get(), &catalog, "t", &stored, &found), SQLITE_OK);
    ASSERT_EQ(found, 1);
    EXPECT_STREQ(stored.sql, text.c_str());
    clearSchemaEntry(&stored);
    db.exec("UPDATE sqlite_master SET sql = '" + sane + "' WHERE name = 't'; PRAGMA writable_schema = OFF;");
    db.exec("SELECT vask_reset('--hard', 'HEAD~1')");
    ASSERT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name = 't'"), sane);
    db.exec("ALTER TABLE t ADD COLUMN c");  // the definitions differ, so the restore recreates t
    EXPECT_NE(call("vask_checkout('" + tag + "', 't')"), "0") << text;
    // The refusal must come before any change: u survives, nothing is attached, and t keeps both
    // its added column and its rows.
    EXPECT_EQ(db.value("SELECT count(*) FROM u"), "1") << text;
    EXPECT_EQ(db.rows("SELECT name FROM pragma_database_list ORDER BY name"), (Rows{"main"})) << text;
    EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name = 't'"),
              "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, c)")
        << text;
    EXPECT_EQ(rowsOfT(), (Rows{"1|one|NULL", "2|two|NULL"})) << text;
    // Drops the added column again, so the next round starts from c2's definition.
    db.exec("SELECT vask_reset('--hard')");
  }
}

TEST(CommitCreateText, OnlyOneCreateOfTheExpectedObject) {
  // Names match regardless of quoting and letter case, so "T" is accepted for t. A schema prefix
  // or TEMP is refused even when the name fits, and so is an index offered as a table.
  const struct {
    const char* sql;
    VaskmereCreateKind kind;
    const char* name;
    const char* table;
    bool accepted;
  } cases[] = {
      {"CREATE TABLE t(a)", VaskmereCreateKind::kTable, "t", nullptr, true},
      {"create table \"T\" (a)", VaskmereCreateKind::kTable, "t", nullptr, true},
      {"CREATE VIRTUAL TABLE t USING fts5(a)", VaskmereCreateKind::kTable, "t", nullptr, true},
      {"CREATE TABLE u(a)", VaskmereCreateKind::kTable, "t", nullptr, false},
      {"CREATE TABLE main.t(a)", VaskmereCreateKind::kTable, "t", nullptr, false},
      {"CREATE TEMP TABLE t(a)", VaskmereCreateKind::kTable, "t", nullptr, false},
      {"ATTACH 'x' AS t", VaskmereCreateKind::kTable, "t", nullptr, false},
      {"CREATE INDEX t_v ON t(v)", VaskmereCreateKind::kTable, "t_v", nullptr, false},
      {"CREATE INDEX i ON t(v)", VaskmereCreateKind::kIndex, "i", "t", true},
      {"CREATE UNIQUE INDEX [i] ON \"t\"(v)", VaskmereCreateKind::kIndex, "i", "t", true},
      {"CREATE INDEX i ON u(v)", VaskmereCreateKind::kIndex, "i", "t", false},
      {"CREATE INDEX j ON t(v)", VaskmereCreateKind::kIndex, "i", "t", false},
      {"CREATE INDEX main.i ON t(v)", VaskmereCreateKind::kIndex, "i", "t", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the call has to write it. A refusal is
    // reported here, with SQLITE_OK as the return code.
    bool matches = !c.accepted;
    EXPECT_EQ(vaskmereCommitCreateTextIs(c.sql, c.kind, c.name, c.table, &matches), SQLITE_OK) << c.sql;
    EXPECT_EQ(matches, c.accepted) << c.sql;
  }
}

// Memory running out while a name is compared is no verdict on the text: the answer is
// SQLITE_NOMEM, never the refusal of a text that names another object.
TEST(CommitCreateText, OutOfMemoryIsNoMismatch) {
  alloc_faults::install();
  TempFolder folder;
  SqlDb db{folder.file("memory.db")};
  const struct {
    const char* sql;
    VaskmereCreateKind kind;
    const char* name;
    const char* table;
  } cases[] = {
      {"CREATE TABLE \"t\"(a)", VaskmereCreateKind::kTable, "t", nullptr},
      {"CREATE UNIQUE INDEX i ON t(a)", VaskmereCreateKind::kIndex, "i", "t"},
  };
  for (const auto& c : cases) {
    // Fails one allocation per pass, moving on by one each time. If the call makes three, passes 1
    // to 3 must give SQLITE_NOMEM; pass 4 sees only three attempts, so nothing failed and the text
    // must be accepted.
    for (int n = 1;; ++n) {
      // Bounds the loop in case the number of attempts never falls below n.
      ASSERT_LT(n, 100) << c.sql;
      bool matches = false;
      alloc_faults::failOnly(n);
      const int rc = vaskmereCommitCreateTextIs(c.sql, c.kind, c.name, c.table, &matches);
      const int attempts = alloc_faults::attempts();
      alloc_faults::failOnly(0);
      if (attempts < n) {
        EXPECT_EQ(rc, SQLITE_OK) << c.sql;
        EXPECT_TRUE(matches) << c.sql;
        break;
      }
      EXPECT_EQ(rc, SQLITE_NOMEM) << c.sql << ", allocation " << n;
    }
  }
  alloc_faults::failFrom(1);
  // The call that runs the text must pass the memory failure on as well, and leave the schema
  // empty.
  const int rc = vaskmereRunCommitCreateText(db.get(), "CREATE TABLE t(a)", VaskmereCreateKind::kTable, "t", nullptr);
  alloc_faults::failFrom(0);
  EXPECT_EQ(rc, SQLITE_NOMEM);
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master"), Rows{});
}

TEST(CommitCreateText, RunsOneStatementUnderTheGuard) {
  TempFolder folder;
  SqlDb db{folder.file("guard.db")};
  db.exec("CREATE TABLE u(x)");
  // The whole text is refused, not just its second statement: had t been created here, the next
  // call would fail because the table already exists.
  EXPECT_EQ(vaskmereRunCommitCreateText(db.get(), "CREATE TABLE t(a); DROP TABLE u", VaskmereCreateKind::kTable, "t",
                                        nullptr),
            SQLITE_ERROR);
  // A trailing comment is not a second statement, so this text still counts as one CREATE.
  EXPECT_EQ(vaskmereRunCommitCreateText(db.get(), "CREATE TABLE t(a) -- only a comment after", VaskmereCreateKind::kTable,
                                        "t", nullptr),
            SQLITE_OK);
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), (Rows{"t", "u"}));
}

}  // namespace
