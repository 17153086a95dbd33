// Sealing the caller's transaction: for each situation a command can meet (autocommit, BEGIN,
// a SAVEPOINT that opened the transaction, savepoints nested inside one), what each sealing step
// leaves open and whether a later ROLLBACK can still take back the caller's row.
#include "vc/cmd_txn.h"

#include <gtest/gtest.h>

#include <string>

#include "sqlite3.h"
#include "vc_fixture.h"
extern "C" {
#include "sqliteInt.h"
}

namespace {

void failWith(sqlite3_context* context, int, sqlite3_value** argv) {
  vaskmereVcResultError(context, sqlite3_context_db_handle(context),
                        reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
}

// Runs on a plain in-memory database, so these cases depend on SQLite's transaction rules alone;
// the versioned files come in SealingInACall.
class Sealing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec("CREATE TABLE t(x)");
    sqlite3_create_function(db_, "fail_with", 1, SQLITE_UTF8, nullptr, failWith, nullptr, nullptr);
  }
  void TearDown() override { sqlite3_close(db_); }

  // Returns the code without checking it, so callers can send a ROLLBACK when no transaction may
  // be open and ignore the failure.
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

  // Tells whether the row was committed. If the step left the transaction open, ROLLBACK removes
  // the row and the count is 0; if the row was sealed, it survives and the count is 1. The table
  // is emptied afterwards so that the next case starts from nothing.
  int rowsAfterRollback() {
    exec("ROLLBACK");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM t", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int rows = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    exec("DELETE FROM t");
    return rows;
  }

  // Walks SQLite's internal list, which also holds a savepoint that opened the transaction. The
  // connection's own savepoint counter leaves that one out, so it would not give 2 for 'SAVEPOINT
  // a; SAVEPOINT b'.
  int openSavepoints() const {
    int n = 0;
    for (const Savepoint* p = db_->pSavepoint; p != nullptr; p = p->pNext) ++n;
    return n;
  }

  sqlite3* db_ = nullptr;
};

// What matters is who opened the transaction and whether a savepoint lies inside it. After BEGIN
// even a single savepoint is nested; without BEGIN the first one is top-level and only a second
// makes it nested. Releasing b brings the situation back to top-level.
TEST_F(Sealing, TellsTheFourSituationsApart) {
  const struct {
    const char* setup;
    VaskmereTxnSituation expected;
  } cases[] = {
      {"", VaskmereTxnSituation::kAutocommit},
      {"BEGIN", VaskmereTxnSituation::kExplicit},
      {"SAVEPOINT a", VaskmereTxnSituation::kTopLevelSavepoint},
      {"SAVEPOINT a; SAVEPOINT b", VaskmereTxnSituation::kNestedSavepoint},
      {"BEGIN; SAVEPOINT a", VaskmereTxnSituation::kNestedSavepoint},
      {"SAVEPOINT a; SAVEPOINT b; RELEASE b", VaskmereTxnSituation::kTopLevelSavepoint},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(exec(c.setup), SQLITE_OK);
    EXPECT_EQ(vaskmereTxnSituation(db_), c.expected) << c.setup;
    exec("ROLLBACK");
  }
}

