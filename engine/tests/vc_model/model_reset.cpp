// vask_reset: unstaging tables, moving the branch (--soft), and replacing the working tables while
// keeping the tables that were never committed (--hard).
#include "model_words.h"
#include "vc_model.h"

namespace vc_model {

Outcome VcModel::vaskReset(Connection& c, const std::vector<std::string>& args) {
  const Words words = parseWords(args, {"--hard", "--soft"}, {});
  if (words.unknown) return Outcome::unjudged("vask_reset words");
  Session& s = c.session;
  const bool hard = words.has("--hard"), soft = words.has("--soft");
  const Catalog head = headCatalog(s);

  // Words name tables, except the first one that is no table but a revision (with --hard or
  // --soft the first word is the revision).
  std::vector<std::string> tables;
  std::string targetText;
  for (const auto& word : words.positional) {
    const bool isTable = s.state.work.count(word) || tablesOf(stagedSide(s)).count(word) || tablesOf(head).count(word);
    if (targetText.empty() && (hard || soft || (!isTable && resolveRef(c, word) >= 0))) {
      targetText = word;
    } else {
      tables.push_back(word);
    }
  }
  // A failure ends a transaction a single SAVEPOINT opened; success releases the savepoints.
  const auto fail = [&](const std::string& message) {
    sealTopSavepoint(c);
    return Outcome::failure(message);
  };
  const auto succeed = [&]() {
    sealSavepoints(c);
    return Outcome("0");
  };
  if (hard && soft) return fail("--hard and --soft are mutually exclusive options.");
  if (s.state.merge.merging && !hard) {
    return fail("cannot merge: conflicts detected, transaction rolled back. Resolve conflicts via vask_conflicts and "
                "vask_schema_conflicts with vask_conflicts_resolve(), then commit with vask_commit(). Conflicts are "
                "never committed as conflicts");
  }
  if (!tables.empty()) {
    if (hard || soft || !targetText.empty()) {
      return fail("table paths cannot be combined with --hard / --soft or a target ref");
    }
    Tables staged = tablesOf(stagedSide(s));
    const Tables headTables = tablesOf(head);
    for (const auto& name : tables) {
      const auto atHead = headTables.find(name);
      if (atHead != headTables.end()) {
        staged[name] = atHead->second;
      } else if (staged.count(name)) {
        staged.erase(name);
      } else {
        return fail("table not found");
      }
    }
    s.state.staged = staged;
    persist(c);
    return succeed();
  }
  if (soft && targetText.empty()) return succeed();

  Catalog target = head;
  if (!targetText.empty()) {
    const int commit = resolveRef(c, targetText);
    if (commit < 0) return fail("commit not found");
    if (branches_.at(s.branch).head != s.head) {
      return fail("reset conflict: another connection moved this branch. Please retry your transaction.");
    }
    target = commits_[static_cast<size_t>(commit)].tables;
    if (hard && !target) {
      return Outcome::unjudged("hard reset to a commit without tables moves the branch only in memory");
    }
    branches_[s.branch].head = commit;
    s.head = commit;
    s.state.merge = MergeState{};
  }
  if (hard && !target) {
    // The refusal clears the staged catalog in the session only, which the next write's reload
    // undoes: the model does not follow that.
    if (s.state.staged) return Outcome::unjudged("hard reset without a commit drops staging in memory only");
    return fail("no commit to reset to");
  }
  if (!soft) s.state.staged = target;
  if (hard) {
    // The replacement is durable at once: the caller's transaction is committed and begun again
    // first, so that a later ROLLBACK cannot bring back what it replaced.
    if (s.state.merge.conflicts.empty()) sealBranchStyle(c);
    // Tables the old head never had stay, untracked: they are not staged.
    Tables kept = *target;
    if (head) {
      for (const auto& [name, rows] : s.state.work) {
        if (!head->count(name)) kept[name] = rows;
      }
    }
    s.state.work = kept;
    s.state.merge = MergeState{};
    resetRollbackPoint(c);
  }
  persist(c);
  return succeed();
}

}  // namespace vc_model
