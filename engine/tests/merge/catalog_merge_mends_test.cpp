// Catalog merges whose plain reading would lose or corrupt data: AUTOINCREMENT counters, the
// automatic-index rows of merged tables, names and literals through renames, and a trigger
// conflict beside data conflicts.
#include <string>
#include <vector>

#include "catalog_merge_fixture.h"

namespace {

// Each test commits an ancestor with base(), lets sides() build the two diverging states from SQL,
// runs merge() and reads the result with ordinary queries. merge() leaves its transaction open, so
// the installed catalog can be inspected first and, where a test goes on to commitAndReopen(),
// once more from the stored file. Loops over cases replace the database file each time, so no
// counter, table or conflict carries over. The return code is asserted first, because the later
// queries mean nothing after a refused merge.
class CatalogMergeMends : public CatalogMerge {};

struct SequenceCase {
  const char* ours;
  const char* theirs;
  // Each entry is name|seq, the form in which rows() gives a two-column result, and the order must
  // match the query's ORDER BY name.
  Rows sequence;     // merged sqlite_sequence, by name
  const char* next;  // the id the next INSERT INTO a gets
};

// A counter that went down in a merge could hand out an id that one side had already used and
// deleted. In the first case ours' counter stands at 20 although row 20 is gone, and theirs' at
// 10, so a|20 must win and the next id is 21; counting from the rows left would give 11.
TEST_F(CatalogMergeMends, BothSidesChangedCountersKeepTheLargerPerTable) {
  const SequenceCase cases[] = {
      // ours used ids up to 20 (then deleted them), theirs up to 10
      {"INSERT INTO a(id) VALUES (20); DELETE FROM a WHERE id = 20;", "INSERT INTO a(id) VALUES (10);", {"a|20"}, "21"},
      {"INSERT INTO a(id) VALUES (4); DELETE FROM a WHERE id = 4;", "INSERT INTO a(id) VALUES (30);", {"a|30"}, "31"},
      // a table each side added keeps its counter
      {"INSERT INTO a(id) VALUES (5); CREATE TABLE o(id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO o VALUES (7);",
       "INSERT INTO a(id) VALUES (6); DELETE FROM a WHERE id = 6;"
       "CREATE TABLE h(id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO h VALUES (9);",
       {"a|6", "h|9", "o|7"}, "7"},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.theirs);
    // The old handle goes before its file is deleted, and the new one then starts an empty
    // database under the same path.
    db.reset();
    std::remove(path.c_str());
    db = std::make_unique<SqlDb>(path);
    base("CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO a VALUES (1, 'x');");
    sides(c.ours, c.theirs);
    const CatalogMergeRun run = merge();
    ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
    EXPECT_EQ(run.conflicts, 0);
    EXPECT_EQ(db->rows("SELECT name, seq FROM sqlite_sequence ORDER BY name"), c.sequence);
    commitAndReopen();
    // Leaving the id out makes the engine draw it from the counter stored in the file. In the
    // third case a|6 gives 7, although the largest row left is 5.
    db->exec("INSERT INTO a(v) VALUES ('next')");
    EXPECT_EQ(db->value("SELECT id FROM a WHERE v = 'next'"), c.next);
    EXPECT_EQ(integrity(), "ok");
  }
}

// The automatic-index rows of one table: type, name, tbl_name, and whether the rootpage is the
// table's own.
Rows autoIndexRows(const SqlDb& db, const char* table) {
  // Automatic indexes have a NULL sql column, which sets them apart from those made with CREATE
  // INDEX. The root page is compared with the table's and not returned, since page numbers can
  // differ between two files with the same schema.
  return db.rows(std::string("SELECT s.type, s.name, s.tbl_name, s.rootpage = t.rootpage FROM sqlite_master s, "
                             "sqlite_master t WHERE t.name = '") +
                 table + "' AND s.tbl_name = t.name AND s.sql IS NULL ORDER BY s.name");
}