TEST_F(Sealing, EachStepSealsWhatItShould) {
  using Seal = int (*)(sqlite3*);
  // The savepoint step releases savepoints only, so under BEGIN the row can still be rolled back.
  // The enclosing step commits whatever is open. The top-level step acts on a lone savepoint that
  // opened the transaction and leaves the other listed situations as they were. The branch-style
  // step commits and then opens a new transaction if the caller had used BEGIN, hence open
  // afterwards with the row kept. The name with a quote in it checks that names are quoted on
  // release.
  const struct {
    const char* name;
    Seal seal;
    const char* setup;
    bool openAfter;  // a transaction is open after the step
    int savepointsAfter;
    int rowsAfterRollback;
  } cases[] = {
      {"savepoints", vaskmereVcSealActiveSavepoints, "", false, 0, 1},
      {"savepoints", vaskmereVcSealActiveSavepoints, "SAVEPOINT a", false, 0, 1},
      {"savepoints", vaskmereVcSealActiveSavepoints, "BEGIN; SAVEPOINT a; SAVEPOINT \"b\"\"c\"", true, 0, 0},
      {"enclosing", vaskmereVcSealEnclosingTxn, "", false, 0, 1},
      {"enclosing", vaskmereVcSealEnclosingTxn, "BEGIN", false, 0, 1},
      {"enclosing", vaskmereVcSealEnclosingTxn, "BEGIN; SAVEPOINT a", false, 0, 1},
      {"top-level", vaskmereVcSealTopLevelSavepointTxn, "SAVEPOINT a", false, 0, 1},
      {"top-level", vaskmereVcSealTopLevelSavepointTxn, "BEGIN", true, 0, 0},
      {"top-level", vaskmereVcSealTopLevelSavepointTxn, "SAVEPOINT a; SAVEPOINT b", true, 2, 0},
      {"branch-style", vaskmereVcSealBranchStyleTxn, "", false, 0, 1},
      {"branch-style", vaskmereVcSealBranchStyleTxn, "BEGIN", true, 0, 1},
      {"branch-style", vaskmereVcSealBranchStyleTxn, "BEGIN; SAVEPOINT a", true, 0, 1},
      {"branch-style", vaskmereVcSealBranchStyleTxn, "SAVEPOINT a", false, 0, 1},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.name) + " after '" + c.setup + "'";
    // With an empty setup the text starts with a semicolon, an empty statement that SQLite skips.
    ASSERT_EQ(exec(std::string(c.setup) + ";INSERT INTO t VALUES(1)"), SQLITE_OK) << what;
    EXPECT_EQ(c.seal(db_), SQLITE_OK) << what;
    EXPECT_EQ(sqlite3_get_autocommit(db_) == 0, c.openAfter) << what;
    EXPECT_EQ(openSavepoints(), c.savepointsAfter) << what;
    // Has to come last, as it ends the transaction that the checks above look at.
    EXPECT_EQ(rowsAfterRollback(), c.rowsAfterRollback) << what;
  }
}

TEST_F(Sealing, AFailedCommitIsReturnedAndLeavesTheTransactionOpen) {
  ASSERT_EQ(exec("PRAGMA foreign_keys=ON; CREATE TABLE p(id PRIMARY KEY);"
                 "CREATE TABLE c(pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"),
            SQLITE_OK);
  ASSERT_EQ(exec("BEGIN; INSERT INTO c VALUES(5)"), SQLITE_OK);
  EXPECT_EQ(vaskmereVcSealEnclosingTxn(db_), SQLITE_CONSTRAINT);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  // Runs on the transaction that the first failure left open. The branch-style step must pass on
  // the same error and not go on to its BEGIN.
  EXPECT_EQ(vaskmereVcSealBranchStyleTxn(db_), SQLITE_CONSTRAINT);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
  exec("ROLLBACK");
}

// The savepoint opened the transaction, so releasing it commits. The row therefore stays although
// the statement that called the function failed, and the connection is back in autocommit.
TEST_F(Sealing, ResultErrorReleasesSavepointsFirst) {
  ASSERT_EQ(exec("SAVEPOINT a; INSERT INTO t VALUES(1)"), SQLITE_OK);
  EXPECT_EQ(exec("SELECT fail_with('refused')"), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db_), "refused");
  EXPECT_EQ(sqlite3_get_autocommit(db_), 1);
  EXPECT_EQ(rowsAfterRollback(), 1);
}

TEST_F(Sealing, PrimesTheSchema) {
  EXPECT_EQ(vaskmerePrimeSchemaCache(db_), SQLITE_OK);
  // The second call runs inside an exclusive transaction with an uncommitted table, so priming
  // must also work while the caller has changed the schema.
  ASSERT_EQ(exec("BEGIN EXCLUSIVE; CREATE TABLE u(y)"), SQLITE_OK);
  EXPECT_EQ(vaskmerePrimeSchemaCache(db_), SQLITE_OK);
  exec("ROLLBACK");
}

