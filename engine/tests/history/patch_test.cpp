// vask_patch: the statements for each kind of change, their order and labels, the arguments and
// their messages, and CREATE texts from commits that try to reach outside the private database.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contents_dump.h"
#include "history_fixture.h"
#include "vc/schema_entries.h"

namespace {

using Rows = std::vector<std::string>;

class Patch : public HistoryFile {
 protected:
  void SetUp() override {
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n); INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 2)");
    head = commitAll("one", 1);
  }
  Rows statements(const std::string& arguments) const {
    return db->rows("SELECT statement FROM vask_patch(" + arguments + ") ORDER BY statement_order");
  }
  std::string head;
};

TEST_F(Patch, RowStatementsNameOnlyTheChangedColumns) {
  db->exec("INSERT INTO t VALUES (5, 'x', NULL); UPDATE t SET v = 'y' WHERE id = 1");
  EXPECT_EQ(db->rows("SELECT statement_order, diff_type, statement FROM vask_patch('HEAD', 'WORKING')"),
            (Rows{"1|data|UPDATE \"t\" SET \"v\"='y' WHERE \"id\"=1;",
                  "2|data|INSERT INTO \"t\"(\"id\",\"v\",\"n\") VALUES (5,'x',NULL);"}));
  EXPECT_EQ(db->rows("SELECT DISTINCT from_commit_hash, to_commit_hash, table_name FROM vask_patch('HEAD', 'WORKING')"),
            Rows{head + "|WORKING|t"});
  db->exec("DELETE FROM t WHERE id = 2");
  EXPECT_EQ(statements("'HEAD..WORKING'")[1], "DELETE FROM \"t\" WHERE \"id\"=2;");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'T'").size(), 3u);
  EXPECT_EQ(statements("'HEAD', 'working'"), statements("'HEAD', 'WORKING'"));
}

TEST_F(Patch, AddedAndRenamedColumnsBecomeOneAlterStatement) {
  db->exec("CREATE INDEX t_v ON t(v); ALTER TABLE t ADD COLUMN c INTEGER; UPDATE t SET c = 7 WHERE id = 1");
  EXPECT_EQ(statements("'HEAD', 'WORKING'"),
            (Rows{"ALTER TABLE \"t\" ADD COLUMN c INTEGER;", "CREATE INDEX t_v ON t(v);",
                  "UPDATE \"t\" SET \"c\"=7 WHERE \"id\"=1;"}));
  commitAll("two", 2);
  db->exec("ALTER TABLE t RENAME COLUMN n TO \"b b\"");
  EXPECT_EQ(statements("'HEAD', 'WORKING'"), Rows{"ALTER TABLE \"t\" RENAME COLUMN \"n\" TO \"b b\";"});
}

TEST_F(Patch, ATypeChangeRebuildsWithACopyAndAKeyChangeWithout) {
  db->exec("CREATE INDEX t_v ON t(v); CREATE TABLE __vaskmere_patch_2(x)");
  commitAll("index", 2);
  db->exec(
      "DROP INDEX t_v; ALTER TABLE t RENAME TO old; CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, n);"
      "INSERT INTO t SELECT * FROM old; DROP TABLE old; CREATE INDEX t_v ON t(v)");
  const std::string created = "CREATE TABLE \"__vaskmere_patch_3\"(id INTEGER PRIMARY KEY, v INTEGER, n);";
  EXPECT_EQ(
      statements("'HEAD', 'WORKING', 't'"),
      (Rows{created, "INSERT INTO \"__vaskmere_patch_3\"(\"id\",\"v\",\"n\") SELECT \"id\",\"v\",\"n\" FROM \"t\";",
            "DROP TABLE \"t\";", "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, n);",
            "INSERT INTO \"t\"(\"id\",\"v\",\"n\") SELECT \"id\",\"v\",\"n\" FROM \"__vaskmere_patch_3\";",
            "DROP TABLE \"__vaskmere_patch_3\";", "CREATE INDEX t_v ON t(v);"}));
  db->exec("DROP TABLE t; CREATE TABLE t(id, v, n, PRIMARY KEY(id, v)); INSERT INTO t VALUES (1, 'a', 1)");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 't'"),
            (Rows{"DROP TABLE \"t\";", "CREATE TABLE t(id, v, n, PRIMARY KEY(id, v));",
                  "INSERT INTO \"t\"(\"id\",\"v\",\"n\") VALUES (1,'a',1);"}));
}

