// Tables and columns renamed on one side, tables and indexes only theirs has, derived shadow tables,
// and the schema rows the merged catalog keeps, through the whole catalog merge.
#include <string>

#include "catalog_merge_fixture.h"
#include "merge/catalog_merge.h"
#include "merge/row_policy.h"
#include "merge/schema_lookup.h"

namespace {

// Runs merges in which tables or columns change names or exist on one side only, and checks both
// the schema rows and the data that come out. The usual path is base(), sides(), merge() and then
// SQL on the working tables, often with INDEXED BY so that the named index itself must hold the
// merged rows. One test sets the three state hashes by hand, and another calls
// vaskmereMergeCatalogs directly. The RowPolicy tests at the end run no merge: they ask only which
// tables the two sides renamed differently.
class CatalogMergeRenames : public CatalogMerge {};

constexpr const char* kRenamesBase =
    "CREATE TABLE a(id INTEGER PRIMARY KEY, x TEXT, z TEXT); CREATE INDEX a_x ON a(x);"
    "INSERT INTO a VALUES (1, 'x1', 'z1'), (2, 'x2', 'z2'), (3, 'x3', 'z3');";

// Theirs still knows the table as a, so its edit of row 2 and its new row 4 have to find their way
// into b. The ancestor's index a_x keeps its name but must now belong to b.
TEST_F(CatalogMergeRenames, TableRenamedOnOursKeepsTheirsRowEdits) {
  base(kRenamesBase);
  sides("ALTER TABLE a RENAME TO b; CREATE INDEX b_z ON b(z);",
        "UPDATE a SET x = 't2' WHERE id = 2; INSERT INTO a VALUES (4, 'x4', 'z4');");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, 0);
  EXPECT_EQ(run.actions, (Rows{"a: =>b"}));
  EXPECT_EQ(db->rows("SELECT * FROM b ORDER BY id"), (Rows{"1|x1|z1", "2|t2|z2", "3|x3|z3", "4|x4|z4"}));
  EXPECT_EQ(db->rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (Rows{"a_x|b", "b_z|b"}));
  // INDEXED BY makes the query fail if b_z cannot be used, and the condition on z lets it be used.
  // Finding z4 shows that an index only ours created also received theirs' new row.
  EXPECT_EQ(db->rows("SELECT z FROM b INDEXED BY b_z WHERE z > ''"), (Rows{"z1", "z2", "z3", "z4"}));
  EXPECT_EQ(integrity(), "ok");
  commitAndReopen();
  EXPECT_EQ(db->rows("SELECT x FROM b INDEXED BY a_x WHERE x > ''"), (Rows{"t2", "x1", "x3", "x4"}));
  EXPECT_EQ(integrity(), "ok");
}

