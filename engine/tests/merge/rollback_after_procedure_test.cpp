// What a procedure run in autocommit makes of the working tables stays when a later transaction,
// savepoint or failing statement rolls back: the rollback returns to the procedure's result, not to
// the tables the procedure replaced, and a reopen finds the same. Each case runs twice on files of
// its own: once as it is (the reference), once followed by the rollback. The procedure also leaves
// no transaction behind that would keep another connection from writing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// main at c1; feature one commit ahead with t1's row changed.
constexpr const char* kTwoBranches =
    "CREATE TABLE t1(id INTEGER PRIMARY KEY, a INTEGER); CREATE TABLE t2(id INTEGER PRIMARY KEY, x INTEGER);"
    "CREATE TABLE t3(k TEXT PRIMARY KEY, v INTEGER); INSERT INTO t1 VALUES(1, 1);"
    "SELECT vask_commit('-A', '-m', 'c1'); SELECT vask_checkout('-b', 'feature');"
    "UPDATE t1 SET a = 2 WHERE id = 1; SELECT vask_commit('-A', '-m', 'c2'); SELECT vask_checkout('main');";
// main one commit of its own past c1, so merging feature is a full merge.
constexpr const char* kDiverged = "INSERT INTO t3 VALUES('m', 1); SELECT vask_commit('-A', '-m', 'm1');";
constexpr const char* kUncommittedRow = "INSERT INTO t3 VALUES('b', 3);";

struct ProcedureCase {
  const char* name;
  const char* setup;
  const char* call;
};

const ProcedureCase kProceduresInAutocommit[] = {
    {"fast-forward merge", "", "SELECT vask_merge('feature')"},
    {"merge --no-ff", "", "SELECT vask_merge('--no-ff', 'feature')"},
    {"fast-forward merge --squash", "", "SELECT vask_merge('--squash', 'feature')"},
    {"fast-forward merge --no-commit", "", "SELECT vask_merge('--no-commit', 'feature')"},
    // With the schema hashes refreshed by the status read, none of the merge's own statements ends
    // a write transaction it opens: without a transaction of its own the merge would be stored
    // inside one that outlives the call.
    {"fast-forward merge --squash after a status read", "SELECT count(*) FROM vask_status",
     "SELECT vask_merge('--squash', 'feature')"},
    {"merge commit", kDiverged, "SELECT vask_merge('feature')"},
    {"merge --no-commit", kDiverged, "SELECT vask_merge('--no-commit', 'feature')"},
    {"merge --squash", kDiverged, "SELECT vask_merge('--squash', 'feature')"},
    {"rebase", kDiverged, "SELECT vask_rebase('feature')"},
    {"table restored from the staged state", kUncommittedRow, "SELECT vask_checkout('t3')"},
    {"table restored from a revision", kDiverged, "SELECT vask_checkout('HEAD~1', 't3')"},
    {"hard reset after a status read", "SELECT count(*) FROM vask_status; INSERT INTO t3 VALUES('b', 3);",
     "SELECT vask_reset('--hard')"},
    {"commit after a status read", "SELECT count(*) FROM vask_status; INSERT INTO t3 VALUES('b', 3);",
     "SELECT vask_commit('-Am', 'c3')"},
};

struct LaterRollback {
  const char* name;
  const char* sql;
};

const LaterRollback kLaterRollbacks[] = {
    {"ROLLBACK", "BEGIN; INSERT INTO t2 VALUES(9, 9); ROLLBACK;"},
    {"ROLLBACK TO", "SAVEPOINT s; INSERT INTO t2 VALUES(9, 9); ROLLBACK TO s; RELEASE s;"},
    {"failing statement", "INSERT INTO t1 VALUES(1, 9)"},  // t1 holds the key 1 in every case
};

// Tables, rows, status, history by message and merge state: everything a procedure may change,
// with nothing that depends on when a commit was made.
Rows observedState(const SqlDb& db) {
  Rows state;
  for (const char* query : {"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                            "SELECT 't1', * FROM t1 ORDER BY id", "SELECT 't3', * FROM t3 ORDER BY k",
                            "SELECT table_name, staged, status FROM vask_status ORDER BY table_name, staged",
                            "SELECT message FROM vask_log", "SELECT is_merging, source FROM vask_merge_status"}) {
    for (const std::string& row : db.rows(query)) state.push_back(row);
  }
  return state;
}

class RollbackAfterProcedure : public ::testing::Test {
 protected:
  // The state the procedure leaves, on a file of its own.
  Rows reference(const ProcedureCase& procedure) {
    SqlDb db(folder.file(std::string("reference-") + procedure.name));
    db.exec(kTwoBranches);
    db.exec(procedure.setup);
    const Rows answer = db.rows(procedure.call);
    EXPECT_TRUE(answer.empty() || answer[0].rfind("error: ", 0) != 0) << answer[0];
    return observedState(db);
  }

  TempFolder folder;
};

TEST_F(RollbackAfterProcedure, KeepsWhatTheProcedureMadeDurable) {
  for (const ProcedureCase& procedure : kProceduresInAutocommit) {
    const Rows expected = reference(procedure);
    for (const LaterRollback& rollback : kLaterRollbacks) {
      SCOPED_TRACE(std::string(procedure.name) + ", then " + rollback.name);
      const std::string file = folder.file(std::string(procedure.name) + "-" + rollback.name);
      auto db = std::make_unique<SqlDb>(file);
      db->exec(kTwoBranches);
      db->exec(procedure.setup);
      (void)db->rows(procedure.call);
      (void)sqlite3_exec(db->get(), rollback.sql, nullptr, nullptr, nullptr);
      EXPECT_EQ(observedState(*db), expected);
      db = std::make_unique<SqlDb>(file);
      EXPECT_EQ(observedState(*db), expected) << "after a reopen";
    }
  }
}

// A procedure in autocommit ends with its statement: it leaves no transaction open and no writer
// lock held, so another connection writes at once.
TEST_F(RollbackAfterProcedure, LeavesNoTransactionBehind) {
  for (const ProcedureCase& procedure : kProceduresInAutocommit) {
    SCOPED_TRACE(procedure.name);
    const std::string file = folder.file(std::string("locks-") + procedure.name);
    SqlDb db(file);
    SqlDb other(file);
    db.exec(kTwoBranches);
    db.exec(std::string(procedure.setup) + ";" + procedure.call);
    EXPECT_EQ(other.error("INSERT INTO t2 VALUES(7, 7)"), "");
  }
}

}  // namespace
