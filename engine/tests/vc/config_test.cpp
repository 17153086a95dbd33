// The configuration functions and the flags they are registered with: author identity per
// connection, the version text, the default branch in the refs, DIRECTONLY procedures and the
// internal column materialiser.
#include <gtest/gtest.h>

#include <string>

#include "btree/prolly_btree.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

namespace {

// Runs the configuration functions through SQL and compares each value or error text with the
// expected one. The parameterised tests run on both a versioned and a stock database, while the
// default-branch tests pick the kind they need, since the branch lives in the chunk store's refs.
// A table of steps runs in order on a single connection, so a step sees the settings that earlier
// ones left.
struct Step {
  std::string sql;
  std::string result;  // the value, or "error: <message>"
};

// Reports a mismatch with its SQL text and carries on, so one run shows each wrong step, though a
// failed setting can make later steps fail too.
void runSteps(const SqlDb& db, std::initializer_list<Step> steps) {
  for (const auto& step : steps) EXPECT_EQ(db.value(step.sql), step.result) << step.sql;
}

class ConfigTest : public ::testing::TestWithParam<SqlDb::Kind> {};

TEST_P(ConfigTest, AuthorIdentityPerConnection) {
  TempFolder folder;
  SqlDb db(folder.file("config.db"), GetParam());
  SqlDb other(folder.file("config.db"), GetParam());
  // The order matters, as each read checks the write before it. The number 7 is kept as text, and
  // NULL as the value restores the default name instead of storing an empty one. Keys are matched
  // with case, so 'User.Name' is unknown, and a null key is refused whether or not a value
  // follows.
  runSteps(db, {
                   {"SELECT vask_config('user.name')", "vaskmere"},
                   {"SELECT vask_config('user.email')", ""},
                   {"SELECT vask_config('user.name', 'Ann')", "0"},
                   {"SELECT vask_config('user.name')", "Ann"},
                   {"SELECT vask_config('user.email', 'ann@example.com')", "0"},
                   {"SELECT vask_config('user.email')", "ann@example.com"},
                   {"SELECT vask_config('user.name', 7)", "0"},
                   {"SELECT vask_config('user.name')", "7"},
                   {"SELECT vask_config('user.name', NULL)", "0"},
                   {"SELECT vask_config('user.name')", "vaskmere"},
                   {"SELECT vask_config()", "error: usage: vask_config(key [, value])"},
                   {"SELECT vask_config('user.name', 'a', 'b')", "error: too many positional arguments to vask_config"},
                   {"SELECT vask_config(NULL)", "error: key required"},
                   {"SELECT vask_config(NULL, 'x')", "error: key required"},
                   {"SELECT vask_config('User.Name')", "error: unknown config key (valid: user.name, user.email)"},
                   {"SELECT vask_config('user.nam', 'x')", "error: unknown config key (valid: user.name, user.email)"},
                   {"SELECT vask_version()", "v0.50.2"},
               });
  // The other connection on the same file keeps its own identity.
  EXPECT_EQ(other.value("SELECT vask_config('user.email')"), "");
  // Read again after the other connection was queried, to show that the two identities stay apart
  // in both directions.
  EXPECT_EQ(db.value("SELECT vask_config('user.email')"), "ann@example.com");
}

TEST_P(ConfigTest, DirectOnlyProceduresAndTheInternalFunction) {
  TempFolder folder;
  SqlDb db(folder.file("flags.db"), GetParam());
  db.exec("CREATE VIEW version_view AS SELECT vask_version() AS v");
  // Creating the view succeeds; SQLite refuses a DIRECTONLY function when the view is used, which
  // is why the error is expected from the SELECT below.
  db.exec("CREATE VIEW config_view AS SELECT vask_config('user.name') AS v");
  EXPECT_EQ(db.value("SELECT v FROM version_view"), "v0.50.2");
  EXPECT_EQ(db.value("SELECT v FROM config_view"), "error: unsafe use of vask_config()");
  db.exec("CREATE TABLE t(a)");
  db.exec("CREATE TABLE seen(x)");
  // vask_version is not DIRECTONLY, so it may run inside a trigger as well as a view.
  db.exec("CREATE TRIGGER t_insert AFTER INSERT ON t BEGIN INSERT INTO seen VALUES(vask_version()); END");
  db.exec("INSERT INTO t VALUES(1)");
  EXPECT_EQ(db.value("SELECT x FROM seen"), "v0.50.2");
  db.exec("CREATE TRIGGER t_delete AFTER DELETE ON t BEGIN SELECT vask_default_branch(); END");
  // The trigger was created without complaint, and the DELETE that fires it is what fails.
  EXPECT_EQ(db.error("DELETE FROM t"), "unsafe use of vask_default_branch()");
  // To ordinary SQL an internal function looks as if it did not exist, so the message is not the
  // "unsafe use" one.
  EXPECT_EQ(db.error("SELECT vaskmere_internal_materialize_default_column('main', 't', 'a')"),
            "no such function: vaskmere_internal_materialize_default_column");
}

TEST_P(ConfigTest, MaterializedDefaultsCountNoChanges) {
  TempFolder folder;
  SqlDb db(folder.file("materialize.db"), GetParam());
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT)");
  db.exec("INSERT INTO t(a) VALUES('x'), ('y'), ('z')");
  // The column is named b"q. The embedded quote checks that the function quotes identifiers
  // correctly in the SQL it runs.
  db.exec("ALTER TABLE t ADD COLUMN \"b\"\"q\" INTEGER DEFAULT 5");
  // Both counters are saved after the last ordinary change, as filling the column in three rows
  // must not show up in either of them.
  const int changesBefore = sqlite3_changes(db.get());
  const int totalBefore = sqlite3_total_changes(db.get());
  // Only SQL the engine generates may call it; the flag stands in for that here.
  sqlite3* handle = db.get();
  handle->mDbFlags |= DBFLAG_InternalFunc;
  // The name is passed as plain text with a single quote character, not in its escaped SQL form.
  EXPECT_EQ(db.value("SELECT vaskmere_internal_materialize_default_column('main', 't', 'b\"q')"), "0");
  // A null argument gives NULL and no error, whereas the missing table in the next check does give
  // one.
  EXPECT_EQ(db.value("SELECT vaskmere_internal_materialize_default_column('main', 't', NULL)"), "NULL");
  EXPECT_EQ(db.value("SELECT vaskmere_internal_materialize_default_column('main', 'nosuch', 'b')"),
            "error: SQL logic error");
  // Cleared so that the remaining queries run as ordinary SQL again.
  handle->mDbFlags &= ~DBFLAG_InternalFunc;
  EXPECT_EQ(sqlite3_changes(db.get()), changesBefore);
  EXPECT_EQ(sqlite3_total_changes(db.get()), totalBefore);
  EXPECT_EQ(db.rows("SELECT \"b\"\"q\" FROM t"), (std::vector<std::string>{"5", "5", "5"}));
}

