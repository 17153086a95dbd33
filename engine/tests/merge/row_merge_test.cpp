// The row merge of one table: every kind of change on either side, cell merges and conflicts, index
// trees that follow the merged rows exactly as SQL would have written them, and the structural fast
// path agreeing with the row merge where both apply.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree/prolly_btree.h"
#include "merge/row_merge.h"
#include "merge_fixture.h"
#include "prolly/tree_merge.h"
#include "record_values.h"

namespace {

// Lists each conflict as its integer key followed by the versions that exist: b for base, o for
// ours, t for theirs. "4bo" is row 4 with no theirs, because that side deleted it.
std::vector<std::string> conflictIds(const TableMerge& m) {
  std::vector<std::string> ids;
  for (int32_t t = 0; t < m.conflictTableCount; t++) {
    for (int32_t r = 0; r < m.conflicts[t].rowCount; r++) {
      const ConflictRow& row = m.conflicts[t].rows[r];
      ids.push_back(std::to_string(row.intKey) + (row.base != nullptr ? "b" : "") + (row.ours != nullptr ? "o" : "") +
                    (row.theirs != nullptr ? "t" : ""));
    }
  }
  return ids;
}

// The merged table and index roots against the same changes written by SQL on the ancestor.
void expectTreesAsSqlWritesThem(SqlDb* db, const TableMerge& m, const ProllyHash& expected) {
  // Trees are looked up by number, which works for tables and index trees alike. Equal root hashes
  // mean equal trees, so this is stricter than comparing query results.
  LoadedCatalog want(db->get(), expected);
  const TableEntry* table = want.numbered(m.merged.tableNumber);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(hexOf(m.merged.root), hexOf(table->root));
  for (const MergeIndexRootUpdate& index : m.indexRoots) {
    const TableEntry* entry = want.numbered(index.tableNumber);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(hexOf(index.root), hexOf(entry->root)) << "index tree " << index.tableNumber;
  }
}

class RowMerge : public MergeFixture {};

TEST_F(RowMerge, EveryKindOfChange) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); CREATE INDEX t_a ON t(a);"
       "INSERT INTO t VALUES (1,'a1','b1'),(2,'a2','b2'),(3,'a3','b3'),(4,'a4','b4'),(5,'a5','b5'),(6,'a6','b6'),"
       "(7,'a7','b7'),(8,'a8','b8'),(9,'a9','b9'),(10,'a10','b10');");
  const std::string oursSql =
      "INSERT INTO t VALUES (101,'o','o');"          // 1: only ours added
      "DELETE FROM t WHERE id = 2;"                  // 2: only ours deleted
      "UPDATE t SET a = 'o3' WHERE id = 3;"          // 3: only ours modified
      "UPDATE t SET a = 'same' WHERE id = 7;"        // 7: both the same
      "UPDATE t SET a = 'o8' WHERE id = 8;"          // 8: cell merge
      "UPDATE t SET a = 'o9' WHERE id = 9;"          // 8: conflict
      "UPDATE t SET b = 'o4' WHERE id = 4;"          // 9: ours modified, theirs deleted
      "DELETE FROM t WHERE id = 10;"                 // 9: ours deleted, theirs modified
      "DELETE FROM t WHERE id = 5;"                  // both deleted
      "INSERT INTO t VALUES (200,'o200','x');";      // 8: both added differently
  const std::string theirsSql =
      "INSERT INTO t VALUES (102,'t','t');"          // 4
      "DELETE FROM t WHERE id = 6;"                  // 5
      "UPDATE t SET a = 't1' WHERE id = 1;"          // 6
      "UPDATE t SET a = 'same' WHERE id = 7;"
      "UPDATE t SET b = 't8' WHERE id = 8;"
      "UPDATE t SET a = 't9' WHERE id = 9;"
      "DELETE FROM t WHERE id = 4;"
      "UPDATE t SET b = 't10' WHERE id = 10;"
      "DELETE FROM t WHERE id = 5;"
      "INSERT INTO t VALUES (200,'t200','x');";
  sides(oursSql, theirsSql);
  TableMerge m;
  mergeTable("t", &m);
  ASSERT_EQ(m.rc, SQLITE_OK);
  // Row 9 has one cell set to 'o9' and 't9', rows 4 and 10 are modified on one side and deleted on
  // the other, and row 200 is added twice without a base. Row 8 is missing here because ours
  // changed a and theirs changed b, which combine into (o8, t8).
  EXPECT_EQ(conflictIds(m), (std::vector<std::string>{"4bo", "9bot", "10bt", "200ot"}));
  EXPECT_EQ(m.conflictTotal, 4);
  ASSERT_EQ(m.indexRoots.size(), 1u);
  db->exec("BEGIN");
  install(m);
  db->exec("COMMIT");
  // Rows in conflict keep ours' version: 4, 9 and 200 show ours' values, and 10 stays deleted as
  // ours left it.
  EXPECT_EQ(db->rows("SELECT * FROM t ORDER BY id"),
            (std::vector<std::string>{"1|t1|b1", "3|o3|b3", "4|a4|o4", "7|same|b7", "8|o8|t8", "9|o9|b9",
                                      "101|o|o", "102|t|t", "200|o200|x"}));
  // The index holds exactly the merged values.
  EXPECT_EQ(db->rows("SELECT a FROM t INDEXED BY t_a ORDER BY a"),
            (std::vector<std::string>{"a4", "o", "o200", "o3", "o8", "o9", "same", "t", "t1"}));
  // The integrity check also compares the table's rows with its index entries, so an index left
  // behind by the merge would show up.
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(RowMerge, RandomDisjointEditsEqualTheSameEditsWrittenBySql) {
  std::string rows = "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT);"
                     "CREATE INDEX t_a ON t(a); CREATE INDEX t_bc ON t(b, c DESC); CREATE INDEX t_lower ON t(lower(c));"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                     "INSERT INTO t SELECT i, 'a' || (i % 97), i % 13, 'C' || (i % 31) FROM n;";
  base(rows);
  // The fixed seed makes each run produce the same edits.
  std::mt19937 random(11);
  auto edits = [&](int parity, int firstNewId) {
    std::string sql;
    for (int i = 0; i < 300; i++) {
      // Parity 0 gives the odd ids 1 to 9999 and parity 1 the even ids 2 to 10000, so the two
      // sides never touch the same existing row. An id drawn twice on one side does no harm, since
      // updating or deleting a row that is already gone changes nothing.
      const int id = 2 * static_cast<int>(random() % 5000) + parity + 1;
      switch (random() % 3) {
        case 0:
          sql += "UPDATE t SET a = 'x" + std::to_string(random() % 50) + "', c = 'Q" + std::to_string(random() % 9) +
                 "' WHERE id = " + std::to_string(id) + ";";
          break;
        case 1:
          sql += "DELETE FROM t WHERE id = " + std::to_string(id) + ";";
          break;
        default:
          // The loop index keeps new ids unique within a side, and the ranges 20000 to 20299 and
          // 30000 to 30299 keep the sides apart.
          sql += "INSERT INTO t VALUES(" + std::to_string(firstNewId + i) + ", 'n', " + std::to_string(i) + ", 'New');";
      }
    }
    return sql;
  };
  // Both calls draw from the same generator, so their order decides the edits. As two arguments of
  // one call they could be evaluated in either order.
  const std::string oursSql = edits(0, 20000);
  const std::string theirsSql = edits(1, 30000);
  sides(oursSql, theirsSql);
  TableMerge m;
  mergeTable("t", &m);
  ASSERT_EQ(m.rc, SQLITE_OK);
  EXPECT_EQ(m.conflictTotal, 0);
  // One root per index: the plain one, the two-column one with a descending part, and the one on
  // an expression.
  EXPECT_EQ(m.indexRoots.size(), 3u);
  // The merged trees installed: REINDEX writes the same index trees again.
  db->exec("BEGIN");
  install(m);
  db->exec("COMMIT");
  // Taken before REINDEX, which rebuilds the index trees from the rows. If the roots are the same
  // afterwards, the merge had left the indexes just as a rebuild does.
  const ProllyHash installed = db->workingCatalog();
  db->exec("REINDEX t");
  EXPECT_EQ(rootsOf(db->get(), db->workingCatalog()), rootsOf(db->get(), installed));
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  switchTo(ancestor);
  // Because the edits are disjoint, running ours and then theirs on the ancestor gives the merged
  // content. The merged roots must equal these, so a tree may depend only on its content and not
  // on the way it was reached.
  db->exec(oursSql + theirsSql);
  expectTreesAsSqlWritesThem(db.get(), m, db->workingCatalog());
}

