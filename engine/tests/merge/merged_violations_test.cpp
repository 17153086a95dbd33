// Constraint violations after merges of random changes on two branches. The detectors of one run
// share their catalogs and tree diffs; what they record must be what each detector finds alone
// with its own catalogs, row for row and in order. And every row checked (no ancestor), the unique
// indexes walked in their own order must report exactly the runs that a plain SQL count over the
// table finds, in index order, each run in key order.
//
// PALLIMER_MERGED_VIOLATION_SEEDS sets the number of random cases (default 8).
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btree/session_commits.h"
#include "merge/violation_detectors.h"
#include "merge/violation_tables.h"
#include "merge/violations_store.h"
#include "recorded_violations.h"
#include "vc/user_table_modules.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// A unique index of the table and what finds its runs without trusting any index: one scan of the
// table (b, in no index, keeps any index from covering it) for the rows the index holds, sorted in
// its order, neighbours compared by a text that is equal exactly when their keys are equal under
// the index's collations.
struct UniqueCase {
  const char* name;
  const char* definition;  // the index's columns and predicate after "ON t"
  const char* key;         // the key as comparable text over x
  const char* inIndex;     // %s: the alias whose row the index holds
  const char* order;       // the index's order over x
  const char* info;        // the violation info of its rows
};

// Every column the oracle names is written as an expression (+x.f) so that no index serves it: NOT
// INDEXED does not keep the SQL engine off the secondary indexes of a table without rowid.
constexpr UniqueCase kUniques[] = {
    {"t_e", "(e COLLATE NOCASE)", "lower(x.e)", "+%s.e IS NOT NULL", "(+x.e) COLLATE NOCASE",
     "{\"Columns\": [\"e\"], \"Name\": \"t_e\"}"},
    {"t_fe", "(f DESC, e)", "x.f || '|' || x.e", "+%s.f IS NOT NULL AND +%s.e IS NOT NULL", "+x.f DESC, +x.e",
     "{\"Columns\": [\"f\", \"e\"], \"Name\": \"t_fe\"}"},
    {"t_fp", "(f) WHERE a > 0", "x.f", "+%s.f IS NOT NULL AND +%s.a > 0", "+x.f",
     "{\"Columns\": [\"f\"], \"Name\": \"t_fp\"}"},
};

std::string over(const char* format, const char* alias) {
  std::string out;
  for (const char* at = format; *at != '\0'; at++) {
    if (at[0] == '%' && at[1] == 's') {
      out += alias;
      at++;
    } else {
      out += *at;
    }
  }
  return out;
}

class MergedViolations : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { db = std::make_unique<SqlDb>(path); }

  // A write that a constraint may refuse: refused writes are simply not made.
  void attempt(const std::string& sql) const { sqlite3_exec(db->get(), sql.c_str(), nullptr, nullptr, nullptr); }

  Rows recorded() const { return recordedViolations(*db); }

  // What the five detectors record when each runs alone, loading its own catalogs and diffs.
  Rows eachDetectorAlone(const ProllyHash& ancestor) const {
    EXPECT_EQ(vaskmereClearAllConstraintViolations(db->get()), SQLITE_OK);
    EXPECT_EQ(vaskmereConstraintViolationBatchBegin(db->get()), SQLITE_OK);
    for (auto detector : {vaskmereDetectMergeFkViolations, vaskmereDetectMergeUniqueViolations,
                          vaskmereDetectMergeCheckViolations, vaskmereDetectMergeNotNullViolations,
                          vaskmereDetectMergeStrictViolations}) {
      int32_t count = 0;
      EXPECT_EQ(detector(ViolationDetectorCall{db->get(), &ancestor, nullptr, &count, nullptr, 0}), SQLITE_OK);
    }
    EXPECT_EQ(vaskmereConstraintViolationBatchEnd(db->get(), 1), SQLITE_OK);
    return recorded();
  }

  // The unique-index violations of every row, found by plain SQL scans.
  Rows uniqueOracle() const {
    Rows expected;
    for (const auto& name : db->rows("SELECT name FROM pragma_index_list('t') WHERE \"unique\" AND origin <> 'pk'")) {
      for (const UniqueCase& spec : kUniques) {
        if (name != spec.name) continue;
        const std::string sql = std::string("SELECT ") + spec.key + ", x.id FROM t AS x NOT INDEXED WHERE x.b IS x.b " +
                                "AND " + over(spec.inIndex, "x") + " ORDER BY " + spec.order + ", x.id";
        const Rows rows = db->rows(sql);
        for (size_t i = 0; i < rows.size(); i++) {
          const std::string key = rows[i].substr(0, rows[i].rfind('|'));
          const auto sameKey = [&](size_t j) {
            return j < rows.size() && rows[j].substr(0, rows[j].rfind('|')) == key;
          };
          if ((i > 0 && sameKey(i - 1)) || sameKey(i + 1)) {
            expected.push_back("unique index|" + rows[i].substr(rows[i].rfind('|') + 1) + "|" + spec.info);
          }
        }
      }
    }
    return expected;
  }

  TempFolder folder;
  std::string path = folder.file("merged.db");
  std::unique_ptr<SqlDb> db;
};

