// vask_test_run: every message a stored test can end with, the selection of tests by name and
// group, the arguments a plan accepts, and the connection's own authorizer around the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "history_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Stores small SQL assertions as rows of vask_tests, runs them through vask_test_run and compares
// the status and message of each. A table of cases covers the outcomes of single tests; the
// fixture creates the data they query and a store method that writes one case as one row. Further
// tests cover selection by argument, an empty test table, statements that must not take effect,
// and a user's authorizer that has to stay in force during and after a run. Results come back
// ordered by test name within one argument, which the expected rows depend on.
struct TestCase {
  const char* query;
  const char* type;
  // Free text, so that a case can hold a comparator such as "~" that must be rejected when the
  // test runs.
  const char* comparator;
  const char* value;  // null for NULL
  // Status and message joined by '|', the form in which rows() returns them; a pass has an empty
  // message and so reads "PASS|".
  const char* outcome;
};

const TestCase kCases[] = {
    {"SELECT * FROM t", "expected_rows", "==", "3", "PASS|"},
    {"SELECT * FROM t WHERE id < 3", "expected_rows", "==", "3",
     "FAIL|Assertion failed: expected_rows equal to 3, got 2"},
    {"SELECT * FROM t", "expected_rows", ">=", "4",
     "FAIL|Assertion failed: expected_rows greater than or equal to 4, got 3"},
    {"SELECT * FROM t", "expected_rows", "<", " 4", "PASS|"},
    {"SELECT * FROM t", "expected_rows", "==", "3x", "FAIL|cannot run assertion on non integer value: 3x"},
    {"SELECT * FROM t", "expected_rows", "==", "", "FAIL|cannot run assertion on non integer value: "},
    {"SELECT * FROM t", "expected_rows", "==", "99999999999999999999",
     "FAIL|cannot run assertion on non integer value: 99999999999999999999"},
    {"SELECT * FROM t", "expected_rows", "==", nullptr, "FAIL|null is not a valid assertion for expected_rows"},
    {"SELECT * FROM t", "expected_columns", "==", nullptr, "FAIL|null is not a valid assertion for expected_columns"},
    {"SELECT id, v FROM t", "expected_columns", "==", "2", "PASS|"},
    {"SELECT id, v FROM t WHERE 0", "expected_columns", "==", "2",
     "FAIL|Assertion failed: expected_columns equal to 2, got 0"},
    {"SELECT 1; SELECT 2", "expected_rows", "==", "1", "FAIL|Can only run exactly one query"},
    {"SELECT 1;", "expected_rows", "==", "1", "PASS|"},
    {"SELECT 1; -- note", "expected_rows", "==", "1", "PASS|"},
    {"SELECT 1; /* a */ ; ", "expected_rows", "==", "1", "PASS|"},
    {"SELECT 1; nonsense", "expected_rows", "==", "1", "FAIL|Can only run exactly one query"},
    {"SELECT 1; PRAGMA user_version", "expected_rows", "==", "1", "FAIL|Cannot execute PRAGMA queries"},
    {"-- nothing", "expected_rows", "==", "1", "FAIL|Can only run exactly one query"},
    {"PRAGMA table_info(t)", "expected_rows", "==", "1", "FAIL|Cannot execute PRAGMA queries"},
    // A pragma's table-valued function only reads; the authorizer sees a read, not a PRAGMA.
    {"SELECT * FROM pragma_table_info('t')", "expected_rows", "==", "2", "PASS|"},
    {"DELETE FROM t", "expected_rows", "==", "0", "FAIL|Cannot execute write queries"},
    {"SELECT vask_commit('-m', 'x')", "expected_rows", "==", "1", "FAIL|Cannot execute write queries"},
    {"SELECT vask_version() IS NOT NULL", "expected_single_value", "==", "true", "PASS|"},
    {"SELECT * FROM vask_test_run()", "expected_rows", "==", "1", "FAIL|Cannot call vask_test_run in vask_tests"},
    {"SELECT 1; SELECT * FROM vask_test_run()", "expected_rows", "==", "1",
     "FAIL|Cannot call vask_test_run in vask_tests"},
    {"SELECT * FROM missing", "expected_rows", "==", "1", "FAIL|query error: table not found: missing"},
    {"SELECT nosuch FROM t", "expected_rows", "==", "1", "FAIL|query error: no such column: nosuch"},
    {"SELECT abs(-9223372036854775807 - 1)", "expected_rows", "==", "1", "FAIL|Query error: integer overflow"},
    {"SELECT 1", "expected_single_value", "==", "true", "PASS|"},
    {"SELECT '1'", "expected_single_value", "==", "TRUE", "PASS|"},
    {"SELECT 0", "expected_single_value", "==", "t",
     "FAIL|Assertion failed: expected_single_value equal to true, got false"},
    {"SELECT 2", "expected_single_value", "==", "F", "PASS|"},
    {"SELECT 'yes'", "expected_single_value", "!=", "true", "PASS|"},
    {"SELECT 1", "expected_single_value", "!=", "true",
     "FAIL|Assertion failed: expected_single_value not equal to true, got true"},
    {"SELECT 1", "expected_single_value", "<", "true",
     "FAIL|< is not a valid comparison for boolean values. Only '==' and '!=' are supported"},
    {"SELECT 1.0", "expected_single_value", "==", "true",
     "FAIL|Could not convert value to boolean: unexpected SQLite type 2"},
    {"SELECT 1", "expected_single_value", "==", "1", "PASS|"},
    {"SELECT 2", "expected_single_value", "==", "1", "FAIL|Assertion failed: expected_single_value equal to 1, got 2"},
    {"SELECT 2", "expected_single_value", "==", "two", "FAIL|Could not compare non integer value 'two', with 2"},
    {"SELECT 2.5", "expected_single_value", ">", "2.25", "PASS|"},
    {"SELECT 2.5", "expected_single_value", "==", "x", "FAIL|Could not compare non float value 'x', with 2.500000"},
    {"SELECT 2.5", "expected_single_value", "==", "3",
     "FAIL|Assertion failed: expected_single_value equal to 3, got 2.5"},
    {"SELECT d FROM money", "expected_single_value", "==", "3",
     "FAIL|Assertion failed: expected_single_value equal to 3, got 2.50"},
    {"SELECT 'b'", "expected_single_value", "<", "c", "PASS|"},
    {"SELECT 'b'", "expected_single_value", ">=", "c",
     "FAIL|Assertion failed: expected_single_value greater than or equal to c, got b"},
    {"SELECT NULL", "expected_single_value", "==", nullptr, "PASS|"},
    {"SELECT 5", "expected_single_value", "==", nullptr,
     "FAIL|Assertion failed: expected_single_value equal to NULL, got 5"},
    {"SELECT 5", "expected_single_value", "!=", nullptr, "PASS|"},
    {"SELECT NULL", "expected_single_value", "!=", nullptr,
     "FAIL|Assertion failed: expected_single_value not equal to NULL, got NULL"},
    {"SELECT NULL", "expected_single_value", "<", nullptr, "FAIL|< is not a valid comparison for NULL values"},
    {"SELECT x'00'", "expected_single_value", "==", "0", "FAIL|expected_single_value does not support BLOB values"},
    {"SELECT NULL", "expected_single_value", "==", "0",
     "FAIL|expected_single_value cannot compare a NULL value with '0': NULL values are not supported"},
    {"SELECT 1 WHERE 0", "expected_single_value", "==", "1",
     "FAIL|expected_single_value expects exactly one cell. Received 0 rows"},
    {"SELECT 1, 2", "expected_single_value", "==", "1",
     "FAIL|expected_single_value expects exactly one cell. Received multiple columns"},
    {"SELECT id FROM t", "expected_single_value", "==", "1",
     "FAIL|expected_single_value expects exactly one cell. Received multiple rows"},
    {"SELECT 1", "expected_single_value", "~", "1", "FAIL|~ is not a valid comparison type"},
    {"SELECT 1", "expected_other", "==", "1", "FAIL|expected_other is not a valid assertion type"},
};

