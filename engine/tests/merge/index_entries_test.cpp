// Index entries written beside raw row edits are the SQL engine's own: random changes made through
// SQL and, from the same start, through raw row edits of the same rows give equal roots for every
// tree. Plain, composite, DESC, NOCASE, RTRIM, UNIQUE NOT NULL, expression, virtual-column and
// partial indexes on tables with and without an INTEGER PRIMARY KEY and without rowid.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btree/index_expr_sql.h"
#include "btree/index_row_delta.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "merge_fixture.h"
#include "prolly/tree_diff.h"
#include "record_values.h"

namespace {

// No change from randomChanges can break the UNIQUE indexes: ipk.u and wr.n are made from the id,
// and ipk_unique ends in id. INSERT OR REPLACE therefore replaces only the row with the same
// primary key.
constexpr const char* kSchema =
    "CREATE TABLE ipk(id INTEGER PRIMARY KEY, name TEXT, tag TEXT NOT NULL, n INTEGER, r REAL, u TEXT NOT NULL);"
    "CREATE UNIQUE INDEX ipk_u ON ipk(u);"
    "CREATE INDEX ipk_name ON ipk(name);"
    "CREATE INDEX ipk_tag_n ON ipk(tag, n DESC);"
    "CREATE INDEX ipk_nocase ON ipk(name COLLATE NOCASE);"
    "CREATE INDEX ipk_rtrim ON ipk(name COLLATE RTRIM, r);"
    "CREATE UNIQUE INDEX ipk_unique ON ipk(tag, id);"
    "CREATE INDEX ipk_lower ON ipk(lower(name));"
    "CREATE INDEX ipk_partial ON ipk(n) WHERE n > 50 AND name IS NOT NULL;"
    "CREATE TABLE plain(a INTEGER, name TEXT, n INTEGER, doubled INTEGER AS (n * 2) VIRTUAL);"
    "CREATE INDEX plain_name ON plain(name, a);"
    "CREATE INDEX plain_lower ON plain(lower(name) DESC);"
    "CREATE INDEX plain_doubled ON plain(doubled);"
    "CREATE INDEX plain_partial ON plain(name) WHERE n % 3 = 0;"
    "CREATE TABLE wr(k TEXT PRIMARY KEY, v TEXT NOT NULL, n INTEGER) WITHOUT ROWID;"
    "CREATE INDEX wr_v ON wr(v COLLATE NOCASE);"
    "CREATE UNIQUE INDEX wr_n ON wr(n, v);"
    "CREATE INDEX wr_upper ON wr(upper(v), n);";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A name with letters of both cases and, sometimes, trailing blanks.
std::string randomName(std::mt19937& random) {
  static const char* kWords[] = {"Apple", "apple", "APPLE ", "pear", "Pear  ", "fig", "kiwi", "Kiwi"};
  return std::string(kWords[random() % 8]) + std::to_string(random() % 5);
}

// Returns SQL text with the random values already written into it, so running it adds no
// randomness. Each step picks one id from 1 to 120 and makes the same kind of change in all three
// tables; an UPDATE or DELETE that matches no row changes nothing.
std::string randomChanges(std::mt19937& random, int count) {
  std::string sql;
  for (int i = 0; i < count; i++) {
    const int id = static_cast<int>(random() % 120) + 1;
    const std::string name = random() % 10 == 0 ? "NULL" : quoted(randomName(random));
    // The range 0 to 99 lies on both sides of the n > 50 condition of ipk_partial: an update from
    // 60 to 40 takes a row out of that index.
    const std::string n = std::to_string(random() % 100);
    const std::string r = random() % 2 ? std::to_string(random() % 7) + ".5" : std::to_string(random() % 7);
    switch (random() % 3) {
      case 0:
        sql += "INSERT OR REPLACE INTO ipk VALUES(" + std::to_string(id) + ", " + name + ", 't" +
               std::to_string(id % 7) + "', " + n + ", " + r + ", 'u" + std::to_string(id) + "');";
        sql += "INSERT INTO plain(a, name, n) VALUES(" + std::to_string(id) + ", " + name + ", " + n + ");";
        // n takes the id and not the random n, which keeps (n, v) unique across keys. v draws its
        // own name because name may be NULL and v is NOT NULL.
        sql += "INSERT OR REPLACE INTO wr VALUES('k" + std::to_string(id) + "', " +
               quoted(randomName(random)) + ", " + std::to_string(id) + ");";
        break;
      case 1:
        sql += "UPDATE ipk SET name = " + name + ", n = " + n + " WHERE id = " + std::to_string(id) + ";";
        sql += "UPDATE plain SET n = " + n + " WHERE rowid = " + std::to_string(id) + ";";
        sql += "UPDATE wr SET v = " + quoted(randomName(random)) + " WHERE k = 'k" + std::to_string(id) + "';";
        break;
      default:
        sql += "DELETE FROM ipk WHERE id = " + std::to_string(id) + ";";
        sql += "DELETE FROM plain WHERE rowid = " + std::to_string(id) + ";";
        sql += "DELETE FROM wr WHERE k = 'k" + std::to_string(id) + "';";
    }
  }
  return sql;
}

class IndexEntries : public MergeFixture {
 protected:
  // Writes every row change between the two catalogs' trees of the table as a raw row edit.
  void replayRaw(const ProllyHash& from, const ProllyHash& to, const std::string& table) {
    sqlite3* c = db->get();
    LoadedCatalog f(c, from), t(c, to);
    const TableEntry* before = f.named(table);
    const TableEntry* after = t.named(table);
    ASSERT_TRUE(before != nullptr && after != nullptr);
    ProllyStore* store = mainProllyBtree(c)->pStore;
    ProllyDiffIter iter{};
    // Only the table's own tree is compared. Its index trees are left to the raw edits, whose
    // entries the test then checks.
    ASSERT_EQ(prollyDiffIterOpen(&iter, &store->chunkStore, &store->cache, &before->root, &after->root, before->flags,
                                 after->flags),
              SQLITE_OK);
    struct Edit {
      std::vector<uint8_t> key;
      int64_t intKey;
      std::vector<uint8_t> record;
      bool remove;
    };
    // The changes are copied out and the iterator is closed before the first edit, so no edit
    // writes to the store while the diff still reads from it.
    std::vector<Edit> edits;
    ProllyDiffChange* change = nullptr;
    int rc;
    while ((rc = prollyDiffIterStep(&iter, &change)) == SQLITE_ROW) {
      // A null pNew means the row is gone in the newer tree. That is kept in remove, since data()
      // of an empty record need not be null, and it becomes the null record that stands for a
      // delete in the raw edit.
      Edit edit{std::vector<uint8_t>(change->pKey, change->pKey + change->nKey), change->intKey, {}, change->pNew == nullptr};
      if (change->pNew != nullptr) edit.record.assign(change->pNew, change->pNew + change->nNew);
      edits.push_back(edit);
    }
    prollyDiffIterClose(&iter);
    // Checked after the close, so a failed step ends the loop and still releases the iterator.
    ASSERT_EQ(rc, SQLITE_DONE);
    for (const Edit& edit : edits) {
      ASSERT_EQ(vaskmereApplyRawRowMutation(c, table.c_str(), edit.key.data(), static_cast<int32_t>(edit.key.size()),
                                            edit.intKey, edit.remove ? nullptr : edit.record.data(),
                                            static_cast<int32_t>(edit.record.size())),
                SQLITE_OK)
          << table;
    }
  }
};

// PALLIMER_MERGE_SEEDS sets how many seeds run, counted from 1; unset, it is 3. The start state
// has its own fixed seed, so each round begins at the same catalog and differs only in its 80
// changes.
TEST_F(IndexEntries, RawEditsWriteTheSqlEnginesEntries) {
  const char* seeds = std::getenv("PALLIMER_MERGE_SEEDS");
  const int seedCount = seeds != nullptr ? std::atoi(seeds) : 3;
  std::mt19937 start(7);
  base(std::string(kSchema) + randomChanges(start, 150));
  for (int seed = 1; seed <= seedCount; seed++) {
    std::mt19937 random(static_cast<unsigned>(seed));
    switchTo(ancestor);
    db->exec(randomChanges(random, 80));
    const ProllyHash bySql = db->workingCatalog();
    switchTo(ancestor);
    db->exec("BEGIN");
    for (const char* table : {"ipk", "plain", "wr"}) replayRaw(ancestor, bySql, table);
    db->exec("COMMIT");
    const ProllyHash byRawEdits = db->workingCatalog();
    // The raw edits carry each row's net change, not the steps of the statements, so equal roots
    // also need a tree's root to depend on its contents and not on the order of edits.
    EXPECT_EQ(rootsOf(db->get(), byRawEdits), rootsOf(db->get(), bySql)) << "seed " << seed;
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  }
}

TEST_F(IndexEntries, UniqueNotNullEntriesCarryTheirRecord) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT NOT NULL, b TEXT);"
       "CREATE UNIQUE INDEX t_a ON t(a); CREATE INDEX t_b ON t(b);");
  sqlite3* c = db->get();
  // SQLite parses the schema lazily, and sqlite3FindTable looks only at what is already parsed; a
  // statement that names t makes sure it is loaded.
  db->exec("SELECT * FROM t");
  Table* table = sqlite3FindTable(c, "t", "main");
  ASSERT_NE(table, nullptr);
  // SQLite stores an INTEGER PRIMARY KEY column as NULL in the record, so the id comes only from
  // the rowid 5 passed beside it.
  const std::vector<uint8_t> row = recordOf({std::nullopt, "x", "y"});
  for (Index* index = table->pIndex; index != nullptr; index = index->pNext) {
    VaskmereIndexEntryBuilder builder;
    ASSERT_EQ(vaskmereIndexEntryBuilderInit(&builder, c, table, index), SQLITE_OK);
    uint8_t* key = nullptr;
    uint8_t* value = nullptr;
    int32_t keyLength = 0, valueLength = 0;
    int included = 0;
    ASSERT_EQ(vaskmereBuildIndexEntry(&builder, row.data(), static_cast<int32_t>(row.size()), 5, &key, &keyLength,
                                      &value, &valueLength, &included),
              SQLITE_OK);
    EXPECT_EQ(included, 1);
    // The unique index keeps the rowid out of its key fields: its key cannot give it back.
    EXPECT_EQ(value != nullptr, std::string(index->zName) == "t_a") << index->zName;
    if (value != nullptr) {
      EXPECT_EQ(valuesOf(value, valueLength), (std::vector<CellValue>{"x", int64_t{5}}));
    }
    // The caller owns both buffers; for t_b value is null, which sqlite3_free accepts.
    sqlite3_free(key);
    sqlite3_free(value);
  }
}