TEST_P(MergedViolations, SharedDetectionMatchesEachDetectorAndUniqueRunsMatchSql) {
  const std::string without = GetParam() ? " WITHOUT ROWID" : "";
  const char* env = std::getenv("PALLIMER_MERGED_VIOLATION_SEEDS");
  const int seeds = env != nullptr ? std::atoi(env) : 8;
  for (int seed = 1; seed <= seeds; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    db.reset();
    std::remove(path.c_str());
    db = std::make_unique<SqlDb>(path);
    std::mt19937 random(static_cast<unsigned>(seed) * 7919u + (GetParam() ? 1u : 0u));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto number = [&](int n) { return pick(6) == 0 ? std::string("NULL") : std::to_string(pick(n) - 2); };
    auto text = [&]() {
      static const char* const kTexts[] = {"'x'", "'X'", "'y'", "'Y'", "'z'", "'w'", "NULL"};
      return std::string(kTexts[pick(7)]);
    };
    auto row = [&](int id) {
      return "(" + std::to_string(id) + ", " + number(8) + ", " + number(8) + ", " + text() + ", " + number(6) + ", " +
             number(10) + ")";
    };

    // The base: rows written before the constraints exist, so it already breaks some of them.
    db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY, v INT);"
             "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT, e TEXT, f INT, pid INT)" + without + ";");
    for (const UniqueCase& spec : kUniques) {
      db->exec(std::string("CREATE INDEX ") + spec.name + " ON t" + spec.definition);
    }
    for (int i = 1; i <= 8; i++) db->exec("INSERT INTO p VALUES (" + std::to_string(i) + ", " + number(4) + ")");
    for (int i = 1; i <= 30; i++) db->exec("INSERT INTO t VALUES " + row(i));
    db->redefine("t", "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT NOT NULL, e TEXT, f INT, "
                      "pid INT REFERENCES p(id), CONSTRAINT ordered CHECK (a <= b))" + without);
    db->redefine("p", "CREATE TABLE p(id INTEGER PRIMARY KEY, v INT NOT NULL CHECK (v >= 0))");
    for (const UniqueCase& spec : kUniques) {
      db->redefine(spec.name, std::string("CREATE UNIQUE INDEX ") + spec.name + " ON t" + spec.definition);
    }
    db->exec("SELECT vask_commit('-Am', 'base'); SELECT vask_branch('other')");

    // Theirs changes b and f, inserts ids 41-60 and deletes parents; ours changes a and e,
    // inserts ids 61-80 and deletes rows 1-10, so that no row conflicts and the cell merges of a
    // row changed on both sides can break its CHECK.
    db->exec("SELECT vask_checkout('other')");
    for (int step = 0; step < 15; step++) {
      const int id = 11 + pick(50);
      switch (pick(3)) {
        case 0:
          attempt("INSERT INTO t VALUES " + row(41 + pick(20)));
          break;
        case 1:
          attempt("UPDATE t SET b = " + number(8) + " WHERE id = " + std::to_string(id));
          break;
        default:
          attempt("UPDATE t SET f = " + number(6) + " WHERE id = " + std::to_string(id));
      }
    }
    attempt("DELETE FROM p WHERE id = " + std::to_string(1 + pick(8)));
    attempt("UPDATE p SET v = " + number(4) + " WHERE id = " + std::to_string(1 + pick(8)));
    db->exec("SELECT vask_commit('-Am', 'theirs'); SELECT vask_checkout('main')");
    for (int step = 0; step < 15; step++) {
      const int id = 1 + pick(40);
      switch (pick(4)) {
        case 0:
          attempt("INSERT INTO t VALUES " + row(61 + pick(20)));
          break;
        case 1:
          attempt("DELETE FROM t WHERE id = " + std::to_string(1 + pick(10)));
          break;
        case 2:
          attempt("UPDATE t SET a = " + number(8) + " WHERE id = " + std::to_string(id));
          break;
        default:
          attempt("UPDATE t SET e = " + text() + " WHERE id = " + std::to_string(id));
      }
    }
    attempt("INSERT INTO p VALUES (" + std::to_string(9 + pick(3)) + ", " + number(4) + ")");
    db->exec("SELECT vask_commit('-Am', 'ours')");

    const ProllyHash baseCommit = hashFromHex(db->value("SELECT vask_merge_base('main', 'other')"));
    ProllyHash ancestor{};
    ASSERT_EQ(vaskmereCommitCatalogHash(db->get(), &baseCommit, &ancestor), SQLITE_OK);

    db->exec("BEGIN");
    db->value("SELECT vask_merge('other')");
    ASSERT_EQ(db->value("SELECT count(*) FROM vask_conflicts"), "0");
    const Rows shared = recorded();
    EXPECT_EQ(eachDetectorAlone(ancestor), shared);

    const std::string found = db->value("SELECT vask_verify_constraints('--all')");
    const Rows everyRow = recorded();
    EXPECT_EQ(found, everyRow.empty() ? "0" : "1");
    Rows unique;
    for (const auto& line : db->rows("SELECT violation_type, id, violation_info FROM vask_constraint_violations_t")) {
      if (line.rfind("unique index|", 0) == 0) unique.push_back(line);
    }
    EXPECT_EQ(unique, uniqueOracle());
    EXPECT_EQ(eachDetectorAlone(ProllyHash{}), everyRow);
    db->exec("ROLLBACK");
  }
}

