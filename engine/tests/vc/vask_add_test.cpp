// vask_add: what it stages (all, named, renamed, dropped, virtual tables with their shadow tables),
// how ignore rules and -f decide, its refusals with their exact texts, and what it does to the
// caller's transaction.
#include "vc/vask_add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "btree/catalog_blob.h"
#include "objects/hash_text.h"
#include "vc/catalog_lists.h"
#include "vc/schema_entries.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// "type name" of every schema row of the staged catalog, sorted.
std::vector<std::string> stagedObjects(sqlite3* db) {
  // Where nothing has been staged, "STAGED" resolves to the head's catalog, so on a new database
  // this list is empty rather than an error.
  const ProllyHash staged = catalogOf(db, "STAGED");
  SchemaRows rows;
  // EXPECT, not ASSERT: a fatal gtest assertion contains a bare return and does not compile in a
  // function that returns a value.
  EXPECT_EQ(loadSchemaFromCatalog(db, &staged, &rows.entries, &rows.count), SQLITE_OK);
  std::vector<std::string> out;
  // Joining type and name lets one sort group the result: each "index ..." comes before each
  // "table ...", and those before each "view ...". Expected lists in the tests must be written in
  // that order.
  for (int32_t i = 0; i < rows.count; i++) out.push_back(std::string(rows.entries[i].type) + " " + rows.entries[i].name);
  std::sort(out.begin(), out.end());
  return out;
}

// The number of entries of the staged catalog without a schema row: index roots left behind.
int orphanEntries(sqlite3* db) {
  // Reads the same catalog in two ways, as its raw list of numbered roots and as decoded schema
  // rows, then counts the roots that no row points at. A staging step that copies an index root
  // but not its schema row, or removes the row but not the root, shows up here while stagedObjects
  // still looks right.
  const ProllyHash staged = catalogOf(db, "STAGED");
  CatalogList list;
  SchemaRows rows;
  EXPECT_EQ(vaskmereLoadCatalog(db, &staged, &list.entries, &list.count, nullptr), SQLITE_OK);
  EXPECT_EQ(loadSchemaFromCatalog(db, &staged, &rows.entries, &rows.count), SQLITE_OK);
  int orphans = 0;
  for (int32_t i = 0; i < list.count; i++) {
    // SQLite's schema table has root page 1 and no row describing itself, so entries numbered
    // below 2 could not be matched and would be counted as orphans.
    if (list.entries[i].tableNumber < 2) continue;
    bool explained = false;
    for (int32_t k = 0; k < rows.count && !explained; k++) {
      // Rows without storage of their own, such as views, triggers and virtual tables, have root
      // page 0 in SQLite. They match nothing here, because entries below 2 were skipped above.
      explained = static_cast<uint32_t>(rows.entries[k].rootpage) == list.entries[i].tableNumber;
    }
    orphans += explained ? 0 : 1;
  }
  return orphans;
}

// Gives a table's root hash as hex, or "missing" for any result but SQLITE_OK. A present table
// thus differs from an absent one, but a table absent from both catalogs compares equal; when
// presence matters, check stagedObjects as well.
std::string rootIn(sqlite3* db, const ProllyHash& catalog, const char* table) {
  ProllyHash root{};
  const int rc = vaskmereLoadTableRootByName(db, &catalog, table, &root, nullptr, nullptr);
  return rc == SQLITE_OK ? hexOf(root) : "missing";
}

using Objects = std::vector<std::string>;

// One new database per test, with two levels of comparison. staged() against working() compares
// whole catalogs by hash, so equality covers each table, index and schema row at once;
// stagedRoot() against workingRoot() compares the content of one table and is what shows that a
// neighbour was left alone.
class VaskAddTest : public ::testing::Test {
 protected:
  std::string staged() { return hexOf(catalogOf(db.get(), "STAGED")); }
  std::string working() { return hexOf(db.workingCatalog()); }
  std::string stagedRoot(const char* table) { return rootIn(db.get(), catalogOf(db.get(), "STAGED"), table); }
  std::string workingRoot(const char* table) { return rootIn(db.get(), db.workingCatalog(), table); }

