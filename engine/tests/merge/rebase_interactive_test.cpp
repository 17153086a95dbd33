// The interactive rebase through SQL on real files: the plan start writes, edits of it honoured by
// continue (squash, fixup, drop, reorder), the refusals that leave the rebase in progress, abort,
// a continue in a connection opened later, and a commit or uncommitted rows of another connection in
// between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rebase_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// Drives a rebase of feature onto main as separate calls: start() opens it, a test may edit the
// vask_rebase table, and a later call continues or aborts. State between the calls lives in the
// database, so tests can also change connections in the middle.
class InteractiveRebase : public RebaseHistory {
 protected:
  // A refusal comes back as text beginning with "error: ", so the same helper serves tests that
  // expect success and tests that expect a refusal.
  std::string start() { return call("vask_rebase('-i', 'main')"); }
  // Columns are joined with '|', and rebase_order is a REAL, so the first step reads
  // "1.0|pick|m1".
  Rows plan() { return db->rows("SELECT rebase_order, action, commit_message FROM vask_rebase ORDER BY rebase_order"); }

  // The text contains the working branch's name, built from feature, so comparing with it holds
  // only when the rebase was started from that branch.
  const std::string started =
      "interactive rebase started on branch vask_rebase_feature; adjust the rebase plan in the vask_rebase table, "
      "then continue rebasing by calling vask_rebase('--continue')";
};