TEST_F(RowMerge, FastPathAndRowMergeAgree) {
  base("CREATE TABLE f(id INTEGER PRIMARY KEY, v TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO f SELECT i, 'v' || i FROM n;");
  // Ours updates multiples of 100 and theirs deletes ids 1, 78, 155 and so on. The first id in
  // both series is 6700, beyond the 3000 rows, so no row is changed twice and no conflict is
  // expected.
  sides("UPDATE f SET v = 'ours' WHERE id % 100 = 0; INSERT INTO f VALUES (5000, 'o');",
        "DELETE FROM f WHERE id % 77 = 1; INSERT INTO f VALUES (6000, 't');");
  // SQLite loads the schema lazily, so a query first makes sure that it is in memory for the
  // check.
  db->exec("SELECT * FROM f LIMIT 1");
  ASSERT_EQ(canFastMerge(db->get(), "f", 1), 1);
  sqlite3* c = db->get();
  LoadedCatalog a(c, ancestor), o(c, ours), t(c, theirs);
  ProllyStore* store = mainProllyBtree(c)->pStore;
  ProllyHash fast{};
  int merged = 0;
  ASSERT_EQ(prollyThreeWayMergeFast(&store->chunkStore, &store->cache, &a.named("f")->root, &o.named("f")->root,
                                    &t.named("f")->root, o.named("f")->flags, &fast, &merged),
            SQLITE_OK);
  ProllyHash rowByRow{};
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int32_t conflictCount = -1;
  ConflictRow* conflicts = nullptr;
  // The argument orders differ: roots go ancestor, ours, theirs, but flags go ours, ancestor,
  // theirs. Swapping them would pair a root with another tree's key kind.
  ASSERT_EQ(mergeTableRows(c, a.named("f")->root, o.named("f")->root, t.named("f")->root, o.named("f")->flags,
                           a.named("f")->flags, t.named("f")->flags, &rowByRow, &conflictCount, &conflicts, nullptr, 0,
                           nullptr),
            SQLITE_OK);
  EXPECT_EQ(conflictCount, 0);
  // The fast merge can return SQLITE_OK and still leave `merged` at 0, in which case there is no
  // fast root to compare.
  if (merged) {
    EXPECT_EQ(hexOf(fast), hexOf(rowByRow));
  }
  TableMerge step;
  mergeTable("f", &step);
  // The whole table step must reach the same root, whichever path it takes.
  EXPECT_EQ(hexOf(step.merged.root), hexOf(rowByRow));
  EXPECT_TRUE(step.indexRoots.empty());
}