  // Must stay declared before db: members are constructed in this order and destroyed in reverse,
  // so the folder exists when the database opens and the connection closes before the folder
  // object goes away.
  TempFolder folder;
  SqlDb db{folder.file("add.db")};
};

// Pins the message of each refusal. Table t exists so that the call naming 't' and 'nosuch' fails
// because of its second name alone, which together with the last check shows that a valid name
// beside an unknown one is not staged.
TEST_F(VaskAddTest, RefusalsHaveTheirTexts) {
  db.exec("CREATE TABLE t(a)");
  // A NULL argument counts as no argument, and the force flag does not stand in for a table name.
  // Short flags are not split, so '-Af' is one unknown option, not -A with -f. Names are compared
  // with case: 'T' does not find t, although SQL itself would.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT vask_add()", "vask_add requires table name or '-A'"},
      {"SELECT vask_add(NULL)", "vask_add requires table name or '-A'"},
      {"SELECT vask_add('-f')", "vask_add requires table name or '-A'"},
      {"SELECT vask_add('--force')", "vask_add requires table name or '-A'"},
      {"SELECT vask_add('--bogus')", "unknown option `--bogus`"},
      {"SELECT vask_add('-Af')", "unknown option `-Af`"},
      {"SELECT vask_add('--all=yes')", "unknown option `--all=yes`"},
      {"SELECT vask_add('nosuch')", "table not found: nosuch"},
      {"SELECT vask_add('t', 'nosuch')", "table not found: nosuch"},
      {"SELECT vask_add('T')", "table not found: T"},
  };
  for (const auto& [sql, message] : cases) EXPECT_EQ(db.error(sql), message) << sql;
  // Only top-level SQL may call it.
  db.exec("CREATE TABLE log(a); CREATE TRIGGER stage AFTER INSERT ON log BEGIN SELECT vask_add('-A'); END;");
  // This is SQLite's own text for a direct-only function used in a trigger. It is raised when the
  // INSERT compiles the trigger's body, which is why the CREATE TRIGGER before it goes through.
  EXPECT_EQ(db.error("INSERT INTO log VALUES(1)"), "unsafe use of vask_add()");
  // Nothing was staged by the failed calls.
  EXPECT_EQ(stagedObjects(db.get()), Objects{});
}

// The three spellings of "everything" give the same catalog. Once one of them is present, in any
// position, the names beside it are not looked up, so 'nosuch' raises no error here.
TEST_F(VaskAddTest, AllDotAndNamesTogether) {
  db.exec("CREATE TABLE t(a PRIMARY KEY, b); CREATE INDEX t_b ON t(b); INSERT INTO t VALUES(1, 2); CREATE TABLE u(a);");
  for (const char* sql : {"SELECT vask_add('.')", "SELECT vask_add('-A')", "SELECT vask_add('--all')",
                          "SELECT vask_add('-A', 'nosuch')", "SELECT vask_add('nosuch', '.')"}) {
    // A new row in each round makes the working catalog differ from the staged one again. Without
    // it the calls after the first would pass even if they did nothing.
    db.exec("INSERT INTO u VALUES(1)");
    EXPECT_EQ(db.value(sql), "0") << sql;
    EXPECT_EQ(staged(), working()) << sql;
  }
  // The PRIMARY KEY of t does not appear as an index of its own in this list; the explicit t_b is
  // the one index expected.
  EXPECT_EQ(stagedObjects(db.get()),
            (Objects{"index t_b", "table t", "table u"}));
}