// Gives each test a fresh pair of tables and a way to store assertions about them.
class TestRun : public HistoryFile {
 protected:
  void SetUp() override {
    // The three rows of t are what the row counts in the cases refer to. money.d is declared with
    // two decimals, so its 2.5 is reported as 2.50, while a plain 2.5 stays 2.5.
    db->exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');"
        "CREATE TABLE money(d DECIMAL(10, 2)); INSERT INTO money VALUES (2.5)");
  }

  // Stores a test through the system table; unknown types and comparators get past the checks of
  // the real table only with them switched off.
  void store(const std::string& name, const std::string& group, const TestCase& test) const {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->get(), "INSERT INTO vask_tests VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite copy the text. The case's own strings are bound with
    // SQLITE_STATIC instead, so they have to stay alive until the statement is finalized below.
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    // A parameter that is never bound is NULL, so an empty group stores no group at all; a null
    // value is stored the same way.
    if (!group.empty()) sqlite3_bind_text(insert, 2, group.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, test.query, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, test.type, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, test.comparator, -1, SQLITE_STATIC);
    if (test.value != nullptr) sqlite3_bind_text(insert, 6, test.value, -1, SQLITE_STATIC);
    // This may follow the prepare: SQLite expires prepared statements when such a setting changes,
    // and one made by sqlite3_prepare_v2 is compiled again at its next step with its bindings
    // kept.
    db->exec("PRAGMA ignore_check_constraints = ON");
    // EXPECT rather than ASSERT, so that after a failed insert the statement is still finalized
    // and the checks are switched on again.
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db->get());
    sqlite3_finalize(insert);
    db->exec("PRAGMA ignore_check_constraints = OFF");
  }
};