TEST_F(RowMerge, KeyKindsMustAgree) {
  base("CREATE TABLE r(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO r VALUES (1, 'x');"
       "CREATE TABLE w(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID; INSERT INTO w VALUES ('a', 'x');");
  sqlite3* c = db->get();
  LoadedCatalog a(c, ancestor);
  const TableEntry* r = a.named("r");
  const TableEntry* w = a.named("w");
  ProllyHash out{};
  int32_t count = 0;
  ConflictRow* conflicts = nullptr;
  // The WITHOUT ROWID table stands in for theirs here and for the ancestor in the next call; a
  // mismatch in either place is an error before any merged result is expected.
  EXPECT_EQ(mergeTableRows(c, r->root, r->root, w->root, r->flags, r->flags, w->flags, &out, &count, &conflicts,
                           nullptr, 0, nullptr),
            SQLITE_ERROR);
  EXPECT_EQ(mergeTableRows(c, w->root, r->root, r->root, r->flags, w->flags, r->flags, &out, &count, &conflicts,
                           nullptr, 0, nullptr),
            SQLITE_ERROR);
}

TEST_F(RowMerge, FastMergeOnlyForTablesWithoutUpkeep) {
  base("CREATE TABLE plain(id INTEGER PRIMARY KEY, v TEXT);"
       "CREATE TABLE indexed(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX indexed_v ON indexed(v);"
       "CREATE TABLE uniq(id INTEGER PRIMARY KEY, v TEXT UNIQUE);"
       "CREATE TABLE nn(id INTEGER PRIMARY KEY, v TEXT NOT NULL);"
       "CREATE TABLE checked(id INTEGER PRIMARY KEY, v INTEGER CHECK (v > 0));"
       "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
       "CREATE TABLE child(id INTEGER PRIMARY KEY, p INTEGER REFERENCES parent(id) ON DELETE CASCADE);"
       "CREATE TABLE noaction(id INTEGER PRIMARY KEY, p INTEGER REFERENCES plain(id));"
       "CREATE TABLE keyed(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;");
  db->exec("SELECT * FROM plain");
  struct Case {
    const char* table;
    int allowed;
    int expected;
  };
  // The second field is the caller's own permission, and 0 turns down even a plain table. A
  // foreign key without an action does not prevent the fast merge, neither for noaction nor for
  // plain, which it references; with ON DELETE CASCADE both parent and child are turned down. The
  // UNIQUE column of uniq brings an index of its own, and an unknown table gives 0, not an error.
  const Case cases[] = {{"plain", 1, 1},   {"plain", 0, 0},   {"indexed", 1, 0}, {"uniq", 1, 0},
                        {"nn", 1, 0}, {"checked", 1, 0}, {"parent", 1, 0},  {"child", 1, 0},
                        {"noaction", 1, 1}, {"keyed", 1, 0},  {"missing", 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(canFastMerge(db->get(), c.table, c.allowed), c.expected) << c.table;
}

TEST(PrimaryKeySignature, Cases) {
  struct Case {
    const char* sql;
    const char* table;
    const char* expected;
  };
  // Each key column contributes name, type, collation and direction, joined by commas in key
  // order, with BINARY and ASC filled in where the text leaves them out. A table without a primary
  // key gives an empty string, not null.
  const Case cases[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", "t", "id INTEGER BINARY ASC"},
      {"CREATE TABLE t(a TEXT COLLATE NOCASE, b INT, PRIMARY KEY(a, b DESC)) WITHOUT ROWID", "t",
       "a TEXT NOCASE ASC,b INT BINARY DESC"},
      {"CREATE TABLE t(k TEXT PRIMARY KEY, v)", "t", "k TEXT BINARY ASC"},
      {"CREATE TABLE t(v)", "t", ""},
  };
  for (const Case& c : cases) {
    char* signature = nullptr;
    ASSERT_EQ(mergePass1PkSignature(c.sql, c.table, &signature), SQLITE_OK) << c.sql;
    EXPECT_STREQ(signature, c.expected);
    sqlite3_free(signature);
  }
  // Text from a remote runs as one CREATE TABLE and nothing else.
  for (const char* hostile : {"CREATE TABLE t(v); ATTACH 'x.db' AS x", "ATTACH 'x.db' AS t",
                              "CREATE TABLE other(v)"}) {
    // These texts are a valid CREATE TABLE with a second statement, another kind of statement, and
    // a table of a different name. Each must fail and leave the output null, so there is nothing
    // to free on this path.
    char* signature = nullptr;
    EXPECT_NE(mergePass1PkSignature(hostile, "t", &signature), SQLITE_OK) << hostile;
    EXPECT_EQ(signature, nullptr);
  }
}

}  // namespace
