// The history table reads each version at the keys its equality and IN conditions cover: random
// tables whose key changes from version to version (rowid alias, text keys, composite keys with
// collations and sort orders, no key at all), random rows of every type, and conditions with values
// of every type, each compared with the same query read through a subquery that no condition
// reaches (LIMIT keeps the SQL engine from pushing it down), row for row and in order. The seeds
// run in CI are fixed; PALLIMER_HISTORY_KEY_SEEDS=<count> runs that many by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "history_fixture.h"

namespace {

// Every shape has the columns a, b and v, so versions of one table map onto each other by name.
const std::vector<std::string> kShapes = {
    "CREATE TABLE t(a INTEGER PRIMARY KEY, b, v)",
    "CREATE TABLE t(a TEXT PRIMARY KEY, b, v)",
    "CREATE TABLE t(a, b, v, PRIMARY KEY(a, b)) WITHOUT ROWID",
    "CREATE TABLE t(a TEXT, b, v, PRIMARY KEY(a DESC, b))",
    "CREATE TABLE t(a INTEGER, b TEXT COLLATE NOCASE, v, PRIMARY KEY(b, a DESC))",
    "CREATE TABLE t(a, b, v)",
    "CREATE TABLE t(a REAL PRIMARY KEY, b, v)",
    "CREATE TABLE t(a TEXT COLLATE NOCASE PRIMARY KEY, b, v)",
    "CREATE TABLE t(a NUMERIC, b BLOB, v, PRIMARY KEY(a, b))",
    "CREATE TABLE t(b, a INTEGER, v, PRIMARY KEY(a DESC))",
    "CREATE TABLE t(A TEXT, B INT, v, PRIMARY KEY(B, A))",
    "CREATE TABLE t(a TEXT COLLATE RTRIM, b, v, PRIMARY KEY(a, b))",
    "CREATE TABLE t(a ANY, b INT, v ANY, PRIMARY KEY(a)) STRICT",
};

// Values of every storage class, and texts and reals that read as the integers.
const std::vector<std::string> kValues = {
    "0",     "1",    "2",    "3",     "-1",   "9223372036854775807",
    "1.0",   "2.5",  "-0.0", "'1'",   "'2'",  "'a'",
    "'A'",   "'b'",  "'a '", "'1.0'", "' 2'", "x'61'",
    "x'01'", "NULL", "'B'",  "''",
};

class KeyNarrowing : public HistoryFile {
 protected:
  std::string anyValue() { return kValues[pick(kValues.size())]; }
  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); }
  std::string column() { return std::string(1, "abv"[pick(3)]); }
  std::string valueList() {
    std::string list = anyValue();
    for (size_t i = pick(4); i > 0; --i) list += ", " + anyValue();
    return list;
  }

  // Random rows written under the table's current definition; refused rows are left out.
  void edit() {
    for (size_t n = 2 + pick(6); n > 0; --n) {
      const std::string row = "(" + anyValue() + ", " + anyValue() + ", " + anyValue() + ")";
      switch (pick(3)) {
        case 0:
          db->rows("DELETE FROM t WHERE a = " + anyValue());
          break;
        case 1:
          db->rows("UPDATE t SET v = " + anyValue() + " WHERE b = " + anyValue());
          break;
        default:
          db->rows("INSERT OR REPLACE INTO t(a, b, v) VALUES " + row);
      }
    }
  }

  // A random history: one to three shapes, a few commits each, the table dropped and created
  // again between shapes.
  void build() {
    int day = 1;
    for (size_t shapes = 1 + pick(3); shapes > 0; --shapes) {
      db->rows("DROP TABLE IF EXISTS t");
      const std::string& shape = kShapes[pick(kShapes.size())];
      db->exec(shape);
      shapes_ += shape + "; ";
      for (size_t commits = 1 + pick(3); commits > 0; --commits) {
        edit();
        commits_.push_back(commitAll("C" + std::to_string(day), day));
        ++day;
      }
    }
  }

  std::string condition() {
    const std::string c = column();
    switch (pick(10)) {
      case 0:
        return c + " IN (" + valueList() + ")";
      case 1:
        return "a = " + anyValue() + " AND b = " + anyValue();
      case 2:
        return "a IN (" + valueList() + ") AND b IN (" + valueList() + ")";
      case 3:
        return c + " IN (SELECT value FROM json_each('[1, \"1\", \"a\", 2.5, null, \"A\"]'))";
      case 4:
        return c + " = CAST(" + anyValue() + " AS " + (pick(2) == 0 ? "TEXT" : "INTEGER") + ")";
      case 5:
        return c + " = " + anyValue() + " COLLATE NOCASE";
      case 6:
        return "a >= " + anyValue() + " AND a = " + anyValue();
      case 7:
        return c + " = " + anyValue() + " AND commit_hash = '" + commits_[pick(commits_.size())] + "'";
      default:
        return c + " = " + anyValue();
    }
  }

  // The rows of the table under the condition, every cell with its type.
  std::vector<std::string> read(const std::string& from, const std::string& where) const {
    return db->rows("SELECT quote(a), quote(b), quote(v), commit_hash FROM " + from + " WHERE " + where);
  }

  void compare(const std::string& where) const {
    EXPECT_EQ(read("vask_history_t", where), read("(SELECT * FROM vask_history_t LIMIT -1)", where))
        << where << " over " << shapes_;
  }

  // The same with the value bound as a parameter of its own type.
  void compareBound(const std::string& literal) {
    const std::string where = column() == "a" ? "a = ?" : "b = ?";
    EXPECT_EQ(boundRows("vask_history_t", where, literal),
              boundRows("(SELECT * FROM vask_history_t LIMIT -1)", where, literal))
        << where << " with " << literal << " over " << shapes_;
  }

  std::vector<std::string> boundRows(const std::string& from, const std::string& where,
                                     const std::string& literal) const {
    sqlite3_stmt* value = nullptr;
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db->get(), ("SELECT " + literal).c_str(), -1, &value, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(value), SQLITE_ROW);
    const std::string sql =
        "SELECT quote(a) || '|' || quote(b) || '|' || quote(v) || '|' || commit_hash FROM " + from + " WHERE " + where;
    EXPECT_EQ(sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &query, nullptr), SQLITE_OK);
    sqlite3_bind_value(query, 1, sqlite3_column_value(value, 0));
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db->get());
    sqlite3_finalize(query);
    sqlite3_finalize(value);
    return rows;
  }

  std::mt19937 random;
  std::vector<std::string> commits_;
  std::string shapes_;  // the table's definitions, oldest first
};