// Naming one table must bring its indexes and leave the other table, with its index, out entirely.
// The later steps check that staging takes a copy of the state at the time of the call.
TEST_F(VaskAddTest, NamedTablesAloneWithTheirIndexes) {
  db.exec(
      "CREATE TABLE t(a PRIMARY KEY, b); CREATE INDEX t_b ON t(b); INSERT INTO t VALUES(1, 2);"
      "CREATE TABLE u(a); CREATE INDEX u_a ON u(a); INSERT INTO u VALUES(5);"
      "CREATE VIEW v AS SELECT a FROM t;");
  EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
  // The view comes along though it was not named, while u and u_a stay out.
  EXPECT_EQ(stagedObjects(db.get()), (Objects{"index t_b", "table t", "view v"}));
  EXPECT_EQ(stagedRoot("t"), workingRoot("t"));
  EXPECT_EQ(stagedRoot("u"), "missing");
  // A root of u_a carried over without its schema row would not show in the list above, but would
  // be counted here.
  EXPECT_EQ(orphanEntries(db.get()), 0);

  // A later change is staged only when asked for.
  db.exec("INSERT INTO t VALUES(3, 4)");
  // The staged root still describes t with one row, while the working root already has two.
  EXPECT_NE(stagedRoot("t"), workingRoot("t"));
  // A NULL between names is skipped, not treated as an unknown table. With both tables named, the
  // whole catalogs meet again.
  EXPECT_EQ(db.value("SELECT vask_add('u', NULL, 't')"), "0");
  EXPECT_EQ(stagedRoot("t"), workingRoot("t"));
  EXPECT_EQ(staged(), working());
}

// A stored catalog numbers its objects afresh, so a staged catalog holding fewer tables numbers them
// otherwise than the working one; staging more tables by name must still reach the same catalog.
TEST_F(VaskAddTest, NamedTableFoundWhateverTheNumberingOfTheStoredCatalog) {
  // Created in the other order than their names sort, with a table dropped in between.
  db.exec(
      "CREATE TABLE zz(a); CREATE TABLE gap(a); CREATE INDEX zz_a ON zz(a); CREATE TABLE aa(b);"
      "DROP TABLE gap; INSERT INTO zz VALUES(1); INSERT INTO aa VALUES(2);");
  // Stages the table that was created last but sorts first, so the staged catalog holds aa alone
  // while the working one also numbers zz and its index. The next call must therefore pair up
  // tables by something other than their number.
  EXPECT_EQ(db.value("SELECT vask_add('aa')"), "0");
  EXPECT_EQ(stagedObjects(db.get()), Objects{"table aa"});
  EXPECT_EQ(stagedRoot("aa"), workingRoot("aa"));
  EXPECT_EQ(db.value("SELECT vask_add('zz')"), "0");
  EXPECT_EQ(stagedObjects(db.get()), (Objects{"index zz_a", "table aa", "table zz"}));
  // Equal hashes mean that the numbering came out the same too, not merely the same set of
  // objects.
  EXPECT_EQ(staged(), working());
}

// A catalog assembled table by table must be identical to the one written in a single go, or
// status and commit comparisons by hash would see changes where there are none.
TEST_F(VaskAddTest, StagingInAnyOrderGivesTheSameCatalog) {
  db.exec("CREATE TABLE t(a); CREATE TABLE u(a, b); CREATE INDEX u_b ON u(b); INSERT INTO u VALUES(1, 2);");
  EXPECT_EQ(db.value("SELECT vask_add('u')"), "0");
  EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
  EXPECT_EQ(staged(), working());
  EXPECT_EQ(orphanEntries(db.get()), 0);

  // A new table sorting before every other one, with its own index.
  db.exec("CREATE TABLE a(x, y); CREATE INDEX a_y ON a(y); INSERT INTO a VALUES(1, 2); INSERT INTO u VALUES(3, 4);");
  // The name a sorts before t and u, so its entry and its index go in ahead of what is already
  // staged. The checks below make sure that this insertion does not disturb the index belonging to
  // u.
  EXPECT_EQ(db.value("SELECT vask_add('a')"), "0");
  EXPECT_EQ(stagedObjects(db.get()), (Objects{"index a_y", "index u_b", "table a", "table t", "table u"}));
  EXPECT_EQ(stagedRoot("a"), workingRoot("a"));
  // The second row of u was inserted in the same batch as table a, but u was not named, so its
  // staged state is still the one with a single row.
  EXPECT_NE(stagedRoot("u"), workingRoot("u"));
  EXPECT_EQ(orphanEntries(db.get()), 0);
  EXPECT_EQ(db.value("SELECT vask_add('u')"), "0");
  EXPECT_EQ(staged(), working());
}

