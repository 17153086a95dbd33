// How merge-like commands end when they left conflicts or constraint violations, in each situation of
// the caller's transaction. A test procedure plays the command: it saves the state, installs its
// "merged" tables (one extra row), records a merge with conflicts, and hands over to an ending.
#include "vc/cmd_endings.h"

#include <gtest/gtest.h>

#include <string>

#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "objects/hash_text.h"
#include "vc/branch_advance.h"
#include "vc/user_table_modules.h"
#include "vc_fixture.h"

namespace {

// No callbacks are needed: the tests only look for the registered module names and do not open a
// table through them.
const sqlite3_module kConflictRows{};

// The function reads this through a pointer at each call, so a test can change a field, such as
// merging, after SetUp and the next call sees it.
struct Command {
  ProllyHash merged;     // the tables the command produced
  ProllyHash conflicts;  // what it recorded
  int merging = 1;
};

// finish_with(ending, conflict count, command name or NULL)
void finishWithFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  const auto* command = static_cast<const Command*>(sqlite3_user_data(context));
  const std::string ending = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int count = sqlite3_value_int(argv[1]);
  const char* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
  // The state has to be saved before the merged tables and the merge record go in. The endings
  // that undo the command return to this point, which is why the cases with kept set to false find
  // the single row again.
  VaskmereTxnState state;
  int rc = vaskmereSaveTxnState(db, &state);
  if (rc == SQLITE_OK) rc = vaskmereSwitchCatalog(db, &command->merged);
  if (rc == SQLITE_OK) rc = vaskmereSetSessionMergeState(db, command->merging, &command->merged, &command->conflicts);
  if (rc != SQLITE_OK) {
    // A failed step ends here, so the saved state is released here as well. Past this point it is
    // passed to the ending and this function does not touch it again.
    vaskmereTxnStateClear(&state);
    return sqlite3_result_error_code(context, rc);
  }
  // Any word other than 'conflicts' and 'violations' selects the combined ending. The violations
  // ending takes no count, so the number given with it has no effect.
  if (ending == "conflicts") {
    vaskmereCmdFinishWithConflicts(db, context, &state, count, name, true, &kConflictRows);
  } else if (ending == "violations") {
    vaskmereCmdFinishWithConstraintViolations(db, context, &state, name, true, nullptr);
  } else {
    vaskmereCmdFinishWithConflictsAndConstraintViolations(db, context, &state, count, name, true, nullptr,
                                                          &kConflictRows);
  }
}

