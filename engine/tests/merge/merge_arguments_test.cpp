// The refusals of vask_merge, vask_merge_base, vask_cherry_pick and vask_revert, in the order the
// procedures check them: each row's call would also fail a later check, so the earlier one must win.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"

namespace {

struct Refusal {
  const char* call;
  const char* message;
};

class MergeArguments : public MergeEndToEnd {};

// The '--bogus' row also has two names, yet the option is reported; the '--squash' row with
// '--no-ff' names a branch that does not exist, yet the clash of flags comes first.
TEST_F(MergeArguments, VaskMergeInCheckOrder) {
  // feature needs a commit that main lacks: otherwise merging it below would be up to date and not
  // reach the check for uncommitted changes.
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  const Refusal refusals[] = {
      {"vask_merge()", "usage: vask_merge('branch')"},
      {"vask_merge('--bogus', 'a', 'b')", "unknown option `--bogus`"},
      {"vask_merge('a', 'b')", "too many positional arguments to vask_merge"},
      {"vask_merge('--abort', 'feature')", "--abort does not take other arguments"},
      {"vask_merge('--abort', '--squash')", "--abort does not take other arguments"},
      {"vask_merge('--abort', '-m', 'x')", "--abort does not take other arguments"},
      {"vask_merge('--abort')", "no merge in progress"},
      {"vask_merge('--squash', '--no-ff', 'nowhere')", "flags '--squash' and '--no-ff' cannot be used together"},
      {"vask_merge('--no-ff')", "branch name required"},
      {"vask_merge('nowhere')", "merge source not found"},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(error(std::string("SELECT ") + refusal.call), refusal.message);
  db->exec("UPDATE t SET a = 'dirty' WHERE id = 1");
  // The three escapes are the UTF-8 bytes of one dash. The space after the last one ends it; a c
  // placed directly there would be read as a further hex digit.
  EXPECT_EQ(error("SELECT vask_merge('feature')"), "uncommitted changes \xE2\x80\x94 commit or reset before merging");
  // Up to date wins over uncommitted changes.
  EXPECT_EQ(value("SELECT vask_merge('main')"), "Already up to date");
}

TEST_F(MergeArguments, UnrelatedHistoriesHaveNoCommonAncestor) {
  // The orphan is stored directly as a commit and is not built on main. The same lack of an
  // ancestor is an error for vask_merge but a NULL result for vask_merge_base.
  const std::string orphan = hexOf(storeCommit(db->store(), {}, "orphan"));
  EXPECT_EQ(error("SELECT vask_merge('" + orphan + "')"), "no common ancestor found");
  EXPECT_EQ(value("SELECT vask_merge_base('main', '" + orphan + "') IS NULL"), "1");
}

TEST_F(MergeArguments, StockAndDetachedDatabasesAreRefused) {
  SqlDb stock(folder.file("stock.db"), SqlDb::Kind::kStock);
  EXPECT_EQ(stock.error("SELECT vask_merge('feature')"),
            "vask version-control features are not available on stock SQLite databases");
  // The head must be read while db is still open; db is then closed before the same file is opened
  // at that commit through path@hash, which gives a detached head.
  const std::string base = headOf();
  db.reset();
  SqlDb detached(path + "@" + base);
  EXPECT_EQ(detached.error("SELECT vask_merge('feature')"),
            "this operation is not supported while in a detached head state");
  EXPECT_EQ(detached.error("SELECT vask_cherry_pick('feature')"),
            "this operation is not supported while in a detached head state");
  EXPECT_EQ(detached.error("SELECT vask_revert('feature')"),
            "this operation is not supported while in a detached head state");
}

TEST_F(MergeArguments, VaskMergeBase) {
  // Read before the changes, because headOf gives the current head. Both branches then move one
  // commit past it, so the merge base is neither head and must be found behind them.
  const std::string base = headOf();
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  EXPECT_EQ(value("SELECT vask_merge_base('main', 'feature')"), base);
  EXPECT_EQ(value("SELECT vask_merge_base('feature', 'feature')"), headOf("feature"));
  // NULL is refused before either name is resolved, and with two unknown names the first is the
  // one reported.
  const Refusal refusals[] = {
      {"vask_merge_base('main')", "vask_merge_base requires 2 arguments"},
      {"vask_merge_base(NULL, 'nowhere')", "invalid arguments"},
      {"vask_merge_base('nowhere', 'alsonowhere')", "could not resolve first argument to a commit"},
      {"vask_merge_base('main', 'nowhere')", "could not resolve second argument to a commit"},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(error(std::string("SELECT ") + refusal.call), refusal.message);
}

TEST_F(MergeArguments, CherryPickInCheckOrder) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  onFeature("INSERT INTO t VALUES(3, 'a3', 'b3')");
  // feature is one commit past the fixture's base commit, so feature~1 is base and feature~2 the
  // initial commit before it.
  const Refusal refusals[] = {
      {"vask_cherry_pick()", "usage: vask_cherry_pick('commit_hash')"},
      {"vask_cherry_pick('a', 'b')", "cherry-picking multiple commits is not supported yet."},
      {"vask_cherry_pick('--abort')", "no cherry-pick in progress"},
      {"vask_cherry_pick(NULL)", "commit hash required"},
      {"vask_cherry_pick('nowhere')", "invalid commit hash"},
      {"vask_cherry_pick('feature~2')", "cannot cherry-pick the initial commit"},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(error(std::string("SELECT ") + refusal.call), refusal.message);
  // A length of 40 is a commit hash in hex, not a message, so the merge succeeded and HEAD is a
  // merge commit for the next check.
  ASSERT_EQ(value("SELECT length(vask_merge('--no-ff', 'feature'))"), "40");
  EXPECT_EQ(error("SELECT vask_cherry_pick('HEAD')"), "cherry-picking a merge commit is not supported");
  db->exec("UPDATE t SET a = 'dirty' WHERE id = 1");
  EXPECT_EQ(error("SELECT vask_cherry_pick('nowhere')"), "cannot cherry-pick with uncommitted changes");
}

TEST_F(MergeArguments, RevertInCheckOrder) {
  onMain("UPDATE t SET a = 'A1' WHERE id = 1");
  // A missing or NULL commit is no error here: the result is 0, unlike vask_cherry_pick, which
  // refuses both.
  EXPECT_EQ(value("SELECT vask_revert()"), "0");
  EXPECT_EQ(value("SELECT vask_revert(NULL)"), "0");
  const Refusal refusals[] = {
      {"vask_revert('HEAD', 'second')", "branch not found: second"},
      {"vask_revert('nowhere')", "invalid commit hash"},
      {"vask_revert('HEAD~2')", "cannot revert the initial commit"},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(error(std::string("SELECT ") + refusal.call), refusal.message);
}

}  // namespace
