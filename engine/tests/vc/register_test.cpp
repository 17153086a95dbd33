// What registration guarantees around the SQL surface: the planner's choices of the log tables,
// and that a failing registration after a durable commit is logged and never undoes the commit.
#include <gtest/gtest.h>

#include <string>

#include "btree/btree_kind.h"
#include "support/log_capture.h"
#include "vc/sql_registration.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

TEST(Registration, LogTablesPlanHashAndRevisionLookups) {
  TempFolder folder;
  SqlDb db(folder.file("plans.db"));
  const std::string hash(40, 'a');
  const struct {
    std::string query;
    const char* plan;
  } cases[] = {
      {"SELECT * FROM vask_log", "INDEX 0:"},
      {"SELECT * FROM vask_log WHERE commit_hash = '" + hash + "'", "INDEX 1:"},
      {"SELECT * FROM vask_log WHERE commit_hash = '" + hash + "' COLLATE NOCASE", "INDEX 0:"},
      {"SELECT * FROM vask_log WHERE revision = 'main'", "INDEX 2:"},
      {"SELECT * FROM vask_log WHERE revision = 'main' AND commit_hash = '" + hash + "'", "INDEX 2:"},
      {"SELECT * FROM vask_commit_ancestors", "INDEX 0:"},
      {"SELECT * FROM vask_commit_ancestors WHERE commit_hash = '" + hash + "'", "INDEX 1:"},
  };
  for (const auto& c : cases) {
    std::string plan;
    for (const auto& row : db.rows("EXPLAIN QUERY PLAN " + c.query)) plan += row + "\n";
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.query << " -> " << plan;
  }
}

// Every open registers again, also an ATTACH while a statement of the connection runs, when
// replacing a function is refused: what the connection has is kept, and nothing fails.
TEST(Registration, AttachWhileAStatementRunsKeepsTheSurface) {
  LogCapture log;
  TempFolder folder;
  SqlDb db(folder.file("main.db"));
  SqlDb other(folder.file("other.db"));
  db.exec("CREATE TABLE t(a)");
  db.exec("INSERT INTO t VALUES(1), (2)");
  sqlite3_stmt* running = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT a FROM t", -1, &running, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
  vaskmereSetVersionedOpenEnabled(true);
  db.exec("ATTACH '" + folder.file("other.db") + "' AS other");
  vaskmereSetVersionedOpenEnabled(false);
  EXPECT_EQ(sqlite3_step(running), SQLITE_ROW);
  sqlite3_finalize(running);
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0].message;
  EXPECT_EQ(db.value("SELECT vask_version()"), "v0.50.2");
}

void applicationVersion(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_text(context, "mine", -1, SQLITE_STATIC);
}

// A name the application registered since the open stays its own when another open registers.
TEST(Registration, LaterOpensKeepWhatTheApplicationRegistered) {
  TempFolder folder;
  SqlDb db(folder.file("main.db"));
  ASSERT_EQ(
      sqlite3_create_function(db.get(), "vask_version", 0, SQLITE_UTF8, nullptr, applicationVersion, nullptr, nullptr),
      SQLITE_OK);
  vaskmereSetVersionedOpenEnabled(true);
  db.exec("ATTACH '" + folder.file("other.db") + "' AS other");
  vaskmereSetVersionedOpenEnabled(false);
  EXPECT_EQ(db.value("SELECT vask_version()"), "mine");
}

int failingRegistration(sqlite3*, void* context) { return *static_cast<int*>(context); }

TEST(Registration, FailureAfterADurableCommitIsOnlyLogged) {
  LogCapture log;
  TempFolder folder;
  SqlDb db(folder.file("after_commit.db"));
  const ProllyHash commit = filledHash(0xAB);
  int result = SQLITE_OK;
  vaskmereRegisterAfterDurableCommit(db.get(), commit, failingRegistration, &result);
  EXPECT_TRUE(log.lines().empty());
  result = SQLITE_NOMEM;
  vaskmereRegisterAfterDurableCommit(db.get(), commit, failingRegistration, &result);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].code, SQLITE_NOMEM);
  EXPECT_EQ(log.lines()[0].message,
            "vaskmere: registering the tables of commit " + hexOf(commit) + " failed; the commit stands");
}

}  // namespace