// A unique index of the test below, and when rows y and x hold equal keys in it. t_cs's runs must be
// read through t_cs itself: a plan through t_c, whose key is a prefix of t_cs's, trusts t_c to hold
// one row per key.
struct UniqueKey {
  const char* name;
  const char* columns;
  const char* sameKey;
};
constexpr UniqueKey kUniqueKeys[] = {
    {"t_c", "c", "+y.c = +x.c"},
    {"t_n", "n", "+y.n = +x.n"},
    {"t_r", "r", "+y.r = +x.r"},
    {"t_s", "s", "+y.s = +x.s"},
    {"t_cs", "c, s", "+y.c = +x.c AND +y.s = +x.s"},
};

// Each branch adds rows that break a constraint before either knew it, with the same values, so
// the merge leaves every offending row under a key that a unique index holds twice. A detector
// whose condition reads an indexed column may have the SQL engine read that index (NOT INDEXED does
// not keep it off the secondary indexes of a table without rowid), and a plan that trusts a unique
// index to hold one row per key would miss one of the two. Every offending row must be recorded:
// the changed ones (and the whole runs of equal keys that hold one) by the merge, all of them by a
// check of every row, as plain scans find them: +x.col keeps every index off the condition, x.note
// IS x.note keeps every index from covering, and typeof() tests for NULL, as the SQL engine takes
// IS NOT NULL on a column declared NOT NULL to be true. A NULL is no key of a unique index and no
// reference, also in such a column.
TEST_P(MergedViolations, EveryOffendingRowIsFoundWhereAUniqueIndexHoldsItsKeyTwice) {
  const std::string without = GetParam() ? " WITHOUT ROWID" : "";
  const std::string strict = GetParam() ? ", STRICT" : " STRICT";
  db->exec("CREATE TABLE p(id INTEGER PRIMARY KEY); INSERT INTO p VALUES (1), (2);"
           "CREATE TABLE t(id INTEGER PRIMARY KEY, c INT, n INT, r INT, s INT, note TEXT)" + without + ";"
           "CREATE INDEX t_c ON t(c); CREATE INDEX t_n ON t(n); CREATE INDEX t_r ON t(r); CREATE INDEX t_s ON t(s);"
           "CREATE INDEX t_cs ON t(c, s);"
           "INSERT INTO t VALUES (1, 5, NULL, 99, 'a', 'base'), (2, 1, 1, 1, 1, 'base');"
           "SELECT vask_commit('-Am', 'base'); SELECT vask_branch('other')");
  // Both branches end with the same constraints, so the schemas merge without a conflict.
  const auto addRows = [&](int first, const char* side) {
    const std::string note = std::string("', '") + side + "')";
    const auto id = [&](int i) { return "(" + std::to_string(first + i) + ", "; };
    db->exec("INSERT INTO t VALUES " + id(0) + "5, NULL, 99, 'text" + note + ", " + id(1) + "7, 2, 1, 2" +
             note.substr(1) + ", " + id(2) + "8, 3, NULL, 3" + note.substr(1));
    db->redefine("t", "CREATE TABLE t(id INTEGER PRIMARY KEY, c INT CHECK (c <> 5), n INT NOT NULL, "
                      "r INT NOT NULL REFERENCES p(id), s INT, note TEXT)" + without + strict);
    for (const UniqueKey& unique : kUniqueKeys) {
      db->redefine(unique.name, std::string("CREATE UNIQUE INDEX ") + unique.name + " ON t(" + unique.columns + ")");
    }
    db->exec("SELECT vask_commit('-Am', '" + std::string(side) + "')");
  };
  db->exec("SELECT vask_checkout('other')");
  addRows(41, "theirs");
  db->exec("SELECT vask_checkout('main')");
  addRows(61, "ours");

  // The offending rows by plain scans: every row, or those changed since the base (ids above 40).
  const auto expected = [&](bool everyRow) {
    const std::string changed = everyRow ? "1" : "%s.id > 40";
    const std::string scan = "FROM t AS x WHERE x.note IS x.note AND ";
    const std::pair<const char*, const char*> kinds[] = {
        {"check constraint", "NOT (+x.c <> 5)"},
        {"foreign key", "typeof(x.r) <> 'null' AND NOT EXISTS (SELECT 1 FROM p WHERE p.id = +x.r)"},
        {"not null", "(typeof(x.n) = 'null' OR typeof(x.r) = 'null')"},
        {"strict type", "typeof(x.s) NOT IN ('null', 'integer')"},
    };
    Rows all;
    for (const auto& kind : kinds) {
      for (const auto& id : db->rows("SELECT x.id " + scan + kind.second + " AND " + over(changed.c_str(), "x"))) {
        all.push_back(kind.first + ("|" + id));
      }
    }
    for (const UniqueKey& unique : kUniqueKeys) {
      const std::string run = "(SELECT count(*) > 1 AND max(" + over(changed.c_str(), "y") + ") FROM t AS y WHERE " +
                              "y.note IS y.note AND " + unique.sameKey + ")";
      for (const auto& id : db->rows("SELECT x.id " + scan + run)) all.push_back("unique index|" + id);
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto found = [&]() {
    return db->rows("SELECT violation_type, id FROM vask_constraint_violations_t ORDER BY 1, 2");
  };

  db->exec("BEGIN");
  db->value("SELECT vask_merge('other')");
  ASSERT_EQ(db->value("SELECT count(*) FROM vask_conflicts"), "0");
  ASSERT_EQ(db->value("SELECT count(*) FROM t"), "8");
  EXPECT_EQ(found(), expected(false));
  EXPECT_EQ(db->value("SELECT vask_verify_constraints('--all')"), "1");
  EXPECT_EQ(found(), expected(true));
  db->exec("ROLLBACK");
}

INSTANTIATE_TEST_SUITE_P(RowidAndWithoutRowid, MergedViolations, ::testing::Bool());

}  // namespace
