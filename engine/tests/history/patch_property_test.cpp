// What vask_patch is for, as a randomised property: a versioned file committed at A and then at B,
// and an ordinary file built by the reference library with A's statements; running
// vask_patch(A, B) on the ordinary file gives it B's schema texts and rows exactly. Seeds are fixed;
// PALLIMER_PATCH_SEEDS runs more by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "contents_dump.h"
#include "history_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Tables of every shape the patch addresses rows by.
const char* const kTables[] = {
    "CREATE TABLE t1(id INTEGER PRIMARY KEY, v, w)",
    "CREATE TABLE t2(a, b, c, PRIMARY KEY(b, a))",
    "CREATE TABLE t3(a, b, PRIMARY KEY(a, b)) WITHOUT ROWID",
    "CREATE TABLE t4(rowid, x)",
    "CREATE TABLE t5(k TEXT PRIMARY KEY, v)",
    "CREATE TABLE t6(p, q)",
    // Keyed by a column named rowid: still a rowid table, whose key may hold NULL.
    "CREATE TABLE t7(rowid PRIMARY KEY, v)",
};

const char* const kValues[] = {"0",
                               "1",
                               "-1",
                               "9223372036854775807",
                               "-9223372036854775808",
                               "1.0",
                               "0.1",
                               "-0.0",
                               "9e999",
                               "-9e999",
                               "2.5",
                               "'it''s'",
                               "'a\"b'",
                               "CAST(X'610062' AS TEXT)",
                               "X'00FF10'",
                               "NULL",
                               "''",
                               "'x'",
                               "'y'",
                               "7"};

class PatchProperty : public HistoryFile {
 protected:
  ~PatchProperty() override {
    if (reference != nullptr) referenceClose(reference);
  }

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
  std::string value() { return kValues[below(std::size(kValues))]; }

  // Runs on both files; statements the versioned file refuses are left out of both.
  void both(const std::string& sql) {
    if (!db->error(sql).empty()) return;
    EXPECT_EQ(referenceExec(reference, sql), "") << sql;
  }

  // The live tables of the versioned file and their columns.
  Rows tables() const {
    return db->rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name");
  }
  Rows columns(const std::string& table) const {
    return db->rows("SELECT name FROM pragma_table_info('" + table + "')");
  }
  static std::string quoted(const std::string& name) { return "\"" + name + "\""; }

  // `key`, when given, is the first column's value (a rowid alias left to choose may pick a random
  // one once the largest rowid is taken, differently in each file).
  std::string insertInto(const std::string& table, const std::string& key = "") {
    std::string sql = "INSERT INTO " + quoted(table) + " VALUES (";
    const Rows names = columns(table);
    for (size_t i = 0; i < names.size(); ++i) sql += (i > 0 ? ", " : "") + (i == 0 && !key.empty() ? key : value());
    return sql + ")";
  }

  void buildA() {
    for (const char* table : kTables) {
      if (below(3) == 0) continue;
      both(table);
    }
    both("CREATE TABLE IF NOT EXISTS t6(p, q)");
    both("CREATE INDEX IF NOT EXISTS t6_q ON t6(q)");
    both("CREATE TRIGGER t6_tr AFTER UPDATE ON t6 BEGIN SELECT 1; END");
    both("CREATE VIEW v1 AS SELECT 1 AS one");
    for (const std::string& table : tables()) {
      for (int row = 0; row < 6; ++row) both(insertInto(table, table == "t1" ? std::to_string(row * 3) : ""));
    }
  }