// Staging by name starts from the head's catalog when nothing is staged yet, so tables that were
// not named keep their committed state instead of vanishing.
TEST_F(VaskAddTest, StagesOnTopOfTheHeadCommit) {
  db.exec("CREATE TABLE t(a); CREATE TABLE u(a, b); CREATE INDEX u_b ON u(b); INSERT INTO u VALUES(1, 2);");
  const ProllyHash seed = catalogOf(db.get(), "HEAD");
  ProllyHash parent{};
  // The log of a new database holds just the seed commit, so this value is the parent for the
  // commit below. ASSERT stops the test here, since a parent that failed to parse would make the
  // later checks meaningless.
  ASSERT_TRUE(vaskmereHashFromHex(db.value("SELECT commit_hash FROM vask_log").c_str(), &parent));
  // Commits the working catalog through the fixture, so that the test of vask_add does not depend
  // on the SQL commit function.
  db.commit({parent}, "both tables", 1700000100, db.workingCatalog());
  EXPECT_NE(hexOf(catalogOf(db.get(), "HEAD")), hexOf(seed));
  EXPECT_EQ(staged(), working());  // nothing staged: the head's catalog stands in

  db.exec("CREATE TABLE a(x); INSERT INTO a VALUES(1); INSERT INTO u VALUES(3, 4); DROP TABLE t;");
  EXPECT_EQ(db.value("SELECT vask_add('a')"), "0");
  // Three changes are pending: a is new, u has one more row and t is dropped. Staging a alone must
  // leave t listed and u as committed.
  EXPECT_EQ(stagedObjects(db.get()), (Objects{"index u_b", "table a", "table t", "table u"}));
  EXPECT_EQ(stagedRoot("a"), workingRoot("a"));
  EXPECT_NE(stagedRoot("u"), workingRoot("u"));
  EXPECT_EQ(orphanEntries(db.get()), 0);
  // t no longer exists in the working catalog; the name is accepted because the staged side still
  // has it, and what gets staged is its removal.
  EXPECT_EQ(db.value("SELECT vask_add('t', 'u')"), "0");
  EXPECT_EQ(staged(), working());
}

// Relies on tree hashes depending on content alone and not on the path of edits that led there. A
// change that is staged and then undone must give the head's hash back, or the table would stay
// marked as changed.
TEST_F(VaskAddTest, AChangeAndItsUndoStageTheHeadAgain) {
  db.exec("CREATE TABLE t(a PRIMARY KEY, b); CREATE INDEX t_b ON t(b); INSERT INTO t VALUES(1, 2);");
  ProllyHash parent{};
  ASSERT_TRUE(vaskmereHashFromHex(db.value("SELECT commit_hash FROM vask_log").c_str(), &parent));
  db.commit({parent}, "t", 1700000100, db.workingCatalog());
  const std::string head = hexOf(catalogOf(db.get(), "HEAD"));
  // Leaves the rows (1, 5) and (3, 4), so both the table and its index t_b differ from the
  // committed (1, 2).
  db.exec("INSERT INTO t VALUES(3, 4); UPDATE t SET b = 5 WHERE a = 1;");
  EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
  EXPECT_NE(staged(), head);
  // Back to the single row (1, 2), through a delete and an update that rewrite the table and the
  // index once more.
  db.exec("DELETE FROM t WHERE a = 3; UPDATE t SET b = 2 WHERE a = 1;");
  EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
  EXPECT_EQ(staged(), head);
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  EXPECT_EQ(staged(), head);
}