TEST_F(InteractiveRebase, StartWritesThePlanAndContinueReplaysIt) {
  // Read before the start, because the plan must name the original commit and not a copy made by
  // the rebase.
  const std::string m1 = db->value("SELECT commit_hash FROM vask_log WHERE message = 'm1'");
  ASSERT_EQ(start(), started);
  EXPECT_EQ(plan(), (Rows{"1.0|pick|m1", "2.0|pick|m2"}));
  EXPECT_EQ(db->value("SELECT commit_hash FROM vask_rebase WHERE rebase_order = 1"), m1);
  EXPECT_EQ(call("active_branch()"), "vask_rebase_feature");
  EXPECT_EQ(branches(), (Rows{"feature", "main", "vask_rebase_feature"}));
  // The refused second start must leave the first rebase intact, since the continue below still
  // finishes it.
  EXPECT_EQ(start(), "error: rebase already in progress; use --continue or --abort");
  EXPECT_EQ(call("vask_rebase('--continue')"), done);
  EXPECT_EQ(call("active_branch()"), "feature");
  EXPECT_EQ(log(), (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
  EXPECT_EQ(table(), rebasedRows);
  // INDEXED BY makes the query fail rather than fall back to a table scan, so this shows that the
  // replayed row 3 also reached the index.
  EXPECT_EQ(db->value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3");
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
  EXPECT_EQ(db->value("SELECT count(*) FROM sqlite_master WHERE name = 'vask_rebase'"), "0");
  EXPECT_EQ(call("vask_rebase('--continue')"), "error: no rebase in progress");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  // A new connection has to read the result from the file, which rules out a log that was right
  // only in the old session.
  reopen();
  EXPECT_EQ(db->rows("SELECT message FROM vask_log WHERE revision = 'feature'"),
            (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
}

// Every case starts a new rebase from the same old head, applies one edit to the plan and compares
// the outcome after the continue.
TEST_F(InteractiveRebase, EditedPlansAreHonoured) {
  const struct {
    const char* name;
    // Runs between start and continue, when the plan table exists and holds m1 at 1 and m2 at 2.
    const char* edit;
    // Newest commits first, and only as many as the case needs. Moving m2 to 0.5 replays it before
    // m1, so m1 ends up on top: "m1", "m2", "on main".
    Rows log;
    // The whole table. Dropping m1 removes row 3, while reordering changes nothing here because m1
    // and m2 touch different rows.
    Rows rows;
  } cases[] = {
      {"squash joins the messages",
       "UPDATE vask_rebase SET action = 'squash' WHERE rebase_order = 2",
       {"m1\n\nm2", "on main"},
       {"1|main|b1", "2|a2|f2", "3|a3|z"}},
      {"fixup keeps the first message",
       "UPDATE vask_rebase SET action = 'fixup' WHERE rebase_order = 2",
       {"m1", "on main"},
       {"1|main|b1", "2|a2|f2", "3|a3|z"}},
      {"reword takes the plan's message",
       "UPDATE vask_rebase SET action = 'reword', commit_message = 'first' WHERE rebase_order = 1",
       {"m2", "first", "on main"},
       {"1|main|b1", "2|a2|f2", "3|a3|z"}},
      {"fractional order reorders",
       "UPDATE vask_rebase SET rebase_order = 0.5 WHERE rebase_order = 2",
       {"m1", "m2", "on main"},
       {"1|main|b1", "2|a2|f2", "3|a3|z"}},
      {"dropped row",
       "UPDATE vask_rebase SET action = 'drop' WHERE rebase_order = 1",
       {"m2", "on main"},
       {"1|main|b1", "2|a2|f2"}},
      {"only drops: the upstream's tip",
       "UPDATE vask_rebase SET action = 'drop'",
       {"on main", "base"},
       {"1|main|b1", "2|a2|b2"}},
      {"deleted rows replay nothing", "DELETE FROM vask_rebase", {"on main", "base"}, {"1|main|b1", "2|a2|b2"}},
  };
  // A finished rebase moves feature to new commits, so the old head must be remembered to give
  // each case the same start.
  const std::string before = db->value("SELECT vask_hashof('feature')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->exec("SELECT vask_reset('--hard', '" + before + "')");
    ASSERT_EQ(start(), started);
    db->exec(c.edit);
    ASSERT_EQ(call("vask_rebase('--continue')"), done);
    Rows head = log();
    // Cuts the log to the length the case lists. A log that is too short would be padded with
    // empty strings and still fail the comparison.
    head.resize(c.log.size());
    EXPECT_EQ(head, c.log);
    EXPECT_EQ(table(), c.rows);
    EXPECT_EQ(branches(), (Rows{"feature", "main"}));
  }
}

// A plan error is recoverable: the continue reports it, the session stays on the working branch,
// and the same rebase can be continued once the plan is repaired.
TEST_F(InteractiveRebase, ABadPlanIsRefusedAndTheRebaseStaysInProgress) {
  const struct {
    const char* name;
    const char* edit;
    // Puts the plan back to a valid state. Setting every action to pick is enough, because a new
    // plan holds nothing else.
    const char* undo;
    // The first case also pins that actions are matched by exact case: 'Pick' is unknown although
    // 'pick' is valid.
    std::string error;
  } cases[] = {
      {"unknown action", "UPDATE vask_rebase SET action = 'Pick' WHERE rebase_order = 1",
       "UPDATE vask_rebase SET action = 'pick'",
       "error: unknown rebase action \"Pick\": expected pick, reword, squash, fixup or drop"},
      {"squash first", "UPDATE vask_rebase SET action = 'squash' WHERE rebase_order = 1",
       "UPDATE vask_rebase SET action = 'pick'", "error: first non-drop action must be pick or reword"},
      {"added column", "ALTER TABLE vask_rebase ADD COLUMN note TEXT", "ALTER TABLE vask_rebase DROP COLUMN note",
       "error: vask_rebase has an unexpected schema; expected: CREATE TABLE vask_rebase(rebase_order REAL PRIMARY "
       "KEY, action TEXT, commit_hash TEXT, commit_message TEXT)"},
      {"renamed column", "ALTER TABLE vask_rebase RENAME COLUMN action TO verb",
       "ALTER TABLE vask_rebase RENAME COLUMN verb TO action",
       "error: vask_rebase has an unexpected schema; expected: CREATE TABLE vask_rebase(rebase_order REAL PRIMARY "
       "KEY, action TEXT, commit_hash TEXT, commit_message TEXT)"},
  };
  // Started once, outside the loop, so each case also depends on the previous refusal having left
  // the rebase usable.
  ASSERT_EQ(start(), started);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->exec(c.edit);
    EXPECT_EQ(call("vask_rebase('--continue')"), c.error);
    EXPECT_EQ(call("active_branch()"), "vask_rebase_feature");
    // Without this the edits would pile up, and a later case could be refused for an earlier
    // case's reason.
    db->exec(c.undo);
  }
  // Kept so that the row can be repaired after the next statement overwrites its link to the
  // commit.
  const std::string hash = db->value("SELECT commit_hash FROM vask_rebase WHERE rebase_order = 1");
  db->exec("UPDATE vask_rebase SET commit_hash = 'abc' WHERE rebase_order = 1");
  EXPECT_EQ(call("vask_rebase('--continue')"), "error: rebase failed");
  EXPECT_EQ(call("active_branch()"), "vask_rebase_feature");
  db->exec("UPDATE vask_rebase SET commit_hash = '" + hash + "' WHERE rebase_order = 1");
  // Succeeds only if none of the refusals above used up the plan or moved the branch.
  EXPECT_EQ(call("vask_rebase('--continue')"), done);
  EXPECT_EQ(table(), rebasedRows);
}

TEST_F(InteractiveRebase, AbortPutsEverythingBack) {
  const std::string head = db->value("SELECT vask_hashof('feature')");
  ASSERT_EQ(start(), started);
  EXPECT_EQ(call("vask_rebase('--abort')"), "Interactive rebase aborted");
  EXPECT_EQ(call("active_branch()"), "feature");
  EXPECT_EQ(db->value("SELECT vask_hashof('HEAD')"), head);
  // Row 1 still reads a1, because main's change is not part of feature until a rebase finishes.
  EXPECT_EQ(table(), (Rows{"1|a1|b1", "2|a2|f2", "3|a3|z"}));
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
  EXPECT_EQ(db->value("SELECT count(*) FROM sqlite_master WHERE name = 'vask_rebase'"), "0");
  EXPECT_EQ(call("vask_rebase('--abort')"), "error: no rebase in progress");
  // An empty status means the restored rows match the commit, with no leftover of the plan table
  // showing as a change.
  EXPECT_EQ(db->rows("SELECT table_name FROM vask_status"), Rows{});
  // Main is checked too, since the rebase must leave no rows or changes behind on the branch it
  // was aimed at.
  db->exec("SELECT vask_checkout('main')");
  EXPECT_EQ(table(), (Rows{"1|main|b1", "2|a2|b2"}));
  EXPECT_EQ(db->rows("SELECT table_name FROM vask_status"), Rows{});
}

TEST_F(InteractiveRebase, ContinueInAConnectionOpenedLater) {
  ASSERT_EQ(start(), started);
  // The edit is never committed with vask_commit, so the reopened connection sees it only if the
  // working state is kept in the file.
  db->exec("UPDATE vask_rebase SET action = 'squash' WHERE rebase_order = 2");
  reopen();
  EXPECT_EQ(call("vask_rebase('--continue')"), done);
  EXPECT_EQ(log()[0], "m1\n\nm2");
  // Read without a checkout, so the continue must also have moved this new session onto feature.
  EXPECT_EQ(table(), rebasedRows);
  db->exec("SELECT vask_checkout('main')");
  EXPECT_EQ(table(), (Rows{"1|main|b1", "2|a2|b2"}));
  EXPECT_EQ(db->rows("SELECT table_name FROM vask_status"), Rows{});
}

TEST_F(InteractiveRebase, AnotherConnectionsCommitPutsThePlanBack) {
  ASSERT_EQ(start(), started);
  // A plan that differs from the default shows below that the refusal kept the user's edit and did
  // not write a new plan.
  db->exec("UPDATE vask_rebase SET action = 'squash' WHERE rebase_order = 2");
  {
    // The inner scope closes the second connection before the continue runs.
    SqlDb other(path);
    other.exec(
        "SELECT vask_checkout('feature'); INSERT INTO t VALUES(4, 'a4', 'b4'); SELECT vask_commit('-am', 'peer');");
  }
  // Despite its wording, this refusal leaves the rebase in progress: the plan is still readable
  // and an explicit abort still works.
  EXPECT_EQ(call("vask_rebase('--continue')"), "error: rebase aborted due to changes in branch feature");
  EXPECT_EQ(plan(), (Rows{"1.0|pick|m1", "2.0|squash|m2"}));
  EXPECT_EQ(db->value("SELECT message FROM vask_log WHERE revision = 'feature' LIMIT 1"), "peer");
  EXPECT_EQ(call("vask_rebase('--abort')"), "Interactive rebase aborted");
  EXPECT_EQ(call("active_branch()"), "feature");
  // The abort returns to the branch as it is now, with the other connection's row 4, and not to a
  // copy taken at the start.
  EXPECT_EQ(db->value("SELECT max(id) FROM t"), "4");
}

// Rows another connection wrote to the branch between the calls, without a commit, are not written
// over by the continue.
TEST_F(InteractiveRebase, AnotherConnectionsUncommittedRowsPutThePlanBack) {
  ASSERT_EQ(start(), started);
  {
    SqlDb other(path);
    // There is no vask_commit here, so feature's head does not move; a check of commit hashes
    // alone would miss this change.
    other.exec("SELECT vask_checkout('feature'); INSERT INTO t VALUES(4, 'a4', 'b4')");
  }
  EXPECT_EQ(call("vask_rebase('--continue')"), "error: rebase aborted due to changes in branch feature");
  EXPECT_EQ(plan(), (Rows{"1.0|pick|m1", "2.0|pick|m2"}));
  EXPECT_EQ(call("vask_rebase('--abort')"), "Interactive rebase aborted");
  EXPECT_EQ(call("active_branch()"), "feature");
  // The uncommitted row must survive both the refused continue and the abort.
  EXPECT_EQ(db->value("SELECT max(id) FROM t"), "4");
}

TEST_F(InteractiveRebase, AConflictingStepAbortsTheRebase) {
  // Both branches change b of row 1 from 'b1', here to 'feature' and below to 'main', so replaying
  // this commit cannot merge.
  db->exec("UPDATE t SET b = 'feature' WHERE id = 1; SELECT vask_commit('-am', 'clash');");
  db->exec(
      "SELECT vask_checkout('main'); UPDATE t SET b = 'main' WHERE id = 1; SELECT vask_commit('-am', 'clash2');"
      "SELECT vask_checkout('feature');");
  // Taken after the clash commit, which must still be the tip once the rebase has given up.
  const std::string head = db->value("SELECT vask_hashof('HEAD')");
  ASSERT_EQ(start(), started);
  // A conflict ends the rebase for good, unlike a bad plan: the session is back on feature and a
  // further continue finds nothing in progress.
  EXPECT_EQ(call("vask_rebase('--continue')"),
            "error: data conflicts from rebase \xE2\x80\x94 rebase has been aborted");
  EXPECT_EQ(call("active_branch()"), "feature");
  EXPECT_EQ(db->value("SELECT vask_hashof('HEAD')"), head);
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
  EXPECT_EQ(call("vask_rebase('--continue')"), "error: no rebase in progress");
  EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
}

TEST_F(InteractiveRebase, RefusalsBeforeAnythingChanges) {
  // One byte over the 63-byte limit.
  const std::string longName(64, 'x');
  db->exec("SELECT vask_branch('" + longName + "')");
  const struct {
    const char* name;
    // May be empty, which means the case runs on the clean feature branch.
    std::string setup;
    std::string call;
    std::string error;
  } cases[] = {
      {"unknown upstream", "", "vask_rebase('-i', 'nowhere')", "error: branch not found: nowhere"},
      {"nothing to replay", "", "vask_rebase('-i', 'feature')", "error: didn't identify any commits!"},
      {"uncommitted changes", "INSERT INTO t VALUES(9, 'a9', 'b9')", "vask_rebase('-i', 'main')",
       "error: cannot start a rebase with uncommitted changes"},
      {"64-byte branch name",
       "SELECT vask_checkout('" + longName + "'); INSERT INTO t VALUES(8, 'a', 'b'); SELECT vask_commit('-am', 'x')",
       "vask_rebase('-i', 'main')",
       "error: cannot start interactive rebase: current branch name exceeds the 63-byte persisted-state limit"},
  };
  // The long-name case has to come last, because its setup checks out another branch and nothing
  // switches back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup.empty()) db->exec(c.setup);
    EXPECT_EQ(call(c.call), c.error);
    // Throws away the uncommitted row 9, which would otherwise carry over into the next case's
    // setup.
    db->exec("SELECT vask_reset('--hard')");
    // A refused start must not leave a working branch behind.
    EXPECT_EQ(db->value("SELECT count(*) FROM vask_branches WHERE name LIKE 'vask_rebase%'"), "0");
  }
}

TEST_F(InteractiveRebase, AGroupWhoseChangesCancelOutMakesNoCommit) {
  // Becomes the third step of the plan, after m1 and m2.
  db->exec("DELETE FROM t WHERE id = 3; SELECT vask_commit('-am', 'undo m1');");
  ASSERT_EQ(start(), started);
  // Order 1.5 places the step between m1 (1) and m2 (2), and fixup folds it into m1. The group
  // inserts row 3 and deletes it again, so its net change is empty and m1 is missing from the log
  // below.
  db->exec("UPDATE vask_rebase SET rebase_order = 1.5, action = 'fixup' WHERE commit_message = 'undo m1'");
  EXPECT_EQ(call("vask_rebase('--continue')"), done);
  Rows head = log();
  head.resize(2);
  EXPECT_EQ(head, (Rows{"m2", "on main"}));
  EXPECT_EQ(table(), (Rows{"1|main|b1", "2|a2|f2"}));
}

// Rebasing onto a branch other than the default one parks the rebase on the default branch's own
// working set, and takes it off again when the rebase ends.
TEST_F(InteractiveRebase, TheDefaultBranchCarriesTheRebaseOnlyWhileItRuns) {
  // Row 8 is left uncommitted on main, so main's working set holds something that the parked
  // rebase could damage.
  db->exec(
      "SELECT vask_branch('upstream', 'main'); SELECT vask_checkout('upstream');"
      "INSERT INTO t VALUES(7, 'a7', 'b7'); SELECT vask_commit('-am', 'on upstream');"
      "SELECT vask_checkout('main'); INSERT INTO t VALUES(8, 'loose', 'b8');"
      "SELECT vask_checkout('feature');");
  const std::string head = db->value("SELECT vask_hashof('feature')");
  for (const char* end : {"vask_rebase('--continue')", "vask_rebase('--abort')"}) {
    SCOPED_TRACE(end);
    // The continue of the first pass moves feature, so the second pass needs the old head
    // restored.
    db->exec("SELECT vask_reset('--hard', '" + head + "')");
    ASSERT_EQ(call("vask_rebase('-i', 'upstream')"), started);
    {
      SqlDb onMain(path);  // opens on the default branch
      EXPECT_EQ(onMain.value("SELECT active_branch()"), "main");
      // This session is on main and did not start the rebase, so the refusal must come from state
      // that other connections can see.
      EXPECT_EQ(onMain.value("SELECT vask_rebase('-i', 'upstream')"),
                "error: rebase already in progress; use --continue or --abort");
    }
    EXPECT_NE(call(end), "");
    db->exec("SELECT vask_checkout('main')");
    // Row 8 is still there, and row 7 is absent because it belongs to upstream only.
    EXPECT_EQ(table(), (Rows{"1|main|b1", "2|a2|b2", "8|loose|b8"}));
    SqlDb onMain(path);
    // A new connection starting on main must find no trace of the ended rebase there.
    EXPECT_EQ(onMain.value("SELECT vask_rebase('--abort')"), "error: no rebase in progress");
    // The reset at the top of the loop acts on the current branch, so feature must be current
    // again.
    db->exec("SELECT vask_checkout('feature')");
  }
}

TEST_F(InteractiveRebase, RunsInsideTheCallersTransaction) {
  // Start, plan edit and continue all run before the COMMIT, so each must work on the uncommitted
  // writes of the one before.
  db->exec("BEGIN");
  ASSERT_EQ(start(), started);
  db->exec("UPDATE vask_rebase SET action = 'fixup' WHERE rebase_order = 2");
  EXPECT_EQ(call("vask_rebase('--continue')"), done);
  db->exec("COMMIT");
  EXPECT_EQ(log().front(), "m1");
  EXPECT_EQ(table(), rebasedRows);
  // Repeats the check from the file, to show that the outer COMMIT made the whole rebase durable.
  reopen();
  EXPECT_EQ(log().front(), "m1");
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
}

// A working branch that no rebase owns (what a killed rebase leaves) is replaced by the next rebase
// of the branch, in either form.
TEST_F(InteractiveRebase, AWorkingBranchNoRebaseOwnsIsReplacedByTheNextRebase) {
  const struct {
    const char* name;
    const char* call;
    // The linear form finishes in one call, while the interactive form stops after writing its
    // plan and still needs a continue.
    std::string result;
  } cases[] = {
      {"linear", "vask_rebase('main')", done},
      {"interactive", "vask_rebase('-i', 'main')", started},
  };
  const std::string head = db->value("SELECT vask_hashof('feature')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leftover branch points at feature, not at main, so the hash check below can tell a
    // rebuilt branch from a reused one.
    db->exec("SELECT vask_reset('--hard', '" + head + "'); SELECT vask_branch('vask_rebase_feature', 'feature')");
    EXPECT_EQ(call(c.call), c.result);
    if (c.result == started) {
      EXPECT_EQ(db->value("SELECT vask_hashof('vask_rebase_feature')"), db->value("SELECT vask_hashof('main')"));
      EXPECT_EQ(call("vask_rebase('--continue')"), done);
    }
    EXPECT_EQ(log(), (Rows{"m2", "m1", "on main", "base", "Initialize data repository"}));
    EXPECT_EQ(table(), rebasedRows);
    EXPECT_EQ(branches(), (Rows{"feature", "main"}));
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  }
}

// An interactive rebase between its calls owns its working branch: another connection's rebase of
// the same branch is refused and leaves it, and the rebase then finishes.
TEST_F(InteractiveRebase, AStartedRebaseKeepsItsWorkingBranchFromAnotherConnection) {
  const std::string head = db->value("SELECT vask_hashof('feature')");
  ASSERT_EQ(start(), started);
  // Recorded to show later that the refused rebases did not move the working branch.
  const std::string working = db->value("SELECT vask_hashof('vask_rebase_feature')");
  {
    SqlDb other(path);
    // The second connection opens on the default branch, so it must switch to feature before it
    // can compete for the same working branch.
    ASSERT_EQ(other.error("SELECT vask_checkout('feature')"), "");
    EXPECT_EQ(other.error("SELECT vask_rebase('main')"), "rebase aborted, branch restored to pre-rebase state");
    EXPECT_EQ(other.error("SELECT vask_rebase('-i', 'main')"), "rebase working branch already exists");
    EXPECT_EQ(other.value("SELECT vask_hashof('feature')"), head);
  }
  EXPECT_EQ(db->value("SELECT vask_hashof('vask_rebase_feature')"), working);
  EXPECT_EQ(call("vask_rebase('--continue')"), done);
  EXPECT_EQ(table(), rebasedRows);
  EXPECT_EQ(branches(), (Rows{"feature", "main"}));
}

TEST_F(InteractiveRebase, ALongDefaultNameRefusesTheStart) {
  const std::string longName(64, 'd');
  // Only the default branch gets the long name; the session stays on feature, whose name fits, so
  // the refusal can come only from the default's name.
  db->exec("SELECT vask_branch('" + longName + "', 'main'); SELECT vask_default_branch('" + longName + "')");
  EXPECT_EQ(start(),
            "error: cannot start interactive rebase: default branch name exceeds the 63-byte persisted-state limit");
  // The long name sorts first because 'd' precedes 'f', and no working branch appears in the list.
  EXPECT_EQ(branches(), (Rows{longName, "feature", "main"}));
  EXPECT_EQ(call("active_branch()"), "feature");
}

}  // namespace
