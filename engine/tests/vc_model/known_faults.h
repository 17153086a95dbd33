// Faults of the engine that are being mended elsewhere. The model knows the right answer for the
// steps that meet them and marks such a step with the fault's name; while a fault is listed in
// kAvoidedFaults, the script generator leaves those steps out (it can still produce them: remove a
// name from the list once its mend is merged, and the scripts meet the fault again).
#pragma once

#include <set>
#include <string>

namespace vc_model {

// A commit that stages (-A, -a) and then fails with "nothing to commit" (or, with --skip-empty,
// answers 0) keeps the staging in the session, but not in the stored working set, so a reopen or
// another connection shows another status.
inline const std::string kFailedCommitStagingNotStored = "a failed commit's staging is not stored";

// A merge into a branch whose head is still the seed commit (a fast-forward or a merge commit)
// fails with "merge conflict: another connection committed to this branch…".
inline const std::string kMergeIntoSeedBranch = "a merge into a branch at the seed commit fails";

// A merge in autocommit leaves the rollback point at the tables it replaced: a later ROLLBACK or
// failing statement, before anything else commits, undoes the merge's working tables.
inline const std::string kRollbackUndoesAutocommitMerge = "a later rollback undoes an autocommit merge";

// A table restore (vask_checkout of tables) leaves the rollback point at the rows it discarded: a
// later ROLLBACK or failing statement, before anything else commits, brings them back. (A restore
// from a revision also keeps the connection from seeing another connection's hard reset of the
// branch; the model counts that as the same fault.)
inline const std::string kRollbackUndoesTableRestore = "a later rollback undoes a table restore";

inline const std::set<std::string> kAvoidedFaults = {};

}  // namespace vc_model
