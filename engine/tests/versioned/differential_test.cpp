// Random schemas and statement sequences run side by side on a file of the backend under test
// and on a stock file through the reference library; after every statement the result codes,
// the changed-row counts, every table's content and a random index-driven query must agree.
// Seeds are fixed, so a failure names a sequence that reproduces (PALLIMER_DIFFERENTIAL_SEEDS runs
// more of them, see differential_seeds.h).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "differential_seeds.h"
#include "sql_connection.h"

namespace {

using versioned::onTestedScan;
using versioned::ScratchDir;
using versioned::SqlConnection;

struct Table {
  std::string name;
  bool withoutRowid = false;  // primary key (a, b) instead of an integer id
};

// Turns a seed into a schema and a run of SQL text. All choices draw from one generator, so
// adding, dropping or reordering a draw changes the later statements of that seed. It never looks
// at a database, so statements may fail.
class StatementSource {
 public:
  explicit StatementSource(unsigned seed) : random_(seed) {
    // One to three tables, t0 to t2, drawn here so that schema() uses no draws and can be called
    // again.
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) tables_.push_back({"t" + std::to_string(i), pick(3) == 0});
  }

  std::vector<std::string> schema() const {
    std::vector<std::string> sql;
    for (const auto& t : tables_) {
      // The key (a, b) rejects NULL and, through NOCASE, takes (1, 'a') and (1, 'A') as
      // duplicates. Column d has no type, so it keeps each value's own type.
      sql.push_back(t.withoutRowid ? "CREATE TABLE " + t.name +
                                         "(a INT, b TEXT COLLATE NOCASE, c REAL, d, PRIMARY KEY(a, b)) WITHOUT ROWID"
                                   : "CREATE TABLE " + t.name + "(id INTEGER PRIMARY KEY, a INT, b TEXT, c REAL, d)");
    }
    return sql;
  }

  const std::vector<Table>& tables() const { return tables_; }

  std::string next() {
    const Table& t = tables_[static_cast<size_t>(pick(static_cast<int>(tables_.size())))];
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        return insert(t);
      case 6: case 7: case 8:
        return "UPDATE " + t.name + " SET " + column() + " = " + value() + " WHERE " + condition();
      case 9:
        // Leaves d a blob whatever it held; without coalesce a NULL would stay NULL instead of
        // becoming x'78'. The blob condition in probe() finds such rows.
        return "UPDATE " + t.name + " SET c = c * 2, d = CAST(coalesce(d, '') || 'x' AS BLOB) WHERE " + condition();
      case 10: case 11:
        return "DELETE FROM " + t.name + " WHERE " + condition();
      case 12: case 13:
        return upsert(t);
      case 14: {
        const std::string cols[] = {"a", "b", "c", "d", "a DESC, c", "b COLLATE NOCASE, a", "c DESC", "d, b DESC"};
        // A name already taken makes this a no-op even if the columns differ. A unique index fails
        // where rows already repeat; once made, only a rollback removes it, since DROP INDEX below
        // uses the i names.
        return std::string(pick(4) == 0 ? "CREATE UNIQUE INDEX IF NOT EXISTS u" : "CREATE INDEX IF NOT EXISTS i") +
               std::to_string(pick(6)) + "_" + t.name + " ON " + t.name + "(" + cols[pick(8)] + ")";
      }
      case 15:
        return "DROP INDEX IF EXISTS i" + std::to_string(pick(6)) + "_" + t.name;
      default: {
        const std::string savepoint = "s" + std::to_string(pick(3));
        // Drawn without tracking the transaction state, so a COMMIT outside a transaction or a
        // RELEASE of an unknown savepoint can come up and must fail alike on both files.
        const std::string control[] = {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT " + savepoint,
                                       "ROLLBACK TO " + savepoint, "RELEASE " + savepoint};
        return control[pick(6)];
      }
    }
  }

  // A query that reads through whatever index serves its range.
  std::string probe() {
    const Table& t = tables_[static_cast<size_t>(pick(static_cast<int>(tables_.size())))];
    // Ordering by the primary key fixes the row order whichever index is read.
    const std::string key = t.withoutRowid ? "a, b" : "id";
    const int low = pick(40) - 20;
    // All four conditions are built before one is picked, so each call uses the same number of
    // draws. With pick(40) = 5 and pick(30) = 10 the first is "a BETWEEN -15 AND -5".
    const std::string where[] = {"a BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + pick(30)),
                                 "b >= " + text() + " COLLATE NOCASE", "c < " + std::to_string(pick(50)) + ".5",
                                 "d IS NOT NULL AND typeof(d) = 'blob'"};
    return "SELECT " + key + ", a, b, c, d FROM " + t.name + " WHERE " + where[pick(4)] + " ORDER BY " + key;
  }

 private:
  // Gives 0 to n - 1; n must be positive. The standard fixes the numbers mt19937 yields for a
  // seed, but not those of its distributions.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  std::string text() {
    const std::string words[] = {"'a'", "'A'", "'b'", "'abc'", "'ABC'", "''", "'zz '", "'x y'", "'\xc3\xa9t\xc3\xa9'"};
    return words[pick(9)];
  }

  std::string value() {
    switch (pick(12)) {
      case 0: return "NULL";
      // From -20 to 39, the range condition() draws from, so conditions often match rows.
      case 1: case 2: case 3: return std::to_string(pick(60) - 20);
      case 4: {
        // The REAL column c stores 9007199254740993 as 9007199254740992, since a double cannot
        // hold it exactly.
        const std::string edges[] = {"9223372036854775807", "-9223372036854775808", "9007199254740993", "4294967296"};
        return edges[pick(4)];
      }
      case 5: return std::to_string(pick(100) - 50) + "." + std::to_string(pick(100));
      // Becomes the integer 2 in column a but stays a real in d.
      case 6: return "2.0";
      case 7: case 8: return text();
      case 9: return "x'" + std::string(pick(2) ? "00ff" : "") + "'";
      case 10: return "zeroblob(" + std::to_string(pick(3000)) + ")";
      default: return "(" + text() + " || '')";  // text made by an expression
    }
  }

  std::string column() {
    const char* columns[] = {"a", "b", "c", "d"};
    return columns[pick(4)];
  }

  std::string condition() {
    const int a = pick(60) - 20;
    switch (pick(5)) {
      case 0: return "a = " + std::to_string(a);
      case 1: return "a BETWEEN " + std::to_string(a) + " AND " + std::to_string(a + pick(15));
      case 2: return "b = " + text();
      case 3: return "c > " + std::to_string(pick(60)) + " OR d IS NULL";
      // The divisor is 2 to 6; with 0 SQLite would give NULL and no row would match.
      default: return "a % " + std::to_string(2 + pick(5)) + " = 0";
    }
  }

  std::string rowValues(const Table& t) {
    std::string row = "(";
    // A NULL id lets SQLite choose the number, so both files must choose alike. Ids from 0 to 199
    // repeat in a long run, which brings the conflict clauses into play.
    if (!t.withoutRowid) row += (pick(3) == 0 ? "NULL" : std::to_string(pick(200))) + ", ";
    return row + value() + ", " + value() + ", " + value() + ", " + value() + ")";
  }

  std::string insert(const Table& t) {
    const std::string verbs[] = {"INSERT", "INSERT OR IGNORE", "INSERT OR REPLACE", "REPLACE"};
    std::string sql = verbs[pick(4)] + " INTO " + t.name + " VALUES" + rowValues(t);
    for (int extra = pick(4); extra > 0; --extra) sql += ", " + rowValues(t);
    return sql;
  }

  std::string upsert(const Table& t) {
    const std::string target = t.withoutRowid ? "(a, b)" : "(id)";
    // Only a clash on the target key takes this action; one on a unique index over other columns
    // still fails the statement. The condition tests the row already there.
    const std::string action =
        pick(3) == 0 ? "NOTHING" : "UPDATE SET c = coalesce(c, 0) + 1, d = excluded.d WHERE " + condition();
    return "INSERT INTO " + t.name + " VALUES" + rowValues(t) + " ON CONFLICT" + target + " DO " + action;
  }

  std::mt19937 random_;
  std::vector<Table> tables_;
};