// The expected rows come from the engine itself, which runs the same CREATE TABLE in a fresh
// database. The texts vary what decides on an automatic index: INTEGER PRIMARY KEY is the rowid
// and needs none, the DESC form is not the rowid, and the words inside a comment or a default
// value count for nothing.
TEST_F(CatalogMergeMends, AutomaticIndexRowsAreTheEnginesForTheMergedDefinition) {
  const char* texts[] = {
      "CREATE TABLE x(a INTEGER PRIMARY KEY DESC, b)",
      "CREATE TABLE x(a INTEGER  PRIMARY KEY, b)",
      "CREATE TABLE x(a INTEGER /* PRIMARY KEY */ PRIMARY KEY, b)",
      "CREATE TABLE x(a TEXT DEFAULT 'PRIMARY KEY', b)",
      "CREATE TABLE x(a TEXT UNIQUE, b TEXT PRIMARY KEY)",
      "CREATE TABLE x(a TEXT PRIMARY KEY, b UNIQUE, c, UNIQUE(c, b))",
      "CREATE TABLE x(a TEXT PRIMARY KEY, b UNIQUE) WITHOUT ROWID",
      "CREATE TABLE x(a INTEGER PRIMARY KEY, b)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rows expected;
    {
      // Declared before the database, so the database is destroyed before the folder that holds
      // it.
      TempFolder fresh;
      SqlDb reference(fresh.file("fresh.db"));
      reference.exec(std::string(text) + "; INSERT INTO x(a, b) VALUES ('1', '2');");
      expected = autoIndexRows(reference, "x");
    }
    db.reset();
    std::remove(path.c_str());
    db = std::make_unique<SqlDb>(path);
    base("CREATE TABLE t(id INTEGER PRIMARY KEY, v);");
    // Neither side's catalog alone is the right answer: x with its index rows comes from ours, y
    // with its automatic index from theirs.
    sides(std::string(text) + "; INSERT INTO x(a, b) VALUES ('1', '2');", "CREATE TABLE y(k TEXT PRIMARY KEY);");
    const CatalogMergeRun run = merge();
    ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
    EXPECT_EQ(autoIndexRows(*db, "x"), expected);
    commitAndReopen();
    EXPECT_EQ(autoIndexRows(*db, "x"), expected);
    // The inserted '1' and '2' read back alike under INTEGER and TEXT, so one expected row serves
    // every text.
    EXPECT_EQ(db->rows("SELECT a, b FROM x"), (Rows{"1|2"}));
    EXPECT_EQ(db->rows("SELECT name FROM sqlite_master WHERE tbl_name = 'y' AND sql IS NULL"),
              (Rows{"sqlite_autoindex_y_1"}));
    EXPECT_EQ(integrity(), "ok");
  }
}

TEST_F(CatalogMergeMends, RenamedColumnKeepsTheCaseTheSideWrote) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, d TEXT, z TEXT); INSERT INTO t VALUES (1, 'd1', 'z1');");
  sides("ALTER TABLE t RENAME COLUMN d TO \"DueDate\"; UPDATE t SET z = 'oz' WHERE id = 1;",
        "ALTER TABLE t RENAME COLUMN z TO w;");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  // Only ours' rename is replayed; w needs no action. The action must carry the capitals, because
  // the replay writes that name into the schema.
  EXPECT_EQ(run.actions, (Rows{"t: d>DueDate"}));
  EXPECT_EQ(db->rows("SELECT name FROM pragma_table_info('t')"), (Rows{"id", "DueDate", "w"}));
  EXPECT_EQ(db->rows("SELECT * FROM t"), (Rows{"1|d1|oz"}));
  commitAndReopen();
  EXPECT_EQ(db->rows("SELECT name FROM pragma_table_info('t')"), (Rows{"id", "DueDate", "w"}));
  EXPECT_EQ(integrity(), "ok");
}

// The view holds u as a table name, as a string literal and inside a comment. Replacing plain text
// would also change the label or the comment, so only the identifier may follow the rename.
TEST_F(CatalogMergeMends, RenamedTableLeavesLiteralsAndCommentsOfItsDependentsAlone) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');");
  sides("ALTER TABLE t RENAME TO u;"
        "CREATE VIEW vw AS SELECT id, 'u' AS label /* from u */ FROM u;",
        "UPDATE t SET v = 't2' WHERE id = 2;");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.actions, (Rows{"t: =>u"}));
  EXPECT_EQ(db->rows("SELECT * FROM u ORDER BY id"), (Rows{"1|a", "2|t2"}));
  EXPECT_EQ(db->rows("SELECT * FROM vw ORDER BY id"), (Rows{"1|u", "2|u"}));
  EXPECT_NE(db->value("SELECT sql FROM sqlite_master WHERE name = 'vw'").find("/* from u */"), std::string::npos);
  commitAndReopen();
  EXPECT_EQ(db->rows("SELECT * FROM vw ORDER BY id"), (Rows{"1|u", "2|u"}));
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(CatalogMergeMends, TriggerConflictBesideDataConflictsIsStoredAndBlocksTheCommit) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE log(x);"
       "CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO log VALUES (1); END;"
       "INSERT INTO t VALUES (1, 'a');");
  sides("UPDATE t SET v = 'o' WHERE id = 1; DROP TRIGGER g;"
        "CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO log VALUES (2); END;",
        "UPDATE t SET v = 't' WHERE id = 1; DROP TRIGGER g;"
        "CREATE TRIGGER g AFTER INSERT ON t BEGIN INSERT INTO log VALUES (3); END;");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, 1);  // the trigger's record joined the table's entry
  EXPECT_EQ(conflictTables(), (Rows{"t|1", "t|0"}));
  EXPECT_EQ(db->rows("SELECT * FROM vask_conflicts"), (Rows{"t|1", "t|0"}));
  // Resolving t settles its row conflict, t|1. The trigger's entry t|0 has no rows to resolve, so
  // it stays and still blocks the COMMIT below.
  EXPECT_EQ(db->value("SELECT vask_conflicts_resolve('--ours', 't')"), "0");
  EXPECT_EQ(conflictTables(), (Rows{"t|0"}));
  EXPECT_NE(db->error("COMMIT"), "");
}

}  // namespace