  // One change of definition on the versioned file; refusals are skipped.
  void schemaEdit() {
    const Rows names = tables();
    const std::string table = names[below(names.size())];
    const Rows cols = columns(table);
    const std::string q = quoted(table);
    switch (below(11)) {
      case 0:
        db->error("ALTER TABLE " + q + " ADD COLUMN extra TEXT" + (below(2) == 0 ? " DEFAULT 'dflt'" : ""));
        break;
      case 1:
        db->error("ALTER TABLE " + q + " RENAME COLUMN " + quoted(cols.back()) + " TO \"b b\"");
        break;
      case 2:
        db->error("ALTER TABLE " + q + " DROP COLUMN " + quoted(cols.back()));
        break;
      case 3:    // a type change: the same columns, new declared types
      case 4: {  // a key change
        std::string definition = "CREATE TABLE " + q + "(";
        for (size_t i = 0; i < cols.size(); ++i) definition += (i > 0 ? ", " : "") + quoted(cols[i]) + " TEXT";
        definition += below(2) == 0 ? ", PRIMARY KEY(" + quoted(cols[0]) + "))" : ")";
        db->error("ALTER TABLE " + q + " RENAME TO old_t; " + definition + "; INSERT OR IGNORE INTO " + q +
                  " SELECT * FROM old_t; DROP TABLE old_t");
        db->error("DROP TABLE IF EXISTS old_t");
        break;
      }
      case 5:
        db->error("ALTER TABLE " + q + " RENAME TO " + quoted(table + "_renamed"));
        break;
      case 6:
        db->error("CREATE INDEX " + quoted(table + "_ix") + " ON " + q + "(" + quoted(cols[0]) + ")");
        break;
      case 7:
        db->error("DROP INDEX t6_q; DROP TRIGGER t6_tr");
        break;
      case 8:
        db->error("DROP VIEW v1; CREATE VIEW v1 AS SELECT 2 AS two; CREATE VIEW v2 AS SELECT 3");
        break;
      case 9:
        db->error("DROP TABLE " + q);
        break;
      default:
        db->error("CREATE TABLE n(x PRIMARY KEY, y); INSERT INTO n VALUES (1, 'a'), ('b', X'01')");
    }
  }

  void rowEdit() {
    const Rows names = tables();
    if (names.empty()) return;
    const std::string table = names[below(names.size())];
    const Rows cols = columns(table);
    const std::string pick =
        " WHERE rowid IN (SELECT rowid FROM " + quoted(table) + " LIMIT 1 OFFSET " + std::to_string(below(6)) + ")";
    switch (below(3)) {
      case 0:
        db->error(insertInto(table));
        break;
      case 1:
        // t7 keeps its rows by rowid: moving a unique key value from one row to another could
        // meet the old holder of that value before its own statement runs.
        db->error("UPDATE " + quoted(table) + " SET " + quoted(table == "t7" ? cols.back() : cols[below(cols.size())]) +
                  " = " + value() + pick);
        break;
      default:
        db->error("DELETE FROM " + quoted(table) + pick);
    }
  }

  void run(unsigned seed) {
    random.seed(seed);
    const std::string name = "seed" + std::to_string(seed);
    db = std::make_unique<SqlDb>(folder.file(name + ".db"));
    if (reference != nullptr) referenceClose(reference);
    reference = referenceOpen(folder.file(name + "-reference.db"));
    buildA();
    const std::string a = commitAll("A", 1);
    for (int i = below(3); i > 0; --i) schemaEdit();
    for (int i = 0; i < 12; ++i) rowEdit();
    const Rows working = db->rows("SELECT statement FROM vask_patch('" + a + "', 'WORKING') ORDER BY statement_order");
    db->value("SELECT vask_add('-A')");
    EXPECT_EQ(db->rows("SELECT statement FROM vask_patch('" + a + "', 'STAGED') ORDER BY statement_order"), working);
    const std::string b = commitAll("B", 2);
    const Rows patch = db->rows("SELECT statement FROM vask_patch('" + a + "', '" + b + "') ORDER BY statement_order");
    EXPECT_EQ(db->rows("SELECT statement FROM vask_patch('" + a + ".." + b + "') ORDER BY statement_order"), patch);
    EXPECT_EQ(db->rows("SELECT statement FROM vask_patch('" + a + "..." + b + "') ORDER BY statement_order"), patch);
    EXPECT_EQ(patch, working);
    for (const std::string& statement : patch) {
      ASSERT_EQ(statement.rfind("error: ", 0), std::string::npos) << statement;
      EXPECT_EQ(referenceExec(reference, statement), "") << statement;
    }
    EXPECT_EQ(dumpContents(DumpLibrary::kReference, reference), dumpContents(DumpLibrary::kEngine, db->get()));
  }

  std::mt19937 random;
  void* reference = nullptr;
};

int seedCount() {
  const char* text = std::getenv("PALLIMER_PATCH_SEEDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 25;
}

TEST_F(PatchProperty, PatchedReferenceFilesEqualTheSecondRevision) {
  for (int seed = 1; seed <= seedCount(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    run(static_cast<unsigned>(seed));
    if (HasFailure()) break;
  }
}

}  // namespace
