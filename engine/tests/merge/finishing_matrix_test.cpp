// How a merge or cherry-pick that stops ends, for conflicts, constraint violations and both, in
// autocommit, inside BEGIN, in a transaction a SAVEPOINT opened and in a nested savepoint: the
// message, and whether the stopped result stays in the session or everything is as before.
#include <gtest/gtest.h>

#include "merge_end_to_end.h"

namespace {

enum class Stop { kConflicts, kViolations, kBoth };
// A SAVEPOINT outside BEGIN opens a transaction of its own, and the expectations treat it like
// autocommit: the stop rolls everything back. In the nested case the savepoint lies inside a
// BEGIN.
enum class Txn { kAutocommit, kBegin, kTopLevelSavepoint, kNestedSavepoint };

// This text and the next two take no label, so a cherry-pick is expected to answer with the same
// words as a merge.
constexpr const char* kRolledBackConflicts =
    "cannot merge: conflicts detected, autocommit transaction rolled back. Run the merge inside BEGIN/COMMIT to "
    "inspect vask_conflicts and vask_schema_conflicts, resolve with vask_conflicts_resolve(), then commit with "
    "vask_commit(). Conflicts are never committed as conflicts";
constexpr const char* kRolledBackViolations =
    "Committing this transaction resulted in a working set with constraint violations, transaction rolled back.";
constexpr const char* kNestedViolations =
    "Merge aborted: would have introduced constraint violations. The merge and the would-be violations have been "
    "rolled back with the enclosing savepoint, so vask_constraint_violations is empty. To inspect the violations, "
    "re-run the merge inside a plain BEGIN/COMMIT transaction (no SAVEPOINT) so the violations are preserved instead "
    "of rolled back.";

// The count is fixed at 1 because sides() makes the two branches disagree on a single row.
std::string keptConflicts(const std::string& label) {
  return label + " has 1 conflict(s). Resolve and then commit with vask_commit.";
}
std::string keptViolations(const std::string& label) {
  return label +
         " resulted in constraint violations. Resolve the rows in vask_constraint_violations and then commit with "
         "vask_commit.";
}
std::string keptBoth(const std::string& label) {
  return label +
         " has 1 conflict(s) and constraint violations. Resolve vask_conflicts and vask_constraint_violations, then "
         "commit with vask_commit.";
}
std::string nestedBoth(const std::string& label) {
  return label +
         " has 1 conflict(s) and constraint violations. The merge and would-be violations have been rolled back with "
         "the enclosing savepoint. Re-run inside BEGIN/COMMIT (no nested SAVEPOINT) to inspect vask_conflicts and "
         "vask_constraint_violations.";
}
std::string rolledBackBoth(const std::string& label) {
  return label +
         " has 1 conflict(s) and constraint violations; transaction rolled back. Run inside BEGIN/COMMIT to inspect "
         "vask_conflicts and vask_constraint_violations.";
}

// What a stop answers in each transaction, for a command label.
std::string expectedMessage(Stop stop, Txn txn, const std::string& label) {
  // Each stop tests BEGIN and the nested savepoint first; autocommit and the top-level savepoint
  // share the final return. For example, kViolations with kTopLevelSavepoint gives
  // kRolledBackViolations.
  switch (stop) {
    case Stop::kConflicts:
      if (txn == Txn::kBegin) return keptConflicts(label);
      // Conflicts alone give the same text here as in BEGIN; check() tells the two apart by the
      // row counts.
      if (txn == Txn::kNestedSavepoint) return keptConflicts(label);
      return kRolledBackConflicts;
    case Stop::kViolations:
      if (txn == Txn::kBegin) return keptViolations(label);
      if (txn == Txn::kNestedSavepoint) return kNestedViolations;
      return kRolledBackViolations;
    case Stop::kBoth:
      if (txn == Txn::kBegin) return keptBoth(label);
      if (txn == Txn::kNestedSavepoint) return nestedBoth(label);
      return rolledBackBoth(label);
  }
  // Each enumerator returns above; this only gives the function a value on the remaining path.
  return "";
}

// The statements that put the connection into the case's transaction. The empty string for
// autocommit tells check() to run nothing.
const char* opening(Txn txn) {
  switch (txn) {
    case Txn::kAutocommit:
      return "";
    case Txn::kBegin:
      return "BEGIN";
    case Txn::kTopLevelSavepoint:
      return "SAVEPOINT top";
    case Txn::kNestedSavepoint:
      return "BEGIN; SAVEPOINT inner";
  }
  return "";
}

struct Case {
  Stop stop;
  Txn txn;
};

class FinishingMatrix : public MergeEndToEnd {
 protected:
  // Prepares main and feature so that merging them stops for the wanted reason and no other.
  void sides(Stop stop) {
    onMain("CREATE TABLE u(id INTEGER PRIMARY KEY, email TEXT UNIQUE)", "u");
    // Feature is moved to main after u exists, so both sides start from the same empty u and
    // differ only by the edits below.
    ASSERT_EQ(error("SELECT vask_branch('-f', 'feature', 'main')"), "");
    const bool conflicts = stop != Stop::kViolations;
    const bool violations = stop != Stop::kConflicts;
    // Without a wanted conflict the sides touch different rows of t: ours updates row 2 and theirs
    // inserts row 3, which merge cleanly. With one, both set a of row 1 to different values.
    onMain(std::string(conflicts ? "UPDATE t SET a = 'ours' WHERE id = 1;" : "UPDATE t SET b = 'B2' WHERE id = 2;") +
           (violations ? "INSERT INTO u VALUES(1, 'x')" : ""));
    // The rows of u have different keys, 1 and 2, so they do not conflict with each other. Both
    // carry the email 'x', so the merged table breaks UNIQUE.
    onFeature(
        std::string(conflicts ? "UPDATE t SET a = 'theirs' WHERE id = 1;" : "INSERT INTO t VALUES(3, 'a3', 'b3');") +
        (violations ? "INSERT INTO u VALUES(2, 'x')" : ""));
  }