TEST_F(TestRun, EveryOutcomeOfOneTest) {
  // Counted before the run, because one case calls vask_commit and would add a commit if it were
  // let through.
  const std::string commits = db->value("SELECT count(*) FROM vask_log");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    char name[16];
    // Zero padding makes name order equal array order: without it "case10" would sort before
    // "case2", and rows[i] would no longer belong to kCases[i].
    std::snprintf(name, sizeof name, "case%03zu", i);
    store(name, "", kCases[i]);
  }
  const Rows rows = db->rows("SELECT test_name, status, message FROM vask_test_run()");
  // ASSERT stops here on a wrong count, since the loop below indexes rows by the number of cases.
  ASSERT_EQ(rows.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].query);
    // Cuts the name off at the first '|': "case000|PASS|" becomes "PASS|". Later bars belong to
    // the outcome.
    EXPECT_EQ(rows[i].substr(rows[i].find('|') + 1), kCases[i].outcome);
  }
  // Nothing a test tried stayed done.
  EXPECT_EQ(db->value("SELECT count(*) FROM t"), "3");
  EXPECT_EQ(db->value("SELECT count(*) FROM vask_log"), commits);
}

// ATTACH prepares as a read-only statement but opens or creates the file it names.
TEST_F(TestRun, AnAttachingTestIsAWriteAndCreatesNoFile) {
  const std::string path = folder.file("attached.db");
  const std::string attach = "ATTACH '" + path + "' AS other";
  // SQLite cannot detach main, so a DETACH that got as far as running would give a different
  // message from the one expected.
  const std::string detach = "DETACH main";
  // The last field, the outcome, is not stored; the expected results are written out in the check
  // below.
  store("attach", "", {attach.c_str(), "expected_rows", "==", "0", ""});
  store("detach", "", {detach.c_str(), "expected_rows", "==", "0", ""});
  EXPECT_EQ(db->rows("SELECT test_name, status, message FROM vask_test_run()"),
            (Rows{"attach|FAIL|Cannot execute write queries", "detach|FAIL|Cannot execute write queries"}));
  // Mode "r" opens only a file that exists, so a null result shows that none was created.
  EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);
}

TEST_F(TestRun, ArgumentsSelectByNameThenGroup) {
  const TestCase pass = {"SELECT 1", "expected_rows", "==", "1", ""};
  // b is stored before a, so the results below show name order rather than insertion order.
  store("b", "smoke", pass);
  store("a", "smoke", pass);
  // This test's name equals the group of the two above, which makes the argument 'smoke'
  // ambiguous.
  store("smoke", "", pass);
  store("c", "other", pass);
  // The name wins: only the test called smoke runs, not the group's a and b.
  EXPECT_EQ(db->rows("SELECT test_name, test_group_name, query, status, message FROM vask_test_run('smoke')"),
            Rows{"smoke||SELECT 1|PASS|"});
  // Each argument adds its own rows in argument order and repeats are kept: 'other' gives c, 'c'
  // gives c again, and '*' gives all four by name.
  EXPECT_EQ(db->rows("SELECT test_name FROM vask_test_run('other', 'c', '*')"),
            (Rows{"c", "c", "a", "b", "c", "smoke"}));
  // With no test of that name left, the same argument falls through to the group.
  db->exec("DELETE FROM vask_tests WHERE test_name = 'smoke'");
  EXPECT_EQ(db->rows("SELECT test_name, test_group_name FROM vask_test_run('smoke')"), (Rows{"a|smoke", "b|smoke"}));
  // Arguments can also be given as columns. Their number sets the order, not their place in the
  // WHERE clause, and the gap at arg1 and arg2 is allowed.
  EXPECT_EQ(db->rows("SELECT test_name FROM vask_test_run WHERE arg3 = 'c' AND arg0 = 'a'"), (Rows{"a", "c"}));
  // One unknown argument fails the whole statement, even though 'a' before it exists.
  EXPECT_EQ(db->error("SELECT * FROM vask_test_run('a', 'nosuch')"), "could not find tests for argument: nosuch");
  EXPECT_EQ(db->error("SELECT * FROM vask_test_run(NULL)"), "could not find tests for argument: NULL");

  sqlite3_stmt* bound = nullptr;
  // A bound parameter counts as a literal, since its value is fixed before the first step; a
  // column of a joined table, tried below, does not.
  ASSERT_EQ(sqlite3_prepare_v2(db->get(), "SELECT test_name FROM vask_test_run(?)", -1, &bound, nullptr), SQLITE_OK);
  sqlite3_bind_text(bound, 1, "c", -1, SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(bound), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(bound, 0)), "c");
  sqlite3_finalize(bound);
  db->exec("CREATE TABLE names(n); INSERT INTO names VALUES ('a')");
  EXPECT_EQ(db->error("SELECT * FROM names, vask_test_run(names.n)"), "vask_test_run requires literal arguments");
}