int seedCount() {
  const char* text = std::getenv("PALLIMER_HISTORY_KEY_SEEDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 20;
}

TEST_F(KeyNarrowing, NarrowedReadsEqualFullReads) {
  for (int seed = 1; seed <= seedCount(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random.seed(static_cast<unsigned>(seed));
    commits_.clear();
    shapes_.clear();
    db = std::make_unique<SqlDb>(folder.file("seed" + std::to_string(seed) + ".db"));
    build();
    for (int query = 0; query < 60; ++query) compare(condition());
    for (const std::string& value : kValues) compareBound(value);
    compare("a IN (SELECT column1 FROM (VALUES (1), ('a'), (2.5), (NULL)))");
    // A join hands the values over one outer row at a time, in an order of the SQL engine's
    // choosing; an automatic index would compare under the outer column's affinity alone.
    db->exec("PRAGMA automatic_index = OFF");
    const std::string outer = "(VALUES (1), ('a'), (2.5), ('1'), (NULL)) AS x JOIN ";
    std::vector<std::string> narrowed = read(outer + "vask_history_t", "a = x.column1");
    std::vector<std::string> full = read(outer + "(SELECT * FROM vask_history_t LIMIT -1)", "a = x.column1");
    std::sort(narrowed.begin(), narrowed.end());
    std::sort(full.begin(), full.end());
    EXPECT_EQ(narrowed, full) << shapes_;
  }
}

// Which plan each condition gets: equalities and IN lists on the key read it by key (the rowid
// alias with plan 1, other columns with plan 128 and their columns in idxStr); conditions the key
// cannot express leave the plan alone.
TEST_F(KeyNarrowing, KeyConditionsChooseTheKeyPlan) {
  db->exec("CREATE TABLE n(id TEXT PRIMARY KEY, doc TEXT); CREATE TABLE p(x INTEGER PRIMARY KEY, y)");
  db->exec("INSERT INTO n VALUES ('A', 'x'); INSERT INTO p VALUES (1, 2)");
  commitAll("C1", 1);
  struct Case {
    std::string query;
    std::string plan;  // the table's line of the query plan, after "VIRTUAL TABLE INDEX "
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM vask_history_n WHERE id = ?", "128:0"},
      {"SELECT * FROM vask_history_n WHERE id IN (?, upper(?), lower(?))", "128:0"},
      {"SELECT * FROM vask_history_n WHERE id IN (SELECT value FROM json_each(?))", "128:0"},
      {"SELECT * FROM vask_history_n WHERE doc = 'x' AND id = 'A'", "128:1,0"},
      {"SELECT * FROM vask_history_n WHERE lower(id) = lower(?)", "0:"},
      {"SELECT * FROM vask_history_n WHERE id = 'a' COLLATE NOCASE", "0:"},
      {"SELECT * FROM vask_history_p WHERE x = 1", "257:"},
      {"SELECT * FROM vask_history_p WHERE x IN (1, 2)", "257:"},
      {"SELECT * FROM vask_history_p WHERE x = 1 COLLATE NOCASE", "1:"},
  };
  for (const Case& c : cases) {
    std::string plan;
    for (const std::string& line : db->rows("EXPLAIN QUERY PLAN " + c.query)) {
      if (line.find("vask_history") != std::string::npos) plan = line;
    }
    EXPECT_NE(plan.find("VIRTUAL TABLE INDEX " + c.plan), std::string::npos) << c.query << ": " << plan;
  }
}

// A table keyed by its rowid alias today whose older version had no key: the older rows are
// found by the column's value, not at the rowid equal to it.
TEST_F(KeyNarrowing, OlderVersionsAreReadByTheirOwnKey) {
  db->exec("CREATE TABLE t(a, b, v)");
  db->exec("INSERT INTO t VALUES (7, 'old seven', 1), (1, 'old one', 2)");
  commitAll("C1", 1);
  db->exec(
      "CREATE TABLE u(a INTEGER PRIMARY KEY, b, v); INSERT INTO u SELECT * FROM t; DROP TABLE t;"
      "ALTER TABLE u RENAME TO t; UPDATE t SET b = 'new ' || b");
  commitAll("C2", 2);
  EXPECT_EQ(joined("SELECT b FROM vask_history_t WHERE a = 7"), "new old seven old seven");
  EXPECT_EQ(joined("SELECT b FROM vask_history_t WHERE a IN (1, 7)"), "new old one new old seven old seven old one");
  EXPECT_EQ(joined("SELECT b FROM vask_history_t WHERE a >= 7"), "new old seven old seven");
}

}  // namespace
