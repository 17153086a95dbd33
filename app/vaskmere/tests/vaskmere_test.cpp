/*
 * Runs the wrapper against real database files and checks results, error texts and what is left in
 * the file afterwards. Each test works in a temporary folder of its own, so no state passes from
 * one to the next. Failures are turned into text and compared whole, which fixes the kind of error
 * (open, prepare, exec, close) along with the engine's message. Some tests go past the wrapper
 * through handle() to trace statements, replace the busy handler or leave a statement open.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {
namespace {

// Connections are locals of the test bodies, so they are closed before TearDown removes the folder
// beneath them.
class VaskmereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vaskmere-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so pattern holds the real
    // folder name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string path(const char* name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

// Catches the wrapper's own error type alone; any other exception escapes and fails the test.
// Success gives "no error", so both outcomes can be compared as text.
std::string errorText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Vaskmere::Error& error) {
    return error.what();
  }
  return "no error";
}

TEST_F(VaskmereTest, ExecuteRunsEveryStatementUntilOneFails) {
  Vaskmere db(path("lib.vaskmere"));
  struct Case {
    const char* sql;
    const char* error;  // nullptr: succeeds
  };
  // The cases share one database and run in order: the fourth creates the table that the later
  // ones insert into.
  const Case cases[] = {
      {"", nullptr},
      {"  \n\t ", nullptr},
      {"-- only a comment\n/* and another */", nullptr},
      {"CREATE TABLE t (x); ; INSERT INTO t VALUES (1); -- trailing comment", nullptr},
      {"INSERT INTO t VALUES (2); INSERT INTO missing VALUES (3); INSERT INTO t VALUES (4)",
       "vaskmere exec failed: no such table: missing"},
      {"SELEC 1", "vaskmere exec failed: near \"SELEC\": syntax error"},
      {"INSERT INTO t VALUES (5); SELEC 1; INSERT INTO t VALUES (6)",
       "vaskmere exec failed: near \"SELEC\": syntax error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText([&] { db.execute(c.sql); }), c.error ? c.error : "no error") << c.sql;
  }
  // The statements before a failing one stay executed; the ones after it never run.
  const std::vector<Vaskmere::Row> expected = {{"1"}, {"2"}, {"5"}};
  // 1 comes from the fourth case, 2 and 5 from statements ahead of a failing one. 4 and 6 stand
  // after a failure and are absent.
  EXPECT_EQ(db.query("SELECT x FROM t ORDER BY x"), expected);
}

TEST_F(VaskmereTest, QueryGivesTextsAbsentNullsAndFailsAsPrepareOrExec) {
  Vaskmere db(path("lib.vaskmere"));
  db.execute("CREATE TABLE t (x UNIQUE)");
  EXPECT_TRUE(db.query("INSERT INTO t VALUES (5)").empty());
  EXPECT_TRUE(db.query("").empty());
  // The lone byte FF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. The number
  // 1.5 comes back as text, and NULL as an absent value.
  const std::vector<Vaskmere::Row> rows = {{"5", std::nullopt, "1.5", "a'b", "\xEF\xBF\xBD"}};
  EXPECT_EQ(db.query("SELECT x, NULL, 1.5, 'a''b', CAST(x'FF' AS TEXT) FROM t"), rows);
  EXPECT_EQ(errorText([&] { db.query("SELEC 1"); }), "vaskmere prepare failed: near \"SELEC\": syntax error");
  // The duplicate 5 compiles and fails only when stepped, hence exec where the syntax error above
  // gives prepare.
  EXPECT_EQ(errorText([&] { db.query("INSERT INTO t VALUES (5)"); }),
            "vaskmere exec failed: UNIQUE constraint failed: t.x");
  // The engine's message is shown with its broken bytes replaced.
  EXPECT_EQ(errorText([&] { db.query("SELECT * FROM \"a\xFFz\""); }),
            "vaskmere prepare failed: no such table: a\xEF\xBF\xBDz");
}

