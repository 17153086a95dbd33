// vask_cherry_pick and vask_revert end to end: one parent with the picked message and rows, a
// replay that changes nothing, revert of a revert, uncommitted work beside a revert, conflicts
// kept inside BEGIN and aborted.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"

namespace {

// The expected rows below rely on t starting with (1, a1, b1) and (2, a2, b2) and having the index
// t_b.
class Replay : public MergeEndToEnd {};

TEST_F(Replay, CherryPickCommitsThePickedChangeWithOneParent) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'z')", "add three");
  const std::string ours = headOf();
  const std::string pick = value("SELECT vask_cherry_pick('feature')");
  // A commit hash is 40 characters long, so an error text fails here and is printed.
  ASSERT_EQ(pick.size(), 40u) << pick;
  EXPECT_EQ(headOf(), pick);
  EXPECT_EQ(parentsOf(pick), (Rows{ours}));
  EXPECT_EQ(messageOf(pick), "add three");
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY id"), (Rows{"1|A1|b1", "2|a2|b2", "3|a3|z"}));
  // INDEXED BY makes SQLite use t_b or fail, so this shows that the picked row reached the index
  // too.
  EXPECT_EQ(value("SELECT id FROM t INDEXED BY t_b WHERE b = 'z'"), "3");
  // The row is already there, so a second pick would make no difference: it reports an error and
  // the head stays put.
  EXPECT_EQ(error("SELECT vask_cherry_pick('feature')"), "no changes were made, nothing to commit");
  EXPECT_EQ(headOf(), pick);
  reopen();
  EXPECT_EQ(headOf(), pick);
  EXPECT_EQ(value("SELECT group_concat(id) FROM t"), "1,2,3");
}

TEST_F(Replay, RevertOfHeadAndRevertOfTheRevert) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1; INSERT INTO t VALUES(3, 'a3', 'b3')", "edit");
  const std::string edit = headOf();
  const std::string revert = value("SELECT vask_revert('HEAD')");
  ASSERT_EQ(revert.size(), 40u) << revert;
  EXPECT_EQ(parentsOf(revert), (Rows{edit}));
  EXPECT_EQ(messageOf(revert), "Revert \"edit\"");
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY id"), (Rows{"1|a1|b1", "2|a2|b2"}));
  // HEAD is now the revert commit, so reverting it brings back both the update of row 1 and the
  // inserted row 3.
  const std::string again = value("SELECT vask_revert('HEAD')");
  ASSERT_EQ(again.size(), 40u) << again;
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY id"), (Rows{"1|A1|b1", "2|a2|b2", "3|a3|b3"}));
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
}

TEST_F(Replay, RevertKeepsUnrelatedUncommittedWork) {
  onMain("CREATE TABLE other(id INTEGER PRIMARY KEY)", "other");
  onMain("UPDATE t SET a = 'A1' WHERE id = 1", "edit");
  db->exec("INSERT INTO other VALUES(7)");
  const std::string revert = value("SELECT vask_revert('HEAD')");
  ASSERT_EQ(revert.size(), 40u) << revert;
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "a1");
  EXPECT_EQ(value("SELECT group_concat(id) FROM other"), "7");
  // The row in other is still unstaged work, and t is not listed because the revert committed its
  // change.
  EXPECT_EQ(rows("SELECT table_name, staged FROM vask_status"), (Rows{"other|0"}));
  reopen();
  EXPECT_EQ(value("SELECT group_concat(id) FROM other"), "7");
}

TEST_F(Replay, RevertRefusesToOverwriteLocalChanges) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1", "edit");
  // The local edit is on row 2 and the commit being reverted touched row 1. The refusal is
  // therefore by table: separate rows of the same table are not enough, while a separate table is,
  // as in the previous test.
  db->exec("UPDATE t SET b = 'local' WHERE id = 2");
  EXPECT_EQ(error("SELECT vask_revert('HEAD')"),
            "Your local changes would be overwritten by revert.\nhint: Please commit your changes before you revert.");
  EXPECT_EQ(value("SELECT b FROM t WHERE id = 2"), "local");
}

TEST_F(Replay, PickConflictInsideBeginIsKeptAndAborted) {
  onMain("UPDATE t SET a = 'ours' WHERE id = 1");
  // Both sides change the same cell, which is what makes this a conflict.
  onFeature("UPDATE t SET a = 'theirs' WHERE id = 1");
  db->exec("BEGIN");
  EXPECT_EQ(error("SELECT vask_cherry_pick('feature')"),
            "Cherry-pick has 1 conflict(s). Resolve and then commit with vask_commit.");
  EXPECT_EQ(rows("SELECT * FROM vask_conflicts"), (Rows{"t|1"}));
  EXPECT_EQ(value("SELECT vask_cherry_pick('--abort')"), "0");
  EXPECT_EQ(value("SELECT a FROM t WHERE id = 1"), "ours");
  EXPECT_EQ(value("SELECT count(*) FROM vask_conflicts"), "0");
  // The first abort also ended the cherry-pick, so a second one finds nothing to undo.
  EXPECT_EQ(error("SELECT vask_cherry_pick('--abort')"), "no cherry-pick in progress");
}

}  // namespace