// Naming the new name alone must also take the old one out of the staged catalog; otherwise t and
// u would both be staged, holding the same rows.
TEST_F(VaskAddTest, RenameIsStagedAsOne) {
  db.exec("CREATE TABLE t(a, b); CREATE INDEX t_a ON t(a); INSERT INTO t VALUES(1, 2), (3, 4);");
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  db.exec("ALTER TABLE t RENAME TO u");
  EXPECT_EQ(db.value("SELECT vask_add('u')"), "0");
  // The index keeps its name t_a through the rename but now belongs to u.
  EXPECT_EQ(stagedObjects(db.get()), (Objects{"index t_a", "table u"}));
  EXPECT_EQ(stagedRoot("t"), "missing");
  EXPECT_EQ(stagedRoot("u"), workingRoot("u"));
  EXPECT_EQ(orphanEntries(db.get()), 0);
  EXPECT_EQ(staged(), working());
}

TEST_F(VaskAddTest, DroppedTableLeavesWithItsIndexes) {
  db.exec(
      "CREATE TABLE t(a PRIMARY KEY, b); CREATE INDEX t_b ON t(b); INSERT INTO t VALUES(1, 2);"
      "CREATE TABLE keep(a);");
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  db.exec("DROP TABLE t");
  // The name is resolved through the staged catalog, since the working one has lost it. Its index
  // t_b has to leave in the same step, which the orphan count confirms.
  EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
  EXPECT_EQ(stagedObjects(db.get()), Objects{"table keep"});
  EXPECT_EQ(orphanEntries(db.get()), 0);
  EXPECT_EQ(staged(), working());
  // Once gone from both, the name is unknown.
  EXPECT_EQ(db.error("SELECT vask_add('t')"), "table not found: t");
}

// An fts5 table keeps its data in ordinary shadow tables named after it, so staging the virtual
// table's row alone would give a table that cannot be read. The unrelated table shows that only
// this family moves.
TEST_F(VaskAddTest, VirtualTableMovesWithItsShadowTables) {
  db.exec("CREATE VIRTUAL TABLE f USING fts5(x); INSERT INTO f VALUES('hello world'); CREATE TABLE other(a);");
  EXPECT_EQ(db.value("SELECT vask_add('f')"), "0");
  const Objects objects = stagedObjects(db.get());
  // Looks for single members rather than comparing the full list, because the exact set of shadow
  // tables is decided by fts5.
  EXPECT_NE(std::find(objects.begin(), objects.end(), "table f"), objects.end());
  EXPECT_NE(std::find(objects.begin(), objects.end(), "table f_data"), objects.end());
  EXPECT_NE(std::find(objects.begin(), objects.end(), "table f_content"), objects.end());
  EXPECT_EQ(std::find(objects.begin(), objects.end(), "table other"), objects.end());
  EXPECT_EQ(stagedRoot("f_data"), workingRoot("f_data"));

  db.exec("DROP TABLE f");
  // The one name f takes the shadow tables out along with the virtual table, leaving an empty
  // catalog.
  EXPECT_EQ(db.value("SELECT vask_add('f')"), "0");
  EXPECT_EQ(stagedObjects(db.get()), Objects{});
  EXPECT_EQ(orphanEntries(db.get()), 0);
}