// Both sides now have b: it merges as a table both added, against no ancestor, so a row only one
// side changed is a conflict and ours' row stands.
TEST_F(CatalogMergeRenames, TableRenamedOnBothSidesToOneNameMergesAsAddedOnBoth) {
  base(kRenamesBase);
  sides("ALTER TABLE a RENAME TO b;", "ALTER TABLE a RENAME TO b; UPDATE b SET x = 't1' WHERE id = 1;");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  // Both sides already call the table b, so no rename is left to replay.
  EXPECT_EQ(run.actions, Rows{});
  EXPECT_EQ(run.conflicts, 1);
  EXPECT_EQ(db->rows("SELECT x FROM b ORDER BY id"), (Rows{"x1", "x2", "x3"}));
  EXPECT_EQ(conflictTables(), (Rows{"b|1"}));
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(CatalogMergeRenames, ColumnsRenamedOnEachSideMergeWithoutNormalising) {
  base(kRenamesBase);
  sides("ALTER TABLE a RENAME COLUMN z TO w; UPDATE a SET w = 'o1' WHERE id = 1;",
        "ALTER TABLE a RENAME COLUMN x TO v; UPDATE a SET v = 't2' WHERE id = 2;");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, 0);
  EXPECT_EQ(db->rows("SELECT name FROM pragma_table_info('a')"), (Rows{"id", "v", "w"}));
  EXPECT_EQ(db->rows("SELECT * FROM a ORDER BY id"), (Rows{"1|x1|o1", "2|t2|z2", "3|x3|z3"}));
  // Theirs' rename of x to v must also reach the stored text of the index, or the schema would
  // name a column the table no longer has.
  EXPECT_EQ(db->value("SELECT sql FROM sqlite_master WHERE name = 'a_x'"), "CREATE INDEX a_x ON a(v)");
  EXPECT_EQ(integrity(), "ok");
  commitAndReopen();
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(CatalogMergeRenames, TablesAndIndexesOnlyTheirsHas) {
  base(kRenamesBase);
  sides("CREATE TABLE o(k INTEGER PRIMARY KEY); INSERT INTO o VALUES (1); INSERT INTO a VALUES (5, 'x5', 'z5');",
        "CREATE TABLE h(k INTEGER PRIMARY KEY, s TEXT UNIQUE); INSERT INTO h VALUES (1, 's');"
        "CREATE INDEX a_z ON a(z);");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  // These are the indexes only theirs brought, the second one from the UNIQUE column of h. They
  // have to be built over the merged rows: a_z must contain z5, which comes from a row that theirs
  // never had.
  EXPECT_EQ(run.reindex, (Rows{"a_z", "sqlite_autoindex_h_1"}));
  EXPECT_EQ(db->rows("SELECT * FROM o"), (Rows{"1"}));
  EXPECT_EQ(db->rows("SELECT * FROM h"), (Rows{"1|s"}));
  EXPECT_EQ(db->rows("SELECT z FROM a INDEXED BY a_z WHERE z > ''"), (Rows{"z1", "z2", "z3", "z5"}));
  EXPECT_EQ(integrity(), "ok");
  commitAndReopen();
  // The duplicate is caught only if the automatic index of h was really filled; an empty one would
  // let it in.
  EXPECT_EQ(db->error("INSERT INTO h VALUES (2, 's')"), "UNIQUE constraint failed: h.s");
  EXPECT_EQ(integrity(), "ok");
}

// An index over a column that is gone cannot exist in the merged table, so it is left out and the
// merge goes on without a refusal.
TEST_F(CatalogMergeRenames, IndexOverAColumnOursDroppedIsNotAdded) {
  base(kRenamesBase);
  sides("ALTER TABLE a DROP COLUMN z;", "CREATE INDEX a_z ON a(z);");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(db->rows("SELECT name FROM sqlite_master WHERE type = 'index'"), (Rows{"a_x"}));
  EXPECT_EQ(integrity(), "ok");
}

// Ours' drops hold because theirs left gone and a untouched, and trigger g disappears together
// with its table. In return, theirs' new text of kept and its added view fresh come through, since
// ours changed neither.
TEST_F(CatalogMergeRenames, ViewsAndTriggersFollowTheSideThatChangedThem) {
  base(std::string(kRenamesBase) +
       "CREATE VIEW gone AS SELECT 1; CREATE VIEW kept AS SELECT 2; CREATE TABLE log(e);"
       "CREATE TRIGGER g AFTER INSERT ON a BEGIN INSERT INTO log VALUES ('a'); END;");
  sides("DROP VIEW gone; DROP TABLE a;",
        "DROP VIEW kept; CREATE VIEW kept AS SELECT 3; CREATE VIEW fresh AS SELECT 4;");
  const CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(db->rows("SELECT type, name FROM sqlite_master WHERE type IN ('view', 'trigger') ORDER BY name"),
            (Rows{"view|fresh", "view|kept"}));
  EXPECT_EQ(db->value("SELECT * FROM kept"), "3");
  EXPECT_EQ(integrity(), "ok");
  commitAndReopen();
  EXPECT_EQ(integrity(), "ok");
}

// FTS5 keeps its index in ordinary shadow tables, and both sides write to them when each adds a
// document. Such clashes are not reported as conflicts: the table is named in the rebuild list
// instead.
TEST_F(CatalogMergeRenames, FullTextShadowConflictsAreRebuiltAndAnRtreeIsRefused) {
  base("CREATE VIRTUAL TABLE doc USING fts5(body); INSERT INTO doc(rowid, body) VALUES (1, 'one');");
  sides("INSERT INTO doc(rowid, body) VALUES (2, 'ours two');", "INSERT INTO doc(rowid, body) VALUES (3, 'theirs');");
  CatalogMergeRun run = merge();
  ASSERT_EQ(run.rc, SQLITE_OK) << run.message;
  EXPECT_EQ(run.conflicts, 0);
  EXPECT_EQ(run.rebuild, (Rows{"doc"}));
  EXPECT_EQ(conflictTables(), Rows{});
  // The merge only names doc as needing this step. The FTS5 command builds the index again from
  // the stored documents, after which the rows of both sides, 2 and 3, are found.
  db->exec("INSERT INTO doc(doc) VALUES ('rebuild')");
  EXPECT_EQ(db->rows("SELECT rowid FROM doc WHERE doc MATCH 'theirs OR two' ORDER BY rowid"), (Rows{"2", "3"}));
  db->exec("ROLLBACK");

  db.reset();
  std::remove(path.c_str());
  db = std::make_unique<SqlDb>(path);
  // An rtree has no separate content from which its tree could be built again, so changes on both
  // sides end in a refusal.
  base("CREATE VIRTUAL TABLE box USING rtree(id, x0, x1); INSERT INTO box VALUES (1, 0, 1);");
  sides("INSERT INTO box VALUES (2, 0, 2);", "INSERT INTO box VALUES (3, 0, 3);");
  run = merge();
  EXPECT_EQ(run.rc, SQLITE_ERROR);
  EXPECT_EQ(run.message,
            "cannot merge: 'box' indexes data that cannot be rebuilt from the merged rows, and both sides changed it. "
            "Merge on one branch, or drop and recreate 'box' after merging");
  db->exec("ROLLBACK");
}

// The first commit records no catalog at all (all zero): sides that added tables since merge against
// it as against a database without tables, whether the merge is a full one or a replay's.
TEST_F(CatalogMergeRenames, AnAllZeroCatalogIsADatabaseWithoutTables) {
  // The working catalog of the new file serves only as the starting point for building each side.
  // The ancestor handed to the merge is the all-zero hash, set by hand.
  const ProllyHash empty = db->workingCatalog();
  const struct {
    const char* oursSql;
    bool fullMerge;
    Rows tables;
  } cases[] = {
      {"", true, {"t"}},
      {"", false, {"t"}},
      {"CREATE TABLE u(x); INSERT INTO u VALUES (7);", true, {"t", "u"}},
      {"CREATE TABLE u(x); INSERT INTO u VALUES (7);", false, {"t", "u"}},
  };
  for (const auto& c : cases) {
    switchTo(empty);
    db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v); INSERT INTO t VALUES (1, 'a');");
    theirs = db->workingCatalog();
    // Ours is built last, because merge() works on the working tables and those must be ours'.
    switchTo(empty);
    db->exec(c.oursSql);
    ancestor = ProllyHash{};
    ours = c.oursSql[0] != '\0' ? db->workingCatalog() : ProllyHash{};
    const CatalogMergeRun run = merge(c.fullMerge);
    ASSERT_EQ(run.rc, SQLITE_OK) << c.oursSql << run.message;
    EXPECT_EQ(run.conflicts, 0);
    EXPECT_EQ(db->rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), c.tables) << c.oursSql;
    EXPECT_EQ(db->rows("SELECT * FROM t INDEXED BY t_v WHERE v > ''"), (Rows{"1|a"})) << c.oursSql;
    EXPECT_EQ(integrity(), "ok");
    db->exec("ROLLBACK");
  }
}

