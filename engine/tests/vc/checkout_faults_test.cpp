// Failures in the middle of a branch switch and of a table restore: every allocation and every
// write may fail, and each failing run leaves the session, the tables, both branches' working sets
// and the file as it was, until a run succeeds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "support/fault_vfs.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// main gets an uncommitted row and an uncommitted column after f was created, so a run that fails
// halfway would show in the rows, in the schema or in the dirty flags.
constexpr const char* kSetup =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v); INSERT INTO t VALUES(1, 'one');"
    "SELECT vask_commit('-Am', 'c1'); SELECT vask_branch('f');"
    "INSERT INTO t VALUES(2, 'main edit'); ALTER TABLE t ADD COLUMN c;";

// What a failed call must leave as it was.
struct Observed {
  std::string branch;
  Rows rows;
  Rows schema;
  // Hash and dirty flag of both branches, which catches a change to the branch the session is not
  // on.
  Rows branches;
  bool operator==(const Observed&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages
// instead of dumping bytes.
void PrintTo(const Observed& o, std::ostream* out) {
  *out << o.branch << " rows:";
  for (const auto& r : o.rows) *out << " " << r;
  *out << " schema:";
  for (const auto& r : o.schema) *out << " " << r;
  *out << " branches:";
  for (const auto& r : o.branches) *out << " " << r;
}

Observed observe(const SqlDb& db) {
  return {db.value("SELECT active_branch()"), db.rows("SELECT * FROM t ORDER BY id"),
          db.rows("SELECT name, sql FROM sqlite_master ORDER BY name"),
          db.rows("SELECT name, hash, dirty FROM vask_branches ORDER BY name")};
}

struct FaultCase {
  const char* name;
  const char* call;
  const char* branchAfter;
  Rows rowsAfter;
};

// Both calls end with the single committed row and without column c. They differ in the branch:
// the switch moves to f, the restore of table t stays on main.
const FaultCase kCases[] = {
    {"Switch", "SELECT vask_checkout('f')", "f", {"1|one"}},
    {"Restore", "SELECT vask_checkout('t')", "main", {"1|one"}},
};

class CheckoutAllocation : public ::testing::TestWithParam<FaultCase> {};

// Each run starts from a fresh file.
TEST_P(CheckoutAllocation, FailedRunsChangeNothing) {
  alloc_faults::install();
  for (int n = 1;; ++n) {
    // Stops a run that would otherwise loop for ever if the call kept failing.
    ASSERT_LT(n, 100000) << "never got through";
    TempFolder folder;
    const std::string path = folder.file("faults.db");
    SqlDb db(path);
    db.exec(kSetup);
    const Observed before = observe(db);
    // Armed after the first observation and disarmed before the next, so the failure can hit
    // nothing but the call under test.
    alloc_faults::failOnly(n);
    const int rc = sqlite3_exec(db.get(), GetParam().call, nullptr, nullptr, nullptr);
    const int attempts = alloc_faults::attempts();
    alloc_faults::failOnly(0);
    if (rc == SQLITE_OK) {
      EXPECT_EQ(db.value("SELECT active_branch()"), GetParam().branchAfter) << "allocation " << n;
      EXPECT_EQ(db.rows("SELECT * FROM t ORDER BY id"), GetParam().rowsAfter) << "allocation " << n;
      // Success alone does not end the loop, because a call can survive a failed allocation. If a
      // run makes 500 attempts, n = 500 still fails the last one, and n = 501 is not reached and
      // ends the test.
      if (attempts < n) break;  // the failing allocation was never reached
      continue;
    }
    ASSERT_EQ(observe(db), before) << "allocation " << n << ": " << sqlite3_errmsg(db.get());
    // A second connection checks the file; the check above could be satisfied by what the first
    // one holds in memory.
    SqlDb reopened(path);
    ASSERT_EQ(observe(reopened), before) << "allocation " << n << " after reopening";
  }
}

INSTANTIATE_TEST_SUITE_P(SwitchAndRestore, CheckoutAllocation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CheckoutWrites : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CheckoutWrites, FailedWritesChangeNothing) {
  // One file serves all runs, unlike the allocation test: a failed run must leave it as it was, so
  // the next can start from it and one observation serves as the reference.
  TempFolder folder;
  const std::string path = folder.file("faults.db");
  const std::string uri = "file:" + path + "?vfs=" + fault_vfs::get()->zName;
  {
    SqlDb setup(path);
    setup.exec(kSetup);
  }
  Observed before;
  {
    SqlDb db(uri);
    before = observe(db);
  }
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "never succeeded";
    fault_vfs::reset();
    int rc = SQLITE_OK;
    {
      SqlDb db(uri);
      // Armed after the connection is open, so opening cannot use up the failure.
      fault_vfs::failNth(fault_vfs::Operation::kWrite, n);
      rc = sqlite3_exec(db.get(), GetParam().call, nullptr, nullptr, nullptr);
      // A run that succeeds must not have met the failing write.
      if (rc == SQLITE_OK) EXPECT_LT(fault_vfs::calls(fault_vfs::Operation::kWrite), n) << "write " << n;
      // Disarmed before observing, so that the check itself cannot hit the failing write.
      fault_vfs::reset();
      if (rc != SQLITE_OK) {
        ASSERT_EQ(observe(db), before) << "write " << n << ": " << sqlite3_errmsg(db.get());
      }
    }
    // The first success ends the loop, since a successful run must have made fewer than n writes.
    if (rc == SQLITE_OK) break;
    SqlDb reopened(uri);
    ASSERT_EQ(observe(reopened), before) << "write " << n << " after reopening";
  }
  SqlDb reopened(uri);
  EXPECT_EQ(reopened.value("SELECT active_branch()"), "main");  // a new connection opens on the default branch
  EXPECT_GT(reopened.rows("SELECT * FROM t").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SwitchAndRestore, CheckoutWrites, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckoutFaults, AStatementReadingTheTableKeepsEverything) {
  TempFolder folder;
  SqlDb db(folder.file("reading.db"));
  db.exec(kSetup);
  const Observed before = observe(db);
  // The outer SELECT is still reading t when the function runs for its first row, and the switch
  // would replace that table under the open cursor.
  EXPECT_EQ(db.error("SELECT vask_checkout('f') FROM t"), "database table is locked");
  EXPECT_EQ(observe(db), before);
}

}  // namespace