// Two rules match docs_keep: the wildcard ignores it and the exact name does not, and the exact
// one wins. docs_old is matched by the wildcard alone.
TEST_F(VaskAddTest, IgnoreRulesAndForce) {
  db.exec(
      "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
      "INSERT INTO vask_ignore VALUES('docs_*', 1), ('docs_keep', 0);"
      "CREATE TABLE docs_old(a); CREATE TABLE docs_keep(a); CREATE TABLE t(a);");
  struct Step {
    const char* sql;
    Objects tables;  // staged tables other than vask_ignore
  };
  // The steps run in order, each on the staged state left by the one before. The last one repeats
  // the first call but expects docs_old to stay, because force has staged it in the meantime: the
  // rules keep new tables out, they do not remove staged ones.
  const std::vector<Step> steps = {
      {"SELECT vask_add('-A')", {"table docs_keep", "table t"}},
      {"SELECT vask_add('docs_old')", {"table docs_keep", "table t"}},  // skipped without a word
      {"SELECT vask_add('-f', 'docs_old')", {"table docs_keep", "table docs_old", "table t"}},
      {"SELECT vask_add('-A')", {"table docs_keep", "table docs_old", "table t"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(db.value(step.sql), "0") << step.sql;
    Objects objects = stagedObjects(db.get());
    // vask_ignore is itself an ordinary table that -A stages, so it is filtered out to keep the
    // expected lists short.
    objects.erase(std::remove_if(objects.begin(), objects.end(),
                                 [](const std::string& o) { return o.find("vask_ignore") != std::string::npos; }),
                  objects.end());
    EXPECT_EQ(objects, step.tables) << step.sql;
  }
  // A staged ignored table keeps its staged state under -A: neither its changes nor its deletion
  // are staged; -f stages both.
  db.exec("INSERT INTO docs_old VALUES(1)");
  // Taken after the INSERT but read from the staged catalog, so it is the root of docs_old while
  // still empty.
  const std::string before = stagedRoot("docs_old");
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  EXPECT_EQ(stagedRoot("docs_old"), before);
  db.exec("DROP TABLE docs_old");
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  EXPECT_EQ(stagedRoot("docs_old"), before);
  EXPECT_EQ(orphanEntries(db.get()), 0);
  EXPECT_EQ(db.value("SELECT vask_add('-A', '-f')"), "0");
  EXPECT_EQ(stagedRoot("docs_old"), "missing");
  EXPECT_EQ(staged(), working());
}

// The pattern 'tmp%' also matches the bare name tmp, as the wildcard may stand for nothing. The
// index tmp_b matches too, but the point is its root: leaving out the table must leave out the
// root as well.
TEST_F(VaskAddTest, IgnoredNewTableWithIndexLeavesNothingBehind) {
  db.exec(
      "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
      "INSERT INTO vask_ignore VALUES('tmp%', 1);"
      "CREATE TABLE tmp(a PRIMARY KEY, b); CREATE INDEX tmp_b ON tmp(b); INSERT INTO tmp VALUES(1, 2);");
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  EXPECT_EQ(stagedObjects(db.get()), (Objects{"table vask_ignore"}));
  EXPECT_EQ(orphanEntries(db.get()), 0);
}

// 'x*' and 'x%' both match xy and neither is more specific, so no rule can win and staging stops
// with both patterns in the message.
TEST_F(VaskAddTest, ContradictingRulesStopStagingUnlessForced) {
  db.exec(
      "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern));"
      "INSERT INTO vask_ignore VALUES('x*', 1), ('x%', 0);"
      "CREATE TABLE xy(a); CREATE TABLE t(a);");
  const std::string conflict =
      "the table xy matches conflicting patterns in vask_ignore:\nignored:     x*\nnot ignored: x%";
  EXPECT_EQ(db.error("SELECT vask_add('-A')"), conflict);
  // t is valid and comes first, yet it must not be staged when the second name fails; the empty
  // object list below confirms that.
  EXPECT_EQ(db.error("SELECT vask_add('t', 'xy')"), conflict);
  sqlite3_stmt* stmt = nullptr;
  // Steps the statement by hand because the result code is wanted here, and db.error compares the
  // text alone.
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT vask_add('xy')", -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ERROR);  // result code 1, not the check's SQLITE_CONSTRAINT
  EXPECT_EQ(sqlite3_extended_errcode(db.get()), SQLITE_ERROR);
  sqlite3_finalize(stmt);
  EXPECT_EQ(stagedObjects(db.get()), Objects{});  // the failed calls staged nothing, not even t
  // Force skips the rules altogether, so the contradiction is not even reported.
  EXPECT_EQ(db.value("SELECT vask_add('-f', 'xy')"), "0");
  EXPECT_EQ(stagedRoot("xy"), workingRoot("xy"));
  EXPECT_EQ(db.value("SELECT vask_add('-A', '--force')"), "0");
  EXPECT_EQ(staged(), working());
}

// A SAVEPOINT outside BEGIN opens a transaction of its own. vask_add commits it, which is why
// autocommit is back at 1 without a RELEASE and the inserted row is already part of what gets
// staged.
TEST_F(VaskAddTest, TopLevelSavepointIsCommittedAndStagedAgain) {
  db.exec("CREATE TABLE t(a)");
  db.exec("SAVEPOINT s; INSERT INTO t VALUES(1);");
  EXPECT_EQ(db.value("SELECT vask_add('-A')"), "0");
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);
  EXPECT_EQ(db.value("SELECT count(*) FROM t"), "1");
  EXPECT_EQ(staged(), working());

  // A failing call commits the savepoint's transaction too.
  db.exec("SAVEPOINT s; INSERT INTO t VALUES(2);");
  EXPECT_EQ(db.error("SELECT vask_add('nosuch')"), "table not found: nosuch");
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);
  EXPECT_EQ(db.value("SELECT count(*) FROM t"), "2");
}

