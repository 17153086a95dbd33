// vask_ignore, vask_docs and vask_tests on new databases: what they show before their real tables
// exist, the first write creating the table inside the writing statement (autocommit, BEGIN,
// SAVEPOINT, multi-row INSERT ... SELECT), every conflict mode behaving as on the real table, and
// a random differential of writes through vask_ignore against the real table written directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "history_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Counts real tables only: vask_ignore, vask_docs and vask_tests answer queries on a new database
// while this still gives 0, so the tests use it to tell whether the real table has been created.
std::string tableCount(const SqlDb& db, const std::string& name) {
  return db.value("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + name + "'");
}

TEST_F(HistoryFile, ANewDatabaseShowsNoRulesNoTestsAndTheGuide) {
  EXPECT_EQ(db->rows("SELECT * FROM vask_ignore"), Rows{});
  EXPECT_EQ(db->rows("SELECT * FROM vask_tests"), Rows{});
  EXPECT_EQ(db->rows("SELECT doc_name FROM vask_docs"), Rows{"AGENT.md"});
  const std::string guide = db->value("SELECT doc_text FROM vask_docs");
  EXPECT_EQ(guide.rfind("# ", 0), 0u);
  EXPECT_NE(guide.find("vask_commit"), std::string::npos);
  EXPECT_EQ(db->value("SELECT typeof(doc_text) FROM vask_docs"), "text");
  // Runs after the queries above, so it also shows that reading creates nothing.
  for (const char* name : {"vask_ignore", "vask_docs", "vask_tests"}) EXPECT_EQ(tableCount(*db, name), "0") << name;
}

TEST_F(HistoryFile, TheFirstIgnoreRuleCreatesTheTableAndStagingFollowsIt) {
  db->exec("INSERT INTO vask_ignore VALUES('tmp_%', 1)");
  EXPECT_EQ(tableCount(*db, "vask_ignore"), "1");
  EXPECT_EQ(db->rows("SELECT * FROM main.vask_ignore"), Rows{"tmp_%|1"});
  db->exec("CREATE TABLE tmp_x(a); CREATE TABLE kept(a)");
  // tmp_x matches the pattern tmp_% with ignored set to 1, so the status leaves it out and lists
  // only kept.
  EXPECT_EQ(db->rows("SELECT table_name FROM vask_status WHERE table_name IN ('tmp_x', 'kept')"), Rows{"kept"});
  db->exec("INSERT OR REPLACE INTO vask_ignore VALUES('tmp_%', 0)");
  EXPECT_EQ(db->rows("SELECT * FROM vask_ignore"), Rows{"tmp_%|0"});
}

TEST_F(HistoryFile, TheGuideMovesIntoTheRealTableOnTheFirstWrite) {
  const std::string guide = db->value("SELECT doc_text FROM vask_docs");
  // The row being updated is the built-in guide; the write must create the real table with the
  // guide in it for the update to find a row.
  db->exec("UPDATE vask_docs SET doc_text = 'x' WHERE doc_name = 'AGENT.md'");
  EXPECT_EQ(tableCount(*db, "vask_docs"), "1");
  EXPECT_EQ(db->rows("SELECT * FROM vask_docs"), Rows{"AGENT.md|x"});
  db->exec("INSERT INTO vask_docs VALUES('b.md', 'b')");
  db->exec("UPDATE vask_docs SET doc_name = 'c.md' WHERE doc_name = 'b.md'");
  EXPECT_EQ(db->rows("SELECT doc_name FROM vask_docs ORDER BY 1"), (Rows{"AGENT.md", "c.md"}));
  // An emptied table still counts as the real one, so no guide is shown. Dropping the table is
  // what brings the built-in text back.
  db->exec("DELETE FROM vask_docs");
  EXPECT_EQ(tableCount(*db, "vask_docs"), "1");
  EXPECT_EQ(db->rows("SELECT * FROM vask_docs"), Rows{});
  db->exec("DROP TABLE vask_docs");
  EXPECT_EQ(tableCount(*db, "vask_docs"), "0");
  EXPECT_EQ(db->value("SELECT doc_text FROM vask_docs WHERE doc_name = 'AGENT.md'"), guide);
}

TEST_F(HistoryFile, DeletingTheGuideOnANewDatabaseKeepsTheEmptyTable) {
  db->exec("DELETE FROM vask_docs WHERE doc_name = 'AGENT.md'");
  EXPECT_EQ(tableCount(*db, "vask_docs"), "1");
  EXPECT_EQ(db->rows("SELECT * FROM vask_docs"), Rows{});
  // Committing and reopening checks that the empty table is stored, since without it the guide
  // would appear again.
  commitAll("docs", 1);
  reopen();
  EXPECT_EQ(db->rows("SELECT * FROM vask_docs"), Rows{});
}

TEST_F(HistoryFile, ATestWithAnUnknownAssertionTypeFailsWithTheRealTablesCheck) {
  // The names in these messages are constraints of the real table, so even a refused first insert
  // has to get as far as that table's checks. The second insert uses a valid type to reach the
  // comparator check.
  EXPECT_EQ(db->error("INSERT INTO vask_tests VALUES('a', NULL, 'SELECT 1', 'other', '==', '1')"),
            "CHECK constraint failed: assertion_type_check");
  EXPECT_EQ(db->error("INSERT INTO vask_tests VALUES('a', NULL, 'SELECT 1', 'expected_rows', '~', '1')"),
            "CHECK constraint failed: assertion_comparator_check");
  db->exec("INSERT INTO vask_tests VALUES('a', 'g', 'SELECT 1', 'expected_rows', '==', '1')");
  EXPECT_EQ(db->rows("SELECT test_name, test_group FROM vask_tests"), Rows{"a|g"});
}

// The real table's creation belongs to the writing statement's transaction.
TEST_F(HistoryFile, ARolledBackFirstWriteLeavesNoRealTable) {
  // The statements run in turn on one database, so each must leave it as new for the next. The
  // last one has no BEGIN: an outermost SAVEPOINT opens the transaction itself.
  const std::vector<std::string> undone = {
      "BEGIN; INSERT INTO vask_ignore VALUES('a', 1); ROLLBACK",
      "BEGIN; SAVEPOINT s; INSERT INTO vask_tests VALUES('a', NULL, 'SELECT 1', 'expected_rows', '==', '1'); "
      "ROLLBACK TO s; RELEASE s; COMMIT",
      "SAVEPOINT s; UPDATE vask_docs SET doc_text = 'x'; ROLLBACK TO s; RELEASE s",
  };
  for (const std::string& sql : undone) {
    SCOPED_TRACE(sql);
    db->exec(sql);
    for (const char* name : {"vask_ignore", "vask_docs", "vask_tests"}) EXPECT_EQ(tableCount(*db, name), "0") << name;
    // With the creation undone the guide is the built-in row again, hence a count of 1 for
    // vask_docs.
    EXPECT_EQ(db->rows("SELECT count(*) FROM vask_ignore UNION ALL SELECT count(*) FROM vask_tests "
                       "UNION ALL SELECT count(*) FROM vask_docs"),
              (Rows{"0", "0", "1"}));
  }
  db->exec("SAVEPOINT s; INSERT INTO vask_ignore VALUES('kept', 1); RELEASE s");
  EXPECT_EQ(db->rows("SELECT * FROM vask_ignore"), Rows{"kept|1"});
}

TEST_F(HistoryFile, AMultiRowInsertSelectFillsTheNewTable) {
  db->exec(
      "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 300) "
      "INSERT INTO vask_ignore SELECT 'p' || i, i % 2 FROM c; COMMIT");
  // The values are i % 2 for i from 1 to 300, so 150 odd numbers give a sum of 150.
  EXPECT_EQ(db->value("SELECT count(*) || ' ' || sum(ignored) FROM vask_ignore"), "300 150");
  commitAll("rules", 1);
  reopen();
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_ignore"), "300");
}

// Each conflict mode on a new database (the system table forwarding to the table it creates)
// against a database whose real table exists: same error, same rows, same transaction state.
struct ConflictCase {
  const char* table;
  const char* rows;  // three rows, the third repeating the first's key
};

constexpr ConflictCase kConflictTables[] = {
    {"vask_ignore", "('a', 1), ('b', 0), ('a', 2)"},
    {"vask_docs", "('a', 'x'), ('b', 'y'), ('a', 'z')"},
    {"vask_tests",
     "('a', NULL, 'SELECT 1', 'expected_rows', '==', '1'), ('b', 'g', 'SELECT 2', 'expected_rows', '==', '1'), "
     "('a', NULL, 'SELECT 3', 'expected_rows', '==', '1')"},
};

// The order must match kConflictTables, because one index selects from both; the random test also
// takes entry 0 as vask_ignore.
constexpr const char* kRealTables[] = {
    "CREATE TABLE vask_ignore(pattern TEXT NOT NULL, ignored TINYINT NOT NULL, PRIMARY KEY(pattern))",
    "CREATE TABLE vask_docs(doc_name TEXT NOT NULL, doc_text TEXT NOT NULL, PRIMARY KEY(doc_name))",
    "CREATE TABLE vask_tests(test_name TEXT NOT NULL,test_group TEXT,test_query TEXT NOT NULL,assertion_type TEXT NOT "
    "NULL,assertion_comparator TEXT NOT NULL,assertion_value TEXT,PRIMARY KEY(test_name),CONSTRAINT "
    "assertion_type_check CHECK(assertion_type IN ('expected_rows','expected_columns','expected_single_value')),"
    "CONSTRAINT assertion_comparator_check CHECK(assertion_comparator IN ('==','!=','<','>','<=','>=')))",
};

// Error, transaction state, then the rows after COMMIT. On a new database the INSERT is the first
// write, so it reaches the system table, which creates the real table inside the statement.
Rows conflictOutcome(const SqlDb& db, const std::string& table, const std::string& insert) {
  db.exec("BEGIN");
  // A braced list is evaluated left to right, so the insert has run before the transaction state
  // is read.
  Rows outcome = {db.error(insert), sqlite3_get_autocommit(db.get()) != 0 ? "autocommit" : "open"};
  // OR ROLLBACK ends the transaction when the conflict occurs, and a COMMIT would then be an
  // error.
  if (sqlite3_get_autocommit(db.get()) == 0) db.exec("COMMIT");
  for (std::string row : db.rows("SELECT * FROM " + table + " ORDER BY 1")) {
    // The guide differs only in its text.
    outcome.push_back(row.rfind("AGENT.md|", 0) == 0 ? "AGENT.md|guide" : row);
  }
  return outcome;
}

TEST(BackingTables, EveryConflictModeBehavesAsOnTheRealTable) {
  // In vask_ignore's rows the third repeats key a. The default and OR ABORT undo the whole insert,
  // OR FAIL keeps a and b, OR IGNORE skips the third row, OR REPLACE turns a|1 into a|2, and OR
  // ROLLBACK also ends the transaction.
  for (const char* mode : {"", " OR ROLLBACK", " OR ABORT", " OR FAIL", " OR IGNORE", " OR REPLACE"}) {
    for (size_t t = 0; t < std::size(kConflictTables); ++t) {
      const std::string table = kConflictTables[t].table;
      SCOPED_TRACE(table + mode);
      const std::string insert = std::string("INSERT") + mode + " INTO " + table + " VALUES " + kConflictTables[t].rows;
      TempFolder folder;
      SqlDb fresh(folder.file("fresh.db"));
      SqlDb real(folder.file("real.db"));
      real.exec(kRealTables[t]);
      // On the new database the guide moves into the table with the first write, so the real one
      // needs that row too. It is inserted before the transaction begins, so a rollback does not
      // remove it.
      if (table == "vask_docs") real.exec("INSERT INTO vask_docs VALUES ('AGENT.md', 'guide')");
      EXPECT_EQ(conflictOutcome(fresh, table, insert), conflictOutcome(real, table, insert));
    }
  }
}

// Random writes (every conflict mode, updates and deletes, transactions and savepoints ending
// either way) through vask_ignore on a new database and straight into the real table: after every
// statement both give the same error and the same rows.
class IgnoreDifferential {
 public:
  explicit IgnoreDifferential(unsigned seed) : random_(seed) {}

  void run(const SqlDb& system, const SqlDb& real) {
    for (int step = 0; step < 60; ++step) {
      // Drawn once and run on both sides. Statements that fail, such as COMMIT with no transaction
      // open, are kept, because the error text is part of the comparison.
      const std::string sql = statement();
      SCOPED_TRACE(sql);
      EXPECT_EQ(system.error(sql), real.error(sql));
      EXPECT_EQ(sqlite3_get_autocommit(system.get()), sqlite3_get_autocommit(real.get()));
      EXPECT_EQ(system.rows("SELECT * FROM vask_ignore ORDER BY 1"), real.rows("SELECT * FROM vask_ignore ORDER BY 1"));
    }
  }

 private:
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random_));
  }
  // Five keys, k0 to k4, make conflicts frequent, and NULL from flag() breaks the NOT NULL rule on
  // ignored.
  std::string key() { return "'k" + std::to_string(std::uniform_int_distribution<int>(0, 4)(random_)) + "'"; }
  std::string flag() { return pick({"0", "1", "NULL"}); }

  std::string statement() {
    // Drawn also for statements that do not use it, so moving it into the cases would change what
    // a given seed produces.
    const std::string mode = pick({"", " OR ROLLBACK", " OR ABORT", " OR FAIL", " OR IGNORE", " OR REPLACE"});
    switch (std::uniform_int_distribution<int>(0, 9)(random_)) {
      case 0:
        return "BEGIN";
      case 1:
        return pick({"COMMIT", "ROLLBACK"});
      case 2:
        return "SAVEPOINT s";
      case 3:
        return pick({"ROLLBACK TO s", "RELEASE s"});
      case 4:
        return "UPDATE" + mode + " vask_ignore SET pattern = " + key() + " WHERE pattern = " + key();
      case 5:
        return "UPDATE" + mode + " vask_ignore SET ignored = " + flag();
      case 6:
        return "DELETE FROM vask_ignore WHERE pattern = " + key();
      // Cases 0 to 6 take one number each, leaving 7, 8 and 9 for inserts: three in ten. Both rows
      // may draw the same key and conflict with each other.
      default:
        return "INSERT" + mode + " INTO vask_ignore VALUES (" + key() + ", " + flag() + "), (" + key() + ", " + flag() +
               ")";
    }
  }

  std::mt19937 random_;
};

int differentialSeedCount() {
  const char* text = std::getenv("PALLIMER_BACKING_TABLE_SEEDS");
  // Unset, zero, negative or non-numeric text falls back to 12 seeds, as atoi gives 0 for text
  // without a leading number.
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

TEST(BackingTables, RandomWritesThroughTheSystemTableMatchTheRealTable) {
  for (int seed = 1; seed <= differentialSeedCount(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFolder folder;
    SqlDb system(folder.file("system.db"));
    SqlDb real(folder.file("real.db"));
    real.exec(kRealTables[0]);
    IgnoreDifferential(static_cast<unsigned>(seed)).run(system, real);
    // Stops at the first failing seed, whose number is in the trace and can be used to repeat the
    // run.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
