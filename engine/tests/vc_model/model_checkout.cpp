// vask_checkout: switching branches (each branch keeping its uncommitted work), creating one with
// -b, and restoring named tables from the staged state or a revision.
#include <algorithm>

#include "known_faults.h"
#include "model_words.h"
#include "vc_model.h"

namespace vc_model {
namespace {

constexpr const char* kDetached =
    "vask does not support a detached head state. To create a branch at this commit instead, run SELECT "
    "vask_checkout(<start_point>, '-b', <new_branch_name>)";

}  // namespace

// Tells four forms apart: creation with -b, a single word, a revision followed by tables, and
// tables alone. An open merge or remaining conflicts refuse them all.
Outcome VcModel::vaskCheckout(Connection& c, const std::vector<std::string>& args) {
  const Words words = parseWords(args, {"-b"}, {});
  if (words.unknown) return Outcome::unjudged("vask_checkout words");
  const auto fail = [&](const std::string& message) {
    sealSavepoints(c);
    return Outcome::failure(message);
  };
  const auto& w = words.positional;
  const bool create = words.has("-b");
  if (w.empty()) return fail("branch name required");
  Session& s = c.session;
  // Refuses even when no conflicts are left, as long as the merge has not been committed or
  // aborted.
  if (s.state.merge.merging) return fail("unresolved merge conflicts \u2014 commit or abort first");
  if (!s.state.merge.conflicts.empty()) return fail("unresolved conflicts \u2014 resolve them or roll back first");

  if (create) {
    const auto b = std::find(args.begin(), args.end(), "-b");
    // Any word before -b is the start point. ('main', '-b', 'new') and ('-b', 'new', 'main') both
    // create new at main; ('new', '-b') has no name after the flag and fails.
    const bool startFirst = b != args.begin();
    if (startFirst && w.size() == 1) return fail("branch name required after -b");
    if (w.size() >= 3) return fail("too many arguments");
    const std::string& name = startFirst ? w[1] : w[0];
    if (name.empty()) return fail("branch name required after -b");
    if (!validRefName(name)) return fail("invalid branch name");
    const int start = w.size() == 2 ? resolveRef(c, startFirst ? w[0] : w[1]) : s.head;
    if (start < 0) return fail("start point not found");
    if (branches_.count(name)) return fail("branch already exists");
    addBranch(name, start);
    return switchBranch(c, name);
  }
  if (w.size() == 1) {
    // A lone word is tried as a branch first, then as a commit, which is refused, and last as a
    // table to restore from the staged side.
    if (!branches_.count(w[0]) && resolveRef(c, w[0]) >= 0) return fail(kDetached);
    if (w[0] == s.branch) return Outcome("0");
    if (branches_.count(w[0])) return switchBranch(c, w[0]);
    return restoreTables(c, w, -1, w[0]);
  }
  // A first word that resolves is taken as the revision, even if a table has the same name.
  const int revision = resolveRef(c, w[0]);
  if (revision >= 0) return restoreTables(c, std::vector<std::string>(w.begin() + 1, w.end()), revision, w[0]);
  return restoreTables(c, w, -1, w[0]);
}

Outcome VcModel::switchBranch(Connection& c, const std::string& target) {
  Session& s = c.session;
  // Saved before the session is overwritten, because the work left behind is stored under the old
  // branch further down.
  const std::string previous = s.branch;
  const Tables previousWork = s.state.work;
  const int previousHead = s.head;
  const Branch& b = branches_.at(target);
  const Catalog& headTables = commits_[static_cast<size_t>(b.head)].tables;
  // The target's working set counts when it was recorded at the target's head.
  const bool current = b.workingSet && b.workingSet->recordedHead == b.head;
  const Tables work = current ? b.workingSet->state.work : tablesOf(headTables);
  s.branch = target;
  s.head = b.head;
  // Staging and merge state come from the stored set even when its rows are out of date. If it was
  // recorded at commit 3 and the head is now 5, only the working rows are replaced, by those of
  // commit 5.
  s.state = b.workingSet ? b.workingSet->state : WorkingState{};
  s.state.work = work;
  if (!s.state.staged) s.state.staged = headTables;
  persist(c);
  storeBranchWork(previous, previousWork, previousHead);
  storeBranchWork(target, work, s.head);
  // Taken after both branches are stored, so the synced copy includes what this switch wrote.
  c.synced = branches_.at(target);
  const auto reachable = reachableTableNames(c);
  c.history.insert(reachable.begin(), reachable.end());
  sealBranchStyle(c);
  return Outcome("0");
}

Outcome VcModel::restoreTables(Connection& c, const std::vector<std::string>& words, int revision,
                               const std::string& firstWord) {
  Session& s = c.session;
  const std::string notFound = "no such branch or table: ";
  // Revision -1 stands for the staged side.
  const Catalog source = revision >= 0 ? commits_[static_cast<size_t>(revision)].tables : stagedSide(s);
  const Tables sourceTables = tablesOf(source);
  const auto fail = [&](const std::string& message) {
    sealSavepoints(c);
    return Outcome::failure(message);
  };
  if (revision < 0 && !source) return fail(notFound + firstWord);
  for (size_t i = 0; i < words.size(); ++i) {
    if (sourceTables.count(words[i]) || (revision < 0 && s.state.work.count(words[i]))) continue;
    // Without a revision the words before a missing one are already restored when it fails.
    if (revision < 0 && i > 0) return Outcome::unjudged("table restore failing after its first word");
    // Names the first word of the call, not the missing one: ('main', 'nope') reports main.
    return fail(notFound + firstWord);
  }
  for (const auto& name : words) {
    const auto found = sourceTables.find(name);
    if (found != sourceTables.end()) {
      s.state.work[name] = found->second;
    } else {
      // Reached only without a revision: a table that is in the working state but not staged is
      // removed by the restore.
      s.state.work.erase(name);
    }
  }
  // Copies from the working rows, so it must follow the loop above. A restore from the staged side
  // leaves staging alone.
  if (revision >= 0) stageNamed(s, words);
  persist(c);
  // Read before sealing, because the test below asks about the transaction as it stood during the
  // call.
  const bool wrote = c.txn.writing;
  sealBranchStyle(c);
  if (!wrote) c.staleRollbackPoint = kRollbackUndoesTableRestore;
  return Outcome("0");
}

}  // namespace vc_model