TEST_F(IndexEntries, ExpressionsRenderAsSql) {
  base("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, \"we\"\"ird\" TEXT);"
       "CREATE INDEX t_e ON t(lower(\"we\"\"ird\"), a+1, -a, substr(\"we\"\"ird\", 2), 'x''y' || a, a COLLATE NOCASE);"
       "CREATE INDEX t_case ON t(CASE WHEN a > 1 THEN 1 END);");
  sqlite3* c = db->get();
  db->exec("SELECT * FROM t");
  Index* index = sqlite3FindIndex(c, "t_e", "main");
  ASSERT_NE(index, nullptr);
  Table* table = index->pTable;
  std::vector<std::string> rendered;
  // nKeyCol counts the six declared terms and leaves out the rowid that SQLite appends.
  for (int i = 0; i < index->nKeyCol; i++) {
    sqlite3_str* out = sqlite3_str_new(nullptr);
    EXPECT_EQ(indexExprToSql(out, index->aColExpr->a[i].pExpr, table), 0);
    char* text = sqlite3_str_finish(out);
    rendered.emplace_back(text != nullptr ? text : "");
    sqlite3_free(text);
  }
  // Columns come back quoted with inner quotes doubled, and binary operators in parentheses, so
  // a+1 gives ("a"+1). The COLLATE of the last term is not part of the text.
  const std::vector<std::string> expected = {"lower(\"we\"\"ird\")", "(\"a\"+1)", "-(\"a\")", "substr(\"we\"\"ird\",2)",
                                             "('x''y'||\"a\")", "\"a\""};
  EXPECT_EQ(rendered, expected);
  // A CASE expression is not rendered: the result is 1 rather than 0. The string is still finished
  // and freed, to release what the builder holds.
  Index* unrenderable = sqlite3FindIndex(c, "t_case", "main");
  sqlite3_str* out = sqlite3_str_new(nullptr);
  EXPECT_EQ(indexExprToSql(out, unrenderable->aColExpr->a[0].pExpr, table), 1);
  sqlite3_free(sqlite3_str_finish(out));
}

}  // namespace