TEST_F(VaskmereTest, CommitBindsTheMessageAndStagesOnlyWhenAskedTo) {
  Vaskmere db(path("lib.vaskmere"));
  db.execute("SELECT vask_config('user.name', 'Tester'); SELECT vask_config('user.email', 't@localhost')");
  std::vector<std::string> statements;
  // sqlite3_sql gives the text as it was prepared, with the placeholder left in, so the trace
  // shows that the message was bound and not pasted into the SQL.
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  db.execute("CREATE TABLE t (x PRIMARY KEY); INSERT INTO t VALUES (1)");
  const auto hash = db.commit("it's \"quoted\"", true);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 40u);
  db.execute("INSERT INTO t VALUES (2)");
  // Nothing staged: the engine refuses, and the text had no '-A'.
  EXPECT_NE(errorText([&] { db.commit("unstaged", false); }), "no error");
  // SQLite traces a statement as it starts to run, so the refused commit is recorded too and is
  // the last entry.
  EXPECT_EQ(statements.back(), "SELECT vask_commit('-m', ?)");
  EXPECT_NE(std::find(statements.begin(), statements.end(), "SELECT vask_commit('-A', '-m', ?)"), statements.end());
  const std::vector<Vaskmere::Row> head = {{*hash, "it's \"quoted\""}};
  EXPECT_EQ(db.query("SELECT commit_hash, message FROM vask_log LIMIT 1"), head);
  EXPECT_TRUE(db.version().has_value());
}

// Other connections of the process hold the library's lock for a moment: every connection waits
// for it instead of failing busy at once.
TEST_F(VaskmereTest, EveryConnectionWaitsForABusyLibrary) {
  { Vaskmere(path("lib.vaskmere")).execute("CREATE TABLE t (x)"); }
  const std::vector<Vaskmere::Row> waits = {{std::to_string(Vaskmere::kBusyTimeoutMilliseconds)}};
  Vaskmere writer(path("lib.vaskmere"));
  EXPECT_EQ(writer.query("PRAGMA busy_timeout"), waits);
  // The read-only connection is built by the other constructor, so both ways of opening are
  // covered.
  EXPECT_EQ(Vaskmere::openReadOnly(path("lib.vaskmere"))->query("PRAGMA busy_timeout"), waits);
}

// The engine refuses a commit whose branch lock stayed with another connection past the wait, and
// asks for a retry: the wrapper tries again, and the commit lands once the other connection is
// done. Here the wait gives up at once, the first time just as the other connection lets go.
TEST_F(VaskmereTest, ACommitTheEngineAsksToRetryIsTriedAgain) {
  Vaskmere db(path("lib.vaskmere"));
  db.execute("SELECT vask_config('user.name', 'Tester'); SELECT vask_config('user.email', 't@localhost')");
  db.execute("CREATE TABLE t (x PRIMARY KEY); INSERT INTO t VALUES (1)");

  // The hand-over runs in this order: holding says the other connection has the write lock,
  // release lets it roll back, and released says it has closed.
  std::promise<void> holding, release, released;
  std::thread other([&] {
    {
      Vaskmere writer(path("lib.vaskmere"));
      writer.execute("BEGIN IMMEDIATE; INSERT INTO t VALUES (2)");
      holding.set_value();
      release.get_future().wait();
      writer.execute("ROLLBACK");
    }
    // Set outside the inner block, after the writer's destructor, so the other connection is
    // entirely gone when the main thread goes on.
    released.set_value();
  });
  holding.get_future().wait();
  struct GiveUpOnce {
    std::promise<void>& release;
    std::promise<void>& released;
    int calls = 0;
  } handler{release, released};
  // A connection has one busy handler, so this replaces the timeout set when it was opened.
  sqlite3_busy_handler(
      db.handle(),
      [](void* context, int) {
        auto* giveUp = static_cast<GiveUpOnce*>(context);
        // A promise can be fulfilled only once, so later calls give up without touching the two
        // promises.
        if (giveUp->calls++ > 0) return 0;
        giveUp->release.set_value();
        giveUp->released.get_future().wait();
        // Zero tells SQLite to stop waiting. The first attempt therefore fails although the lock
        // is free by now, and the retry can succeed.
        return 0;
      },
      &handler);
  const std::string text = errorText([&] { EXPECT_TRUE(db.commit("after the other", true)); });
  // errorText has swallowed a wrapper error by this point, so the thread is joined even when the
  // commit failed.
  other.join();
  EXPECT_EQ(text, "no error");
  // One call means that the second attempt met no lock.
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(db.query("SELECT message FROM vask_log LIMIT 1"), std::vector<Vaskmere::Row>{{"after the other"}});
  // The other connection's 2 was rolled back and must not appear in the committed table.
  EXPECT_EQ(db.query("SELECT x FROM t"), std::vector<Vaskmere::Row>{{"1"}});
}