// Rows keep their records through a rename and an added column, so only the copy carries the
// renamed column's values over.
TEST_F(Patch, ARebuildCopiesAColumnRenamedBesideAnAddedOne) {
  db->exec("ALTER TABLE t RENAME COLUMN n TO m; ALTER TABLE t ADD COLUMN extra TEXT");
  EXPECT_EQ(statements("'HEAD', 'WORKING'"),
            (Rows{"CREATE TABLE \"__vaskmere_patch_1\"(id INTEGER PRIMARY KEY, v TEXT, m, extra TEXT);",
                  "INSERT INTO \"__vaskmere_patch_1\"(\"id\",\"v\",\"m\") SELECT \"id\",\"v\",\"n\" FROM \"t\";",
                  "DROP TABLE \"t\";", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, m, extra TEXT);",
                  "INSERT INTO \"t\"(\"id\",\"v\",\"m\") SELECT \"id\",\"v\",\"m\" FROM \"__vaskmere_patch_1\";",
                  "DROP TABLE \"__vaskmere_patch_1\";"}));
}

TEST_F(Patch, ObjectsAroundTheTables) {
  db->exec(
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; CREATE VIEW w AS SELECT 1;"
      "CREATE VIEW kept AS SELECT 2");
  commitAll("objects", 2);
  db->exec(
      "UPDATE t SET n = 3 WHERE id = 2; DROP VIEW w; CREATE VIEW w AS SELECT 3;"
      "CREATE TABLE u(k TEXT PRIMARY KEY); INSERT INTO u VALUES ('q')");
  EXPECT_EQ(statements("'HEAD', 'WORKING'"),
            (Rows{"DROP VIEW \"w\";", "DROP trigger \"tr\";", "UPDATE \"t\" SET \"n\"=3 WHERE \"id\"=2;",
                  "CREATE TABLE u(k TEXT PRIMARY KEY);", "INSERT INTO \"u\"(\"k\") VALUES ('q');",
                  "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;", "CREATE VIEW w AS SELECT 3;"}));
  EXPECT_EQ(db->rows("SELECT diff_type, count(*) FROM vask_patch('HEAD', 'WORKING') WHERE diff_type = 'schema'"),
            Rows{"schema|5"});
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_patch('HEAD', 'WORKING') WHERE diff_type = 'SCHEMA' COLLATE NOCASE"),
            "5");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'kept'"), Rows{});
  EXPECT_EQ(statements("'WORKING', 'HEAD', 'u'"), Rows{"DROP TABLE \"u\";"});
}

TEST_F(Patch, RowidTablesAndKeysWrittenInColumnOrder) {
  db->exec(
      "CREATE TABLE r(a); CREATE TABLE s(rowid, b); CREATE TABLE z(rowid, _rowid_, oid);"
      "CREATE TABLE k(a, b, c, PRIMARY KEY(b, a))");
  commitAll("shapes", 2);
  db->exec(
      "INSERT INTO r(rowid, a) VALUES (7, 1); INSERT INTO s(_rowid_, rowid, b) VALUES (3, 'r', 2);"
      "INSERT INTO k VALUES (1, 2, 3), (0, 4, 5)");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'r'"), Rows{"INSERT INTO \"r\"(\"rowid\",\"a\") VALUES (7,1);"});
  EXPECT_EQ(statements("'HEAD', 'WORKING', 's'"),
            Rows{"INSERT INTO \"s\"(\"_rowid_\",\"rowid\",\"b\") VALUES (3,'r',2);"});
  commitAll("rows", 3);
  db->exec("DELETE FROM r; DELETE FROM k");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'r'"), Rows{"DELETE FROM \"r\" WHERE \"rowid\"=7;"});
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'k'"),
            (Rows{"DELETE FROM \"k\" WHERE \"a\"=1 AND \"b\"=2;", "DELETE FROM \"k\" WHERE \"a\"=0 AND \"b\"=4;"}));
  db->exec("INSERT INTO z(rowid, _rowid_, oid) VALUES (1, 2, 3)");
  EXPECT_EQ(db->error("SELECT * FROM vask_patch('HEAD', 'WORKING')"),
            "vask_patch: table 'z' shadows every rowid alias");
}

// "INTEGER PRIMARY KEY DESC" aliases no rowid: the rows are addressed by that column's values.
TEST_F(Patch, ATableKeyedByADescendingIntegerIsAddressedByItsKey) {
  db->exec("CREATE TABLE k(b, a INTEGER PRIMARY KEY DESC); INSERT INTO k(a, b) VALUES (1, 'x'), (2, 'y')");
  commitAll("keyed", 2);
  db->exec("UPDATE k SET b = 'z' WHERE a = 1");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'k'"), Rows{"UPDATE \"k\" SET \"b\"='z' WHERE \"a\"=1;"});
  commitAll("updated", 3);
  db->exec("DELETE FROM k WHERE a = 2");
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'k'"), Rows{"DELETE FROM \"k\" WHERE \"a\"=2;"});
}