// Runs each ConfigTest case once per kind; the lambda supplies the readable suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(BothKinds, ConfigTest, ::testing::Values(SqlDb::Kind::kVersioned, SqlDb::Kind::kStock),
                         [](const auto& info) {
                           return info.param == SqlDb::Kind::kVersioned ? "Versioned" : "Stock";
                         });

TEST(DefaultBranch, ReadSetAndRefused) {
  TempFolder folder;
  const std::string path = folder.file("branches.db");
  {
    // This connection closes at the end of the block, so the reopened one has to read the default
    // branch from the file.
    SqlDb db(path);
    ChunkStore* store = db.store();
    ASSERT_NE(store, nullptr);
    const ProllyHash head = db.btree()->session.head;
    // The new branch points at the session's current head, a commit that exists. The refs are then
    // serialised and committed, in that order, so that the SQL below finds 'dev'.
    ASSERT_EQ(chunkStoreAddBranch(store, "dev", &head), SQLITE_OK);
    ASSERT_EQ(chunkStoreSerializeRefs(store), SQLITE_OK);
    ASSERT_EQ(chunkStoreCommit(store), SQLITE_OK);
    // The refusals come first, and the second read of 'main' proves that none of them changed the
    // default. Branch names are matched with case, and the number 1 is refused, not converted to
    // text.
    runSteps(db, {
                     {"SELECT vask_default_branch()", "main"},
                     {"SELECT vask_default_branch('nosuch')", "error: branch 'nosuch' not found"},
                     {"SELECT vask_default_branch('Dev')", "error: branch 'Dev' not found"},
                     {"SELECT vask_default_branch(1)", "error: vask_default_branch(name): name must be text"},
                     {"SELECT vask_default_branch(NULL)", "error: vask_default_branch(name): name must be text"},
                     {"SELECT vask_default_branch('')", "error: branch name required"},
                     {"SELECT vask_default_branch('a', 'b')", "error: vask_default_branch() takes 0 or 1 arguments"},
                     {"SELECT vask_default_branch()", "main"},
                     {"SELECT vask_default_branch('dev')", "0"},
                     {"SELECT vask_default_branch()", "dev"},
                 });
  }
  SqlDb reopened(path);
  EXPECT_EQ(reopened.value("SELECT vask_default_branch()"), "dev");
  // Opened at a commit, the database changes no refs.
  SqlDb detached(path + "@" + reopened.value("SELECT commit_hash FROM vask_log"));
  // Reading the default branch still works here; just setting it is refused.
  EXPECT_EQ(detached.value("SELECT vask_default_branch()"), "dev");
  EXPECT_EQ(detached.value("SELECT vask_default_branch('main')"), "error: attempt to write a readonly database");
  // Asked through the other connection, to confirm that the refused change did not reach the
  // shared refs.
  EXPECT_EQ(reopened.value("SELECT vask_default_branch()"), "dev");
}

// A stock file has no refs to hold a default branch, so even the reading form reports an error
// instead of falling back to 'main'.
TEST(DefaultBranch, OrdinaryFileHasNoChunkStore) {
  TempFolder folder;
  SqlDb db(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(db.value("SELECT vask_default_branch()"), "error: no chunk store");
}

}  // namespace