TEST_F(VaskmereTest, OpenFailureCarriesCodeAndMessage) {
  // SQLite creates a missing file but not a missing folder; 14 is SQLITE_CANTOPEN.
  EXPECT_EQ(errorText([&] { Vaskmere db(path("missing-folder/lib.vaskmere")); }),
            "vaskmere open failed (14): unable to open database file");
  EXPECT_EQ(errorText([&] { Vaskmere::openReadOnly(path("absent.vaskmere")); }),
            "vaskmere open failed (14): unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path("absent.vaskmere")));
}

TEST_F(VaskmereTest, ReadOnlyConnectionRefusesWrites) {
  { Vaskmere(path("lib.vaskmere")).execute("CREATE TABLE t (x)"); }
  const auto reader = Vaskmere::openReadOnly(path("lib.vaskmere"));
  EXPECT_EQ(reader->query("SELECT count(*) FROM t"), std::vector<Vaskmere::Row>{{"0"}});
  EXPECT_EQ(errorText([&] { reader->execute("INSERT INTO t VALUES (1)"); }),
            "vaskmere exec failed: attempt to write a readonly database");
}

// A read-only open goes through a URI: characters that mean something there stay part of the name,
// and a sibling whose name they would spell is never opened instead.
TEST_F(VaskmereTest, ReadOnlyOpensTheFileItsNameSays) {
  // Read as a raw URI, "a%41" would decode to "aA", "?" would start the parameters and "#" the
  // fragment.
  for (const std::string name : {"a%41.vaskmere", "what?.vaskmere", "notes #2.vaskmere", "n\u00e9e & co.vaskmere"}) {
    SCOPED_TRACE(name);
    { Vaskmere(path(name.c_str())).execute("CREATE TABLE t (x); INSERT INTO t VALUES ('" + name + "')"); }
    { Vaskmere(path("aA.vaskmere")).execute("CREATE TABLE IF NOT EXISTS t (x)"); }
    // The sibling aA.vaskmere has the same table without rows, so opening it by mistake would give
    // an empty result instead of the name.
    EXPECT_EQ(Vaskmere::openReadOnly(path(name.c_str()))->query("SELECT x FROM t"), std::vector<Vaskmere::Row>{{name}});
  }
}

// Without a connection SQLite would dereference the null handle; the wrapper refuses first.
TEST_F(VaskmereTest, EveryOperationFailsCleanlyAfterClose) {
  Vaskmere db(path("lib.vaskmere"));
  db.close();
  EXPECT_EQ(db.handle(), nullptr);
  EXPECT_NO_THROW(db.close());
  // execute reports a missing connection as exec. query and commit report it as prepare, and so
  // does version, which goes through query.
  EXPECT_EQ(errorText([&] { db.execute("SELECT 1"); }), "vaskmere exec failed: unknown error");
  EXPECT_EQ(errorText([&] { db.query("SELECT 1"); }), "vaskmere prepare failed: unknown error");
  EXPECT_EQ(errorText([&] { db.commit("m", true); }), "vaskmere prepare failed: unknown error");
  EXPECT_EQ(errorText([&] { db.version(); }), "vaskmere prepare failed: unknown error");
  EXPECT_EQ(db.errorMessage(), "unknown error");
}

TEST_F(VaskmereTest, CloseWithAnOpenStatementFailsAndKeepsTheConnection) {
  Vaskmere db(path("lib.vaskmere"));
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "SELECT 1", -1, &statement, nullptr), SQLITE_OK);
  // 5 is SQLITE_BUSY: the statement prepared above has not been finalized.
  EXPECT_EQ(errorText([&] { db.close(); }),
            "vaskmere close failed (5): unable to close due to unfinalized statements or unfinished backups");
  EXPECT_NE(db.handle(), nullptr);
  sqlite3_finalize(statement);
  EXPECT_EQ(db.query("SELECT 2"), std::vector<Vaskmere::Row>{{"2"}});
  db.close();
  EXPECT_EQ(db.handle(), nullptr);
}

}  // namespace
}  // namespace pallimer
