// vask_add and vask_commit, and the dispatch of every procedure call.
#include <algorithm>

#include "known_faults.h"
#include "model_words.h"
#include "vc_model.h"

namespace vc_model {
namespace {

constexpr const char* kNothingStaged = "nothing to commit (use vask_add first, or vask_commit('-A', '-m', 'msg'))";
constexpr const char* kWorkingTreeClean = "nothing to commit, working tree clean (use vask_add to stage changes)";

// -a: the tables that exist at the head take their working rows, those dropped since leave;
// tables new since the head stay as staged. Nothing at all staged or at the head stages nothing.
std::optional<Catalog> stageModifiedOnly(const Tables& work, const Catalog& head, const Catalog& stagedSide) {
  if (!stagedSide) return std::nullopt;
  Tables staged = *stagedSide;
  const Tables headTables = tablesOf(head);
  // With a and b at the head and staged, and a changed, b dropped and c new in the working rows,
  // the result holds only the changed a.
  for (const auto& [name, rows] : work) {
    if (headTables.count(name)) staged[name] = rows;
  }
  for (const auto& [name, rows] : headTables) {
    if (!work.count(name)) staged.erase(name);
  }
  return Catalog(staged);
}

}  // namespace

// A name outside this list is left unjudged instead of being predicted as an error.
Outcome VcModel::procedure(Connection& c, const Step& step) {
  if (step.name == "vask_add") return vaskAdd(c, step.args);
  if (step.name == "vask_commit") return vaskCommit(c, step.args);
  if (step.name == "vask_reset") return vaskReset(c, step.args);
  if (step.name == "vask_branch") return vaskBranch(c, step.args);
  if (step.name == "vask_checkout") return vaskCheckout(c, step.args);
  if (step.name == "vask_merge") return vaskMerge(c, step.args);
  if (step.name == "vask_conflicts_resolve") return vaskConflictsResolve(c, step.args);
  return Outcome::unjudged("procedure " + step.name);
}

// A name without working rows is removed from the staged tables, which is how a drop gets staged.
// The session alone changes; the callers persist it.
void VcModel::stageNamed(Session& s, const std::vector<std::string>& names) {
  Tables staged = tablesOf(stagedSide(s));
  for (const auto& name : names) {
    const auto live = s.state.work.find(name);
    if (live != s.state.work.end()) {
      staged[name] = live->second;
    } else {
      staged.erase(name);
    }
  }
  s.state.staged = staged;
}

Outcome VcModel::vaskAdd(Connection& c, const std::vector<std::string>& args) {
  const Words words = parseWords(args, {"-A", "-f"}, {});
  if (words.unknown) return Outcome::unjudged("vask_add words");
  // A lone "." means the same as -A. The -f flag is accepted but has no effect on the result.
  const bool all = words.has("-A") || std::count(words.positional.begin(), words.positional.end(), ".") > 0;
  // Inside a transaction a single SAVEPOINT opened, the call commits it whatever happens.
  const bool sealAfter = situation(c) == Situation::kTopSavepoint;
  if (!all && words.positional.empty()) {
    if (sealAfter) commitTransaction(c);
    return Outcome::failure("vask_add requires table name or '-A'");
  }
  const auto stage = [&]() {
    if (all) {
      c.session.state.staged = c.session.state.work;
    } else {
      const Tables staged = tablesOf(stagedSide(c.session));
      for (const auto& name : words.positional) {
        // A table that is gone from the working rows but still staged is valid, since adding it
        // stages the drop. All names are checked before any is staged, so one unknown name changes
        // nothing.
        if (!c.session.state.work.count(name) && !staged.count(name)) {
          return Outcome::failure("table not found: " + name);
        }
      }
      stageNamed(c.session, words.positional);
    }
    persist(c);
    return Outcome("0");
  };
  Outcome outcome = stage();
  if (!sealAfter) return outcome;
  // After the commit the same words are staged once more (a dropped table is then found nowhere).
  commitTransaction(c);
  // The second run's outcome is the answer, so adding a dropped table t succeeds the first time
  // and the call still reports "table not found: t".
  return outcome.result == "0" ? stage() : outcome;
}

// Works in two halves around sealEnclosing. A refusal before it leaves staging untouched; after
// it, staging has been applied and outlasts a failure. A commit is made only once the staged
// tables and the branch head have both been checked.
Outcome VcModel::vaskCommit(Connection& c, const std::vector<std::string>& args) {
  const Words words = parseWords(args, {"-A", "-a", "--allow-empty", "--skip-empty"}, {"-m"});
  if (words.unknown) return Outcome::unjudged("vask_commit words");
  sealTopSavepoint(c);
  if (!words.positional.empty()) {
    return Outcome::failure("commit does not take positional arguments, but found 1: " + words.positional[0]);
  }
  const auto message = words.values.find("-m");
  if (message == words.values.end() || message->second.empty()) {
    return Outcome::failure("vask_commit requires a message: SELECT vask_commit('-m', 'msg')");
  }
  Session& s = c.session;
  // Tested ahead of the general conflict check so that schema conflicts get their own advice.
  if (!s.state.merge.conflicts.schema.empty()) {
    return Outcome::failure(
        "cannot commit: unresolved schema conflicts. Abort the merge, align the schemas on one side, then "
                  "rerun the merge.");
  }
  if (!s.state.merge.conflicts.empty()) {
    return Outcome::failure("cannot commit: unresolved merge conflicts. Use vask_conflicts_resolve() first.");
  }
  sealEnclosing(c);

  // From here the caller's transaction is committed; staging stays even when the call then fails.
  const Catalog stagedBefore = s.state.staged;
  const auto failAfterStaging = [&](const std::string& message) {
    persist(c);
    Outcome failed = Outcome::failure(message);
    if (s.state.staged != stagedBefore) failed.knownFault = kFailedCommitStagingNotStored;
    return failed;
  };
  if (words.has("-A")) {
    s.state.staged = s.state.work;
  } else if (words.has("-a")) {
    const auto staged = stageModifiedOnly(s.state.work, headCatalog(s), stagedSide(s));
    if (!staged) return failAfterStaging(kWorkingTreeClean);
    s.state.staged = *staged;
  }
  Catalog staged = s.state.staged;
  if (!staged) {
    // With nothing staged, --allow-empty commits the head's tables again, provided the head has a
    // catalog.
    if (!words.has("--allow-empty") || !headCatalog(s)) return failAfterStaging(kNothingStaged);
    staged = headCatalog(s);
  }
  const bool merging = s.state.merge.merging;
  // A merge in progress skips this test, so its commit is made even when the resulting tables
  // equal the head's.
  if (!merging && headCatalog(s) && headCatalog(s) == staged && !words.has("--allow-empty")) {
    if (words.has("--skip-empty")) {
      persist(c);
      Outcome skipped("0");
      if (s.state.staged != stagedBefore) skipped.knownFault = kFailedCommitStagingNotStored;
      return skipped;
    }
    return failAfterStaging(kWorkingTreeClean);
  }

  // The session's head is the commit it last saw on the branch; if the branch has moved since,
  // committing would drop the other connection's commit from it.
  if (branches_.at(s.branch).head != s.head) {
    return Outcome::failure(
        "commit conflict: another connection committed to this branch. Please retry your transaction.");
  }
  std::vector<int> parents{s.head};
  // The merged commit becomes the second parent unless there is none (negative) or it is the head
  // itself, which would list the same parent twice.
  if (merging && s.state.merge.commit >= 0 && s.state.merge.commit != s.head) parents.push_back(s.state.merge.commit);
  const int made = makeCommit(parents, staged);
  // Cleared only now, since the parents above are read from it.
  s.state.merge = MergeState{};
  s.head = made;
  s.state.staged = staged;
  // The branch and the session move to the new commit together; otherwise the next commit would
  // fail the head check above.
  branches_[s.branch].head = made;
  persist(c);
  for (const auto& [name, rows] : tablesOf(staged)) c.history.insert(name);
  // The text has the same "#<number>" form that CommitLabels gives a bound hash, and the number is
  // passed along separately.
  return Outcome("#" + std::to_string(made), made);
}

}  // namespace vc_model