class Endings : public VersionedFiles {
 protected:
  void SetUp() override {
    VersionedFiles::SetUp();
    db_ = open();
    exec(db_, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    // Builds the starting point: a commit whose table holds row 1, with the branch moved onto it
    // and the same catalog given for both hashes of the advance.
    ProllyHash working{};
    ASSERT_EQ(vaskmereFlushCatalogToHash(db_, &working), SQLITE_OK);
    VaskmereCommitRequest request{};
    request.firstParent = mainProllyBtree(db_)->session.head;
    request.catalog = working;
    request.message = "base";
    ASSERT_EQ(vaskmereCreateAndStoreCommit(db_, request, &head_), SQLITE_OK);
    ASSERT_EQ(vaskmereAdvanceBranch(db_, &head_, &working, &working), SQLITE_OK);
    // Row 2 exists just long enough to flush a catalog that contains it. After the delete the live
    // table has row 1 again while the merged hash still names the two-row version, so '1,2'
    // against '1' shows whether an ending kept the command's tables.
    exec(db_, "INSERT INTO t VALUES(2)");
    ASSERT_EQ(vaskmereFlushCatalogToHash(db_, &command_.merged), SQLITE_OK);
    exec(db_, "DELETE FROM t WHERE x = 2");
    // A made-up hash with no stored conflicts behind it; the tests only compare it with the one in
    // the session.
    command_.conflicts = filledHash(0xC0);
    ASSERT_EQ(sqlite3_create_function(db_, "finish_with", 3, SQLITE_UTF8, &command_, finishWithFunc, nullptr, nullptr),
              SQLITE_OK);
  }

  // Gives the rows of t as one string, '1' or '1,2', and an empty string when the query returns no
  // row.
  std::string tables() {
    const std::vector<std::string> found = rows(db_, "SELECT group_concat(x) FROM t");
    return found.empty() ? "" : found[0];
  }
  std::string conflicts() { return hexOf(mainProllyBtree(db_)->session.work.conflicts); }

  sqlite3* db_ = nullptr;
  ProllyHash head_{};
  Command command_;
};

// One situation and its expected end. kept covers the tables and the recorded conflicts together,
// since an ending must keep both or undo both.
struct EndingCase {
  const char* setup;
  const char* ending;
  int count;
  const char* name;  // null: no command name
  std::string message;
  bool kept;  // the merged tables and the recorded conflicts stay
  bool openAfter;
};

TEST_F(Endings, EachSituationEndsAsItShould) {
  const std::string conflictsText = "merge has 2 conflict(s). Resolve and then commit with vask_commit.";
  const std::string rolledBack =
      "cannot merge: conflicts detected, autocommit transaction rolled back. Run the merge inside BEGIN/COMMIT to "
      "inspect vask_conflicts and vask_schema_conflicts, resolve with vask_conflicts_resolve(), then commit with "
      "vask_commit(). Conflicts are never committed as conflicts";
  const std::string violationsText =
      "merge resulted in constraint violations. Resolve the rows in vask_constraint_violations and then commit with "
      "vask_commit.";
  const std::string nestedViolations =
      "Merge aborted: would have introduced constraint violations. The merge and the would-be violations have been "
      "rolled back with the enclosing savepoint, so vask_constraint_violations is empty. Re-run the operation "
      "outside a nested SAVEPOINT to inspect the violations in vask_constraint_violations.";
  const std::string violationsRolledBack =
      "Committing this transaction resulted in a working set with constraint violations, transaction rolled back.";
  // Just one situation keeps the result: a plain BEGIN without a savepoint. With a savepoint
  // inside BEGIN the command is undone but the transaction stays open, and without BEGIN the whole
  // transaction is rolled back, even if a savepoint opened it. The last row has the combined
  // ending with a count of 0, which must give the text for violations alone.
  const EndingCase cases[] = {
      {"BEGIN", "conflicts", 2, "merge", conflictsText, true, true},
      {"BEGIN; SAVEPOINT s", "conflicts", 2, "merge", conflictsText, false, true},
      {"BEGIN; SAVEPOINT s", "conflicts", 2, nullptr,
       "Operation has 2 conflict(s). Resolve and then commit with vask_commit.", false, true},
      {"", "conflicts", 2, "merge", rolledBack, false, false},
      {"SAVEPOINT s", "conflicts", 2, "merge", rolledBack, false, false},
      {"BEGIN", "violations", 0, "merge", violationsText, true, true},
      {"BEGIN; SAVEPOINT s", "violations", 0, "merge", nestedViolations, false, true},
      {"", "violations", 0, "merge", violationsRolledBack, false, false},
      {"BEGIN", "both", 3, nullptr,
       "Operation has 3 conflict(s) and constraint violations. Resolve vask_conflicts and vask_constraint_violations, "
       "then commit with vask_commit.",
       true, true},
      {"BEGIN; SAVEPOINT s", "both", 3, "merge",
       "merge has 3 conflict(s) and constraint violations. The merge and would-be violations have been rolled back "
       "with the enclosing savepoint. Re-run inside BEGIN/COMMIT (no nested SAVEPOINT) to inspect vask_conflicts "
       "and vask_constraint_violations.",
       false, true},
      {"", "both", 3, "revert",
       "revert has 3 conflict(s) and constraint violations; transaction rolled back. Run inside BEGIN/COMMIT to "
       "inspect vask_conflicts and vask_constraint_violations.",
       false, false},
      {"BEGIN; SAVEPOINT s", "both", 0, "merge", nestedViolations, false, true},
  };
  // The head is compared after every case, because none of these endings may move the branch.
  const std::string before = hexOf(head_);
  for (const EndingCase& c : cases) {
    const std::string what = std::string(c.setup) + " / " + c.ending + " / " + (c.name ? c.name : "no name");
    exec(db_, c.setup);
    // %Q adds the quotes itself and writes a null pointer as SQL NULL, which is how the nameless
    // cases reach the function. %q only escapes text inside quotes that are already there.
    char* sql = sqlite3_mprintf("SELECT finish_with('%q', %d, %Q)", c.ending, c.count, c.name);
    // Every ending reports through an SQL error, also when the merged tables stay, so the
    // statement gives one 'error: ' entry and no row.
    EXPECT_EQ(rows(db_, sql), std::vector<std::string>{"error: " + c.message}) << what;
    sqlite3_free(sql);
    EXPECT_EQ(sqlite3_get_autocommit(db_) == 0, c.openAfter) << what;
    EXPECT_EQ(tables(), c.kept ? "1,2" : "1") << what;
    EXPECT_EQ(conflicts(), c.kept ? hexOf(command_.conflicts) : hexOf(ProllyHash{})) << what;
    EXPECT_EQ(hexOf(mainProllyBtree(db_)->session.head), before) << what;
    // Back to a clean start for the next case.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    ASSERT_EQ(vaskmereClearSessionMergeState(db_), SQLITE_OK);
    ASSERT_EQ(vaskmereHardReset(db_, &mainProllyBtree(db_)->session.work.staged), SQLITE_OK);
  }
}

// The query's own result is the expected conflict error and is ignored here; what counts is the
// module it leaves behind. It gets its name from the table t in the head commit.
TEST_F(Endings, AReportInsideBeginRegistersTheConflictTables) {
  exec(db_, "BEGIN");
  rows(db_, "SELECT finish_with('conflicts', 1, 'merge')");
  EXPECT_EQ(rows(db_, "SELECT name FROM pragma_module_list WHERE name LIKE 'vask_conflicts_%'"),
            std::vector<std::string>{"vask_conflicts_t"});
  exec(db_, "ROLLBACK");
}

// With merging at 0 the command records its state without a merge in progress, as a cherry-pick
// does. The flag is read before the ROLLBACK, while the reported state is still in place.
TEST_F(Endings, AReplayedCommitOutsideAMergeIsMarkedPending) {
  command_.merging = 0;
  exec(db_, "BEGIN");
  rows(db_, "SELECT finish_with('violations', 0, 'cherry-pick')");
  EXPECT_EQ(mainProllyBtree(db_)->session.work.pendingReplay, 1);
  exec(db_, "ROLLBACK");
}

// The conflicts report holds 255 characters, so 400 letters fill it before the wording starts. The
// combined report holds 383: after 350 letters 33 remain, and the text stops at ' has 1
// conflict(s) and constraint'. Long names must shorten the message, not make the call fail in
// another way.
TEST_F(Endings, ReportsAreCutToTheirBuffers) {
  const std::string longName(400, 'n');
  exec(db_, "BEGIN");
  const std::vector<std::string> conflictsReport = rows(db_, "SELECT finish_with('conflicts', 1, '" + longName + "')");
  ASSERT_EQ(conflictsReport.size(), 1u);
  EXPECT_EQ(conflictsReport[0], "error: " + longName.substr(0, 255));
  exec(db_, "ROLLBACK");
  const std::string shorterName(350, 'n');
  const std::string both = shorterName + " has 1 conflict(s) and constraint violations. Resolve vask_conflicts";
  exec(db_, "BEGIN");
  EXPECT_EQ(rows(db_, "SELECT finish_with('both', 1, '" + shorterName + "')"),
            std::vector<std::string>{"error: " + both.substr(0, 383)});
  exec(db_, "ROLLBACK");
}

TEST_F(Endings, ModulesPerTableOfTheHeadCommit) {
  // The walk goes by the tables of the head commit, not the live ones, so this uncommitted table
  // must get no module.
  exec(db_, "CREATE TABLE later(y)");  // not in the head commit
  ASSERT_EQ(vaskmereForEachUserTable(db_, "per_table_", &kConflictRows), SQLITE_OK);
  EXPECT_EQ(rows(db_, "SELECT name FROM pragma_module_list WHERE name LIKE 'per_table_%'"),
            std::vector<std::string>{"per_table_t"});
  // An ordinary file has no commits to walk; that counts as success with nothing registered, not
  // as an error.
  EXPECT_EQ(vaskmereForEachUserTable(openStock(), "per_table_", &kConflictRows), SQLITE_OK);
  EXPECT_EQ(vaskmereForEachUserTable(open("fresh.db"), "per_table_", &kConflictRows), SQLITE_OK)
      << "the seed commit has no tables";
}

}  // namespace