// Sealing as a procedure does it: from inside the statement that calls it, on a versioned and on an
// ordinary file. The caller's rows must be durable (another connection sees them) exactly when the
// step commits, and the caller's later ROLLBACK must not take them back.
void sealFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  // Any step name other than the first three means branch-style. Success returns 0, the single
  // value the test expects from each call.
  const std::string step = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3* db = sqlite3_context_db_handle(context);
  const int rc = step == "enclosing"     ? vaskmereVcSealEnclosingTxn(db)
                 : step == "savepoints"  ? vaskmereVcSealActiveSavepoints(db)
                 : step == "top-level"   ? vaskmereVcSealTopLevelSavepointTxn(db)
                                         : vaskmereVcSealBranchStyleTxn(db);
  if (rc != SQLITE_OK) return sqlite3_result_error(context, sqlite3_errmsg(db), -1);
  sqlite3_result_int(context, 0);
}

// The parameter picks the kind of file: true for a versioned one, false for an ordinary one. Each
// connect gives another connection with seal registered on it.
class SealingInACall : public VersionedFiles, public ::testing::WithParamInterface<bool> {
 protected:
  sqlite3* connect() {
    sqlite3* db = GetParam() ? open() : openStock();
    sqlite3_create_function(db, "seal", 1, SQLITE_UTF8, nullptr, sealFunc, nullptr, nullptr);
    return db;
  }
};

TEST_P(SealingInACall, SealsTheCallersTransactionFromInsideTheStatement) {
  // With FROM t the calling statement is in the middle of reading the table when the step runs;
  // without it there is no open read. The insert leaves exactly one row, so either form calls seal
  // once. In the last case the release happens under BEGIN, so nothing is committed and the row is
  // both unseen by others and lost on ROLLBACK.
  const struct {
    const char* setup;
    const char* call;
    bool openAfter;
    bool durable;  // another connection sees the row before the caller ends its transaction
  } cases[] = {
      {"", "SELECT seal('enclosing')", false, true},
      {"", "SELECT seal('enclosing') FROM t", false, true},
      {"", "SELECT seal('branch-style') FROM t", false, true},
      {"BEGIN", "SELECT seal('enclosing')", false, true},
      {"BEGIN", "SELECT seal('enclosing') FROM t", false, true},
      {"BEGIN", "SELECT seal('branch-style') FROM t", true, true},
      {"BEGIN; SAVEPOINT a", "SELECT seal('branch-style')", true, true},
      {"SAVEPOINT a", "SELECT seal('top-level') FROM t", false, true},
      {"SAVEPOINT a", "SELECT seal('savepoints')", false, true},
      {"BEGIN; SAVEPOINT a", "SELECT seal('savepoints')", true, false},
  };
  sqlite3* caller = connect();
  exec(caller, "CREATE TABLE t(x)");
  for (const auto& c : cases) {
    const std::string what = std::string(c.setup) + "; " + c.call;
    sqlite3* other = connect();
    exec(caller, std::string(c.setup) + ";INSERT INTO t VALUES(1)");
    EXPECT_EQ(rows(caller, c.call), std::vector<std::string>{"0"}) << what;
    EXPECT_EQ(sqlite3_get_autocommit(caller) == 0, c.openAfter) << what;
    // The other connection looks before the caller's ROLLBACK, so a 1 here can only come from the
    // step's own commit. The second count then shows that the ROLLBACK could not undo it.
    EXPECT_EQ(rows(other, "SELECT count(*) FROM t"), std::vector<std::string>{c.durable ? "1" : "0"}) << what;
    // Fails when the step left no transaction open, so the result is ignored.
    sqlite3_exec(caller, "ROLLBACK", nullptr, nullptr, nullptr);
    EXPECT_EQ(rows(caller, "SELECT count(*) FROM t"), std::vector<std::string>{c.durable ? "1" : "0"}) << what;
    exec(caller, "DELETE FROM t");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SealingInACall, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Versioned" : "Ordinary"; });

}  // namespace