TEST_F(CatalogMergeRenames, EmptyCatalogsAndAnOrdinaryFile) {
  ProllyHash merged{};
  // Starts at a value no count can have, so the 0 expected below must have been written by the
  // merge.
  int32_t conflicts = -1;
  ASSERT_EQ(vaskmereMergeCatalogs(db->get(), ProllyHash{}, ProllyHash{}, ProllyHash{}, &merged, &conflicts, nullptr,
                                  nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(conflicts, 0);
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  // The same three empty catalogs succeed above, so the error here comes from the kind of
  // database, a stock SQLite file, and not from its contents.
  EXPECT_EQ(vaskmereMergeCatalogs(stock.get(), ProllyHash{}, ProllyHash{}, ProllyHash{}, &merged, nullptr, nullptr,
                                  nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr),
            SQLITE_ERROR);
}

}  // namespace

namespace {

// The row policy of the schema table's own row merge, from the three stored catalogs.
class RowPolicy : public CatalogMerge {
 protected:
  // Returns the ancestor's names of tables that the two sides renamed to different names. It reads
  // the stored states, so base() and sides() must have run before.
  Rows dualRenames() {
    // The context and the sides below are given the entries of these catalogs, so the three
    // objects have to live until the policy has been collected.
    const LoadedCatalog anc(db->get(), ancestor), o(db->get(), ours), t(db->get(), theirs);
    MergeSides sides{};
    EXPECT_EQ(mergeSidesInit(&sides, nullptr, 0, nullptr, 0, nullptr, 0, anc.entries, anc.count, o.entries, o.count,
                             t.entries, t.count),
              SQLITE_OK);
    MergePass1Context ctx{};
    ctx.ancestorCatalog = anc.entries;
    ctx.ancestorCount = anc.count;
    ctx.oursCatalog = o.entries;
    ctx.oursCount = o.count;
    ctx.theirsCatalog = t.entries;
    ctx.theirsCount = t.count;
    ctx.sides = &sides;
    MergeRowPolicy policy{};
    EXPECT_EQ(mergePass1CollectDualRename(&ctx, &policy), SQLITE_OK);
    Rows names;
    // The names are copied into strings first, because the next call frees the policy that holds
    // them.
    for (int32_t i = 0; i < policy.dualRenameCount; i++) names.emplace_back(policy.dualRename[i]);
    mergePass1FreeRowPolicy(&policy);
    mergeSidesFree(&sides);
    return names;
  }
};

TEST_F(RowPolicy, TableRenamedOnBothSidesToOtherNames) {
  base("CREATE TABLE a(id INTEGER PRIMARY KEY);");
  sides("ALTER TABLE a RENAME TO b;", "ALTER TABLE a RENAME TO c;");
  EXPECT_EQ(dualRenames(), (Rows{"a"}));
}

// c and C are the same table name to SQLite, so the sides agree and nothing is listed, whereas b
// against c in the test above lists a.
TEST_F(RowPolicy, TableRenamedOnBothSidesToOneName) {
  base("CREATE TABLE a(id INTEGER PRIMARY KEY);");
  sides("ALTER TABLE a RENAME TO c;", "ALTER TABLE a RENAME TO C;");
  EXPECT_EQ(dualRenames(), Rows{});
}

}  // namespace