// Keys that compare equal but hold other values stay the same row in the tree; the UPDATE still
// carries the new value over.
TEST_F(Patch, AKeyValueEqualToTheOldOneIsAssigned) {
  db->exec(
      "CREATE TABLE k(a, b, c, PRIMARY KEY(b, a)); INSERT INTO k VALUES (1, 1, 'x');"
      "CREATE TABLE n(k TEXT COLLATE NOCASE PRIMARY KEY, v); INSERT INTO n VALUES ('a', 1)");
  commitAll("keys", 2);
  db->exec("UPDATE k SET b = 1.0; UPDATE n SET k = 'A'");
  EXPECT_EQ(statements("'HEAD', 'WORKING'"), (Rows{"UPDATE \"k\" SET \"b\"=1.0 WHERE \"a\"=1 AND \"b\"=1;",
                                                   "UPDATE \"n\" SET \"k\"='A' WHERE \"k\"='a';"}));
}

TEST_F(Patch, Literals) {
  db->exec("CREATE TABLE v(id INTEGER PRIMARY KEY, x)");
  commitAll("values", 2);
  db->exec(
      "INSERT INTO v VALUES (1, 9223372036854775807), (2, -9223372036854775808), (3, 1.0), (4, 0.1), (5, -0.0),"
      "(6, 9e999), (7, -9e999), (8, 'it''s'), (9, CAST(X'610062' AS TEXT)), (10, X'00FF'), (11, NULL), (12, '')");
  EXPECT_EQ(db->rows("SELECT substr(statement, instr(statement, 'VALUES (') + 7) FROM vask_patch('HEAD', 'WORKING') "
                     "ORDER BY statement_order"),
            (Rows{"(1,9223372036854775807);", "(2,-9223372036854775808);", "(3,1.0);", "(4,0.1);", "(5,-0.0);",
                  "(6,9.0e999);", "(7,-9.0e999);", "(8,'it''s');", "(9,CAST(X'610062' AS TEXT));", "(10,X'00FF');",
                  "(11,NULL);", "(12,'');"}));
  commitAll("more", 3);
  db->exec("UPDATE v SET x = 1 WHERE id = 3");
  EXPECT_EQ(statements("'HEAD', 'WORKING'"), Rows{"UPDATE \"v\" SET \"x\"=1 WHERE \"id\"=3;"});
}

TEST_F(Patch, RangesAndLabels) {
  db->exec("INSERT INTO t VALUES (3, 'c', 3)");
  const std::string second = commitAll("two", 2);
  EXPECT_EQ(db->rows("SELECT from_commit_hash, to_commit_hash, statement FROM vask_patch('HEAD~1...HEAD')"),
            Rows{head + "|" + second + "|INSERT INTO \"t\"(\"id\",\"v\",\"n\") VALUES (3,'c',3);"});
  EXPECT_EQ(statements("'HEAD', 'HEAD'"), Rows{});
  EXPECT_EQ(statements("'HEAD', 'STAGED'"), Rows{});
  db->exec("INSERT INTO t VALUES (4, 'd', 4)");
  db->value("SELECT vask_add('t')");
  EXPECT_EQ(db->rows("SELECT to_commit_hash, statement FROM vask_patch('HEAD', 'STAGED')"),
            Rows{"STAGED|INSERT INTO \"t\"(\"id\",\"v\",\"n\") VALUES (4,'d',4);"});
}