  // Runs the call in the case's transaction and checks the message and what stays.
  // A kept result is then aborted with `abort`, which puts the head's tables back.
  void check(const Case& c, const std::string& call, const std::string& label, const std::string& abort) {
    // Taken before the transaction opens, as the state that each case must end in.
    const std::string ours = headOf();
    const Rows before = rows("SELECT * FROM t ORDER BY id");
    const std::string open = opening(c.txn);
    if (!open.empty()) db->exec(open);
    EXPECT_EQ(error("SELECT " + call), expectedMessage(c.stop, c.txn, label));
    EXPECT_EQ(headOf(), ours);
    // Only a plain BEGIN keeps the stopped result in the session. In the other three cases both
    // system tables must be empty right after the call.
    const bool kept = c.txn == Txn::kBegin;
    const bool conflicts = c.stop != Stop::kViolations;
    const bool violations = c.stop != Stop::kConflicts;
    EXPECT_EQ(value("SELECT count(*) FROM vask_conflicts"), kept && conflicts ? "1" : "0");
    EXPECT_EQ(value("SELECT count(*) FROM vask_constraint_violations"), kept && violations ? "1" : "0");
    if (kept) EXPECT_EQ(value("SELECT " + abort), "0");
    // Holds for kept and rolled back results alike: a kept one has just been aborted, the others
    // were undone by the stop itself.
    EXPECT_EQ(rows("SELECT * FROM t ORDER BY id"), before);
    EXPECT_EQ(value("SELECT count(*) FROM vask_conflicts"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM vask_constraint_violations"), "0");
    // The stop may already have ended the transaction, so an error from COMMIT is expected and
    // ignored. The ROLLBACK then closes whatever a failed COMMIT left open, and fails harmlessly
    // when nothing is.
    if (c.txn != Txn::kAutocommit) (void)error("COMMIT");
    (void)error("ROLLBACK");
    // Reads the head from the file again, so a change that had reached the disk but not this
    // connection would show.
    reopen();
    EXPECT_EQ(headOf(), ours);
    EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
  }
};

// The full product of three stops and four transactions. Each of the 12 cases runs once as a merge
// and once as a cherry-pick, 24 tests in all; a new enumerator needs its rows added here.
const Case kCases[] = {
    {Stop::kConflicts, Txn::kAutocommit},
    {Stop::kConflicts, Txn::kBegin},
    {Stop::kConflicts, Txn::kTopLevelSavepoint},
    {Stop::kConflicts, Txn::kNestedSavepoint},
    {Stop::kViolations, Txn::kAutocommit},
    {Stop::kViolations, Txn::kBegin},
    {Stop::kViolations, Txn::kTopLevelSavepoint},
    {Stop::kViolations, Txn::kNestedSavepoint},
    {Stop::kBoth, Txn::kAutocommit},
    {Stop::kBoth, Txn::kBegin},
    {Stop::kBoth, Txn::kTopLevelSavepoint},
    {Stop::kBoth, Txn::kNestedSavepoint},
};

class MergeFinishing : public FinishingMatrix, public ::testing::WithParamInterface<Case> {};

TEST_P(MergeFinishing, Merge) {
  sides(GetParam().stop);
  check(GetParam(), "vask_merge('feature')", "Merge", "vask_merge('--abort')");
}

// Uses the same sides and the same checks as Merge. Only the call, the label and the abort command
// differ, so both commands must stop in the same way.
TEST_P(MergeFinishing, CherryPick) {
  sides(GetParam().stop);
  check(GetParam(), "vask_cherry_pick('feature')", "Cherry-pick", "vask_cherry_pick('--abort')");
}

INSTANTIATE_TEST_SUITE_P(EveryStopInEveryTransaction, MergeFinishing, ::testing::ValuesIn(kCases));

}  // namespace