std::vector<std::string> contents(SqlConnection& db, const Table& t) {
  return db.rows("SELECT * FROM " + t.name + " ORDER BY " + (t.withoutRowid ? "a, b" : "id"));
}

class Differential : public ::testing::TestWithParam<std::tuple<sqllogic::Backend, unsigned>> {};

// Stops at the first difference, because once the files differ later steps say nothing new.
TEST_P(Differential, EveryStatementGivesTheReferenceResults) {
  const auto& [backend, seed] = GetParam();
  SKIP_UNLESS_AVAILABLE(backend);
  ScratchDir dir("differential");
  SqlConnection tested(backend, dir.path() / "tested.db");
  SqlConnection reference(sqllogic::referenceBackend(), dir.path() / "reference.db");
  ASSERT_TRUE(tested.isOpen() && reference.isOpen());
  // Every statement commits on its own; waiting for the disk would only slow the run down.
  tested.exec("PRAGMA synchronous=OFF");
  reference.exec("PRAGMA synchronous=OFF");

  StatementSource source(seed);
  for (const auto& sql : source.schema()) {
    ASSERT_EQ(tested.exec(sql), versioned::kSqliteOk) << tested.error();
    ASSERT_EQ(reference.exec(sql), versioned::kSqliteOk) << reference.error();
  }
  for (int step = 0; step < 400; ++step) {
    const std::string sql = source.next();
    // Called before the statement runs, so it meets the tested file in the state the statement
    // will find.
    const std::string referenceSql = onTestedScan(tested, sql);
    const int testedRc = tested.exec(sql);
    const int referenceRc = reference.exec(referenceSql);
    const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + sql;
    // A failure is accepted as long as both sides give the same code; the messages are only
    // printed.
    ASSERT_EQ(testedRc, referenceRc) << where << "\n  " << tested.error() << "\n  versus " << reference.error();
    ASSERT_EQ(tested.changes(), reference.changes()) << where;
    for (const auto& table : source.tables()) {
      ASSERT_EQ(contents(tested, table), contents(reference, table)) << where;
    }
    const std::string probe = source.probe();
    // The table contents agreed just before, so a difference here points to how rows are searched
    // rather than to what is stored.
    ASSERT_EQ(tested.rows(probe), reference.rows(probe)) << where << "\n  probe: " << probe;
  }
  // The run may end inside a transaction. If none is open this fails, and the result is not
  // checked.
  tested.exec("COMMIT");
  reference.exec("COMMIT");
  EXPECT_EQ(tested.rows("PRAGMA integrity_check"), (std::vector<std::string>{"'ok'"}));
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential,
                         ::testing::Combine(::testing::Values(sqllogic::engineStockBackend(),
                                                              sqllogic::engineVersionedBackend()),
                                            ::testing::ValuesIn(versioned::differentialSeeds(
                                                {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}))),
                         [](const auto& info) { return versioned::backendSeedName(info); });

}  // namespace