TEST_F(Patch, Messages) {
  const std::pair<std::string, std::string> cases[] = {
      {"vask_patch()", "vask_patch: invalid arguments"},
      {"vask_patch(NULL, 'HEAD')", "vask_patch: invalid arguments"},
      {"vask_patch('HEAD', NULL)", "vask_patch: invalid arguments"},
      {"vask_patch('a..b', 't', 'x')", "vask_patch: invalid arguments near 'a..b'"},
      {"vask_patch('..b')", "vask_patch: invalid arguments near '..b'"},
      {"vask_patch('a..')", "vask_patch: invalid arguments near 'a..'"},
      {"vask_patch('a..b..c')", "vask_patch: invalid arguments near 'a..b..c'"},
      {"vask_patch('HEAD')", "vask_patch: invalid arguments near 'HEAD'"},
      {"vask_patch('x', 'HEAD')", "vask_patch: ref 'x' could not be resolved"},
      {"vask_patch('HEAD..x')", "vask_patch: ref 'x' could not be resolved"},
      {"vask_patch('WORKING...HEAD')", "vask_patch: three-dot range requires commit refs, not 'WORKING'"},
      {"vask_patch('HEAD...staged')", "vask_patch: three-dot range requires commit refs, not 'staged'"},
      {"vask_patch('HEAD', 'WORKING', 'nosuch')", "vask_patch: table 'nosuch' does not exist"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(db->error("SELECT * FROM " + call), message) << call;
  db->exec("CREATE VIEW w AS SELECT 1");
  commitAll("view", 2);
  EXPECT_EQ(statements("'HEAD', 'WORKING', 'w'"), Rows{});
}

// A patch run on an ordinary copy of the first revision gives it the second revision's schema
// texts and rows exactly when a table is rebuilt: its name and its index's as written, a view over
// it kept, and a default that rows stored before their column was added read.
class PatchedCopy : public HistoryFile {
 protected:
  ~PatchedCopy() override { referenceClose(reference); }
  void both(const std::string& sql) {
    db->exec(sql);
    ASSERT_EQ(referenceExec(reference, sql), "") << sql;
  }
  void* reference = referenceOpen(folder.file("copy.db"));
};

TEST_F(PatchedCopy, ARebuiltTableKeepsItsTextsAndDefaultsAndTheViewsOverIt) {
  const struct {
    const char* name;
    const char* create;
    const char* rebuilt;
  } cases[] = {
      {"bare", "CREATE TABLE base(id INTEGER PRIMARY KEY, b TEXT)",
       "CREATE TABLE base(id INTEGER PRIMARY KEY, b INTEGER, d TEXT DEFAULT 'dflt')"},
      {"quoted", "CREATE TABLE \"ba se\"(id INTEGER PRIMARY KEY, b TEXT)",
       "CREATE TABLE \"ba se\"(id INTEGER PRIMARY KEY, b INTEGER, d TEXT DEFAULT 'dflt')"},
      {"keyed", "CREATE TABLE base(id TEXT PRIMARY KEY, b TEXT)",
       "CREATE TABLE base(id TEXT, b INTEGER, d TEXT DEFAULT 'dflt', PRIMARY KEY(id, b))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db = std::make_unique<SqlDb>(folder.file(std::string(c.name) + ".db"));
    referenceClose(reference);
    reference = referenceOpen(folder.file(std::string(c.name) + "-copy.db"));
    const std::string table = std::string(c.name) == "quoted" ? "\"ba se\"" : "base";
    both(c.create);
    both("INSERT INTO " + table + " VALUES ('1', 'one'), ('2', 'two')");
    both("ALTER TABLE " + table + " ADD COLUMN d TEXT DEFAULT 'dflt'");
    both("CREATE INDEX base_b ON " + table + "(b); CREATE VIEW seen AS SELECT id, d FROM " + table);
    const std::string first = commitAll("first", 1);
    db->exec("DROP INDEX base_b; ALTER TABLE " + table + " RENAME TO old");
    db->exec(std::string(c.rebuilt) + "; INSERT INTO " + table + " SELECT * FROM old; DROP TABLE old");
    db->exec("CREATE INDEX base_b ON " + table + "(b); INSERT INTO " + table + "(id, b) VALUES ('3', 'three')");
    // The rename pointed the view at the old table; it is defined again as it was.
    db->exec("DROP VIEW seen; CREATE VIEW seen AS SELECT id, d FROM " + table);
    const std::string second = commitAll("second", 2);
    for (const std::string& statement :
         db->rows("SELECT statement FROM vask_patch('" + first + "', '" + second + "') ORDER BY statement_order")) {
      ASSERT_EQ(referenceExec(reference, statement), "") << statement;
    }
    EXPECT_EQ(dumpContents(DumpLibrary::kReference, reference), dumpContents(DumpLibrary::kEngine, db->get()));
    EXPECT_EQ(referenceExec(reference, "SELECT * FROM seen"), "");
  }
}

TEST(PatchOnStockFiles, AnOrdinaryFileHasNoRows) {
  TempFolder folder;
  SqlDb db(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(db.rows("SELECT * FROM vask_patch('HEAD', 'WORKING')"), Rows{});
}

// A commit can arrive from a remote: its CREATE texts run in a private database as exactly one
// statement, and a text that tries more reads as unparsable.
TEST_F(Patch, ACraftedCreateTextRunsNothingBeyondItsTable) {
  const std::string path = folder.file("x");
  const std::string crafted = "CREATE TABLE t(a, b INT); ATTACH '" + path + "' AS y";
  const std::string sane = db->value("SELECT sql FROM sqlite_master WHERE name = 't'");
  char* quoted = sqlite3_mprintf("%q", crafted.c_str());
  db->exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '" + std::string(quoted) +
           "' WHERE name = 't'");
  sqlite3_free(quoted);
  db->exec("SELECT vask_commit('-Am', 'crafted', '--allow-empty')");
  db->exec("UPDATE sqlite_master SET sql = '" + sane + "' WHERE name = 't'; PRAGMA writable_schema = OFF");
  reopen();
  int code = SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db->get(), "SELECT * FROM vask_patch('HEAD~1', 'HEAD')", -1, &statement, nullptr) ==
      SQLITE_OK) {
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    code = sqlite3_finalize(statement);
  }
  EXPECT_EQ(code, SQLITE_CORRUPT);
  EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);
}

}  // namespace