TEST_F(TestRun, NoTestsAtAll) {
  // Before anything was stored only the presence of an error is checked, not its text.
  EXPECT_NE(db->error("SELECT * FROM vask_test_run()"), "");
  db->exec("INSERT INTO vask_tests VALUES ('a', NULL, 'SELECT 1', 'expected_rows', '==', '1')");
  // The insert and delete leave vask_tests empty but used. From here the message is exact, and a
  // call without arguments reports the same "*" as an explicit one.
  db->exec("DELETE FROM vask_tests");
  EXPECT_EQ(db->error("SELECT * FROM vask_test_run()"), "could not find tests for argument: *");
  EXPECT_EQ(db->error("SELECT * FROM vask_test_run('*')"), "could not find tests for argument: *");
}

// The user's authorizer sees what the tests prepare and keeps the connection afterwards.
struct Seen {
  // Table names in the order of the callbacks, with repeats: one entry for each column read that
  // SQLite reports.
  std::vector<std::string> reads;
};

// For SQLITE_READ the first text is the table and the second the column. SQLITE_DENY makes the
// prepare fail with "access to secret.x is prohibited", whereas SQLITE_IGNORE would let it succeed
// and read NULL. The null check has to come before the comparison, which builds a std::string from
// the pointer.
int recordReads(void* argument, int action, const char* a, const char*, const char*, const char*) {
  if (action == SQLITE_READ && a != nullptr) static_cast<Seen*>(argument)->reads.emplace_back(a);
  if (action == SQLITE_READ && a != nullptr && std::string(a) == "secret") return SQLITE_DENY;
  return SQLITE_OK;
}

TEST_F(TestRun, TheUsersAuthorizerSeesEveryStatementAndStays) {
  db->exec("CREATE TABLE secret(x)");
  store("t", "", {"SELECT id FROM t", "expected_rows", "==", "3", ""});
  store("u", "", {"SELECT x FROM secret", "expected_rows", "==", "0", ""});
  Seen seen;
  // Installed after the table and the tests are stored, so the setup is neither recorded nor
  // denied.
  sqlite3_set_authorizer(db->get(), recordReads, &seen);
  EXPECT_EQ(db->rows("SELECT test_name, status, message FROM vask_test_run()"),
            (Rows{"t|PASS|", "u|FAIL|query error: access to secret.x is prohibited"}));
  // A search rather than an equality, as the list may also hold other tables read during the run.
  EXPECT_NE(std::find(seen.reads.begin(), seen.reads.end(), "t"), seen.reads.end());
  // Emptied so that the next check sees the reads of a single statement: one column of t, one
  // entry. An authorizer lost during the run would leave the list empty.
  seen.reads.clear();
  db->exec("SELECT v FROM t");
  EXPECT_EQ(seen.reads, Rows{"t"});
  EXPECT_EQ(db->error("SELECT x FROM secret"), "access to secret.x is prohibited");
  // The callback holds the address of the local seen, while the connection belongs to the fixture
  // and outlives this body.
  sqlite3_set_authorizer(db->get(), nullptr, nullptr);
}

}  // namespace