// After an explicit BEGIN the transaction stays open, and the staged catalog is part of it:
// visible to this connection at once, gone after ROLLBACK together with the row.
TEST_F(VaskAddTest, InsideAnExplicitTransactionTheRollbackUndoesTheStaging) {
  db.exec("CREATE TABLE t(a)");
  const std::string before = staged();
  db.exec("BEGIN; INSERT INTO t VALUES(1);");
  EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
  EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);
  EXPECT_NE(staged(), before);
  db.exec("ROLLBACK");
  EXPECT_EQ(staged(), before);
}

// u is left unstaged on purpose: the staged catalog then differs from the working one, so a
// reopened database that rebuilt it from the working state would give another hash.
TEST(VaskAddDatabases, StagingPersistsAcrossOpens) {
  TempFolder folder;
  const std::string path = folder.file("persist.db");
  std::string staged;
  {
    SqlDb db(path);
    db.exec("CREATE TABLE t(a); INSERT INTO t VALUES(1); CREATE TABLE u(a);");
    EXPECT_EQ(db.value("SELECT vask_add('t')"), "0");
    staged = hexOf(catalogOf(db.get(), "STAGED"));
  }
  SqlDb db(path);
  EXPECT_EQ(hexOf(catalogOf(db.get(), "STAGED")), staged);
}

// Covers two kinds of connection without a branch: a stock SQLite file, and a database opened at a
// commit instead of a branch.
TEST(VaskAddDatabases, RefusedWhereThereIsNoBranchToStageOn) {
  TempFolder folder;
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(stock.error("SELECT vask_add('-A')"),
            "vask version-control features are not available on stock SQLite databases");
  // The stock refusal still commits a transaction opened by one SAVEPOINT.
  stock.exec("CREATE TABLE t(a); SAVEPOINT s; INSERT INTO t VALUES(1);");
  // The text was checked above; here it matters that the call fails and that the transaction is
  // closed all the same.
  EXPECT_NE(stock.error("SELECT vask_add('t')"), "");
  EXPECT_EQ(sqlite3_get_autocommit(stock.get()), 1);

  std::string seed;
  {
    SqlDb db(folder.file("notes.db"));
    seed = db.value("SELECT commit_hash FROM vask_log");
  }
  // A commit hash after the "@" opens the database at that commit, detached from any branch. The
  // first connection was closed by then, having served to read the seed's hash.
  SqlDb detached(folder.file("notes.db") + "@" + seed);
  EXPECT_EQ(detached.error("SELECT vask_add('-A')"), "this operation is not supported while in a detached head state");
}

}  // namespace
