/*
 * Builds a script by walking a model of its own. next proposes a step, either from the queue or by
 * a weighted roll over the kinds of step, and run tries it on a copy of the model and keeps step
 * and copy only if the outcome is usable. The step makers read the session of the chosen
 * connection, so each choice follows from the steps accepted before it. Sequences that need
 * several steps wait in queued_ and are dropped when one step is refused.
 */
#include "script_generator.h"

#include <algorithm>
#include <deque>

#include "known_faults.h"

namespace vc_model {
namespace {

// A new model has only "main", so a name drawn from here may be missing when a step uses it, and a
// later draw may find it taken.
const std::vector<std::string> kBranches = {"main", "f1", "f2", "f3"};
const std::vector<std::string> kSavepoints = {"s1", "s2"};
// Keys run from 1 to 5. So few make it likely that two branches edit the same row, and that an
// insert hits a key already there.
constexpr int kKeys = 5;

class Generator {
 public:
  Generator(unsigned seed, const ScriptShape& shape) : random_(seed), shape_(shape), model_(shape.connections) {}

  std::vector<Step> run() {
    // Most scripts start from a first commit with a table, so that branches part from history that
    // has tables; the rest start at the seed commit.
    if (chance(75)) {
      // No connection has been chosen yet, so these steps go to connection 0.
      queued_ = {statement(Op::kCreateTable, "a"), statement(Op::kInsert, "a", 1, "a0"),
                 procedure("vask_commit", {"-A", "-m", "first"})};
    }
    std::vector<Step> script;
    for (int index = 0; index < shape_.steps; ++index) {
      step_ = index;
      // When all 20 candidates are refused, this index adds no step, and the script ends up
      // shorter than shape_.steps.
      for (int attempt = 0; attempt < 20; ++attempt) {
        const Step candidate = next();
        // apply may change the model even when the outcome is then turned down, so the trial needs
        // a copy.
        VcModel trial = model_;
        const Outcome outcome = trial.apply(candidate);
        if (!outcome.unsupported.empty() || kAvoidedFaults.count(outcome.knownFault)) {
          // The rest of a sequence counts on the refused step, so it goes too, and the next
          // attempt makes a fresh choice.
          queued_.clear();
          continue;
        }
        model_ = trial;
        script.push_back(candidate);
        break;
      }
    }
    return script;
  }

 private:
  // Gives 0 to n - 1. n must be above 0, since the remainder by zero is undefined; any therefore
  // needs a list that is not empty.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  template <typename T>
  const T& any(const std::vector<T>& items) { return items[static_cast<size_t>(pick(static_cast<int>(items.size())))]; }

  const Session& session() const { return model_.session(connection_); }
  bool inTransaction() const { return model_.transactionKind(connection_) != Transaction::Kind::kNone; }

  Step procedure(const std::string& name, std::vector<std::string> args) {
    Step step = statement(Op::kProcedure);
    step.name = name;
    step.args = std::move(args);
    return step;
  }
  // The step takes the connection chosen at this moment, so a queued step stays with the
  // connection its sequence was made for.
  Step statement(Op op, const std::string& table = "", int64_t key = 0, const std::string& value = "") {
    Step step;
    step.connection = connection_;
    step.op = op;
    step.table = table;
    step.key = key;
    step.value = value;
    return step;
  }

  void chooseConnection() {
    // A connection in a transaction keeps the floor until it ends, so that the other never waits
    // for the writer lock.
    for (int c = 0; c < model_.connectionCount(); ++c) {
      if (model_.transactionKind(c) != Transaction::Kind::kNone) {
        connection_ = c;
        return;
      }
    }
    // Picks between connections 0 and 1 only. With a single connection the roll is skipped, so no
    // random number is used up.
    connection_ = model_.connectionCount() > 1 && chance(35) ? 1 : 0;
  }

  std::string otherBranch() {
    std::vector<std::string> others;
    for (const auto& name : model_.branchOrder()) {
      if (name != session().branch) others.push_back(name);
    }
    // One draw in ten comes from the fixed names and may give a missing branch or the current one,
    // so callers cannot count on another branch.
    return others.empty() || chance(10) ? any(kBranches) : any(others);
  }

  // The branches with commits the current head lacks: merging them has work to do.
  std::vector<std::string> branchesAhead() const {
    std::vector<std::string> ahead;
    for (const auto& name : model_.branchOrder()) {
      // A branch that has parted from the current head counts as well, since its head is no
      // ancestor either.
      if (!model_.isAncestor(model_.branch(name).head, session().head)) ahead.push_back(name);
    }
    return ahead;
  }

  // Some of these may name nothing: the seed commit has no parent for HEAD~1, and HEAD^2 needs a
  // commit with two parents. Such calls exercise the failing paths.
  std::string revision() {
    switch (pick(6)) {
      case 0: return "HEAD";
      case 1: return "HEAD~1";
      case 2: return "HEAD~2";
      case 3: return otherBranch() + "~1";
      case 4: return "HEAD^2";
      default: return otherBranch();
    }
  }

  std::string message(const char* kind) { return kind + std::to_string(step_); }

  Step next() {
    // A sequence runs to its end before anything else is chosen, and chooseConnection is not
    // called in between.
    if (!queued_.empty()) {
      const Step queued = queued_.front();
      queued_.pop_front();
      return queued;
    }
    chooseConnection();
    // Conflicts are mostly worked on at once; the other 30 in 100 go on to the ordinary choice, so
    // other steps also meet open conflicts.
    if (!session().state.merge.conflicts.empty() && chance(70)) return resolution();
    // The width of each band is its share: a roll of 0 to 33 edits data (34 in 100), 34 to 39
    // stages (6), 40 to 51 commits (12). The bounds must rise, as the first match wins.
    const int roll = pick(100);
    if (roll < 34) return dataStep();
    if (roll < 40) return addStep();
    if (roll < 52) return commitStep();
    if (roll < 58) return branchStep();
    if (roll < 67) return checkoutStep();
    if (roll < 73) return resetStep();
    if (roll < 84) return mergeStep();
    if (roll < 97) return transactionStep();
    return Step{};
  }

  Step dataStep() {
    const std::string table = any(kTableNames);
    const int64_t key = 1 + pick(kKeys);
    // Ten values per table, such as "a7", so two branches sometimes write the same value to a row.
    const std::string value = table + std::to_string(pick(10));
    if (!session().state.work.count(table)) {
      // The insert is meant to miss its table: dataStatement answers it with "no such table".
      return chance(85) ? statement(Op::kCreateTable, table) : statement(Op::kInsert, table, key, value);
    }
    const int roll = pick(100);
    if (roll < 55) return statement(Op::kInsert, table, key, value);
    if (roll < 77) return statement(Op::kUpdate, table, key, value);
    if (roll < 92) return statement(Op::kDelete, table, key);
    if (roll < 97) return statement(Op::kDropTable, table);
    // The table is there already, so this create fails with "already exists".
    return statement(Op::kCreateTable, table);
  }

  Step addStep() {
    switch (pick(5)) {
      case 0: return procedure("vask_add", {"-A"});
      case 1: return procedure("vask_add", {"."});
      case 2: return procedure("vask_add", {});
      // The two draws are independent and may name the same table twice.
      case 3: return procedure("vask_add", {any(kTableNames), any(kTableNames)});
      default: return procedure("vask_add", {any(kTableNames)});
    }
  }

  Step commitStep() {
    const std::string text = message("c");
    switch (pick(10)) {
      case 0: return procedure("vask_commit", {"-a", "-m", text});
      case 1: return procedure("vask_commit", {"-m", text});
      case 2: return procedure("vask_commit", {"-A"});
      case 3: return procedure("vask_commit", {"--allow-empty", "-m", text});
      case 4: return procedure("vask_commit", {"-A", "--skip-empty", "-m", text});
      // Naming a table in the commit is rare: 30 in 100 of one case in ten, so 3 in 100 of these
      // steps. The others of this case join the default form, which comes to 47 in 100.
      case 5: return chance(30) ? procedure("vask_commit", {"-m", text, any(kTableNames)})
                                : procedure("vask_commit", {"-A", "-m", text});
      default: return procedure("vask_commit", {"-A", "-m", text});
    }
  }

  Step branchStep() {
    const int roll = pick(100);
    if (roll < 40) return procedure("vask_branch", {any(kBranches)});
    if (roll < 52) return procedure("vask_branch", {any(kBranches), revision()});
    if (roll < 58) return procedure("vask_branch", {"-f", any(kBranches), revision()});
    if (roll < 75) return procedure("vask_branch", {"-d", otherBranch()});
    if (roll < 80) return procedure("vask_branch", {"-D", otherBranch()});
    // Both names come from the fixed list, so the source may be missing, the target taken, or the
    // two the same.
    if (roll < 90) return procedure("vask_branch", {"-m", any(kBranches), any(kBranches)});
    if (roll < 97) return procedure("vask_branch", {"-c", any(kBranches), any(kBranches)});
    return procedure("vask_branch", {"bad..name"});
  }

  Step checkoutStep() {
    const int roll = pick(100);
    if (roll < 62) return procedure("vask_checkout", {otherBranch()});
    if (roll < 72) return procedure("vask_checkout", {"-b", any(kBranches)});
    if (roll < 77) return procedure("vask_checkout", {revision(), "-b", any(kBranches)});
    if (roll < 88) return procedure("vask_checkout", {any(kTableNames)});
    if (roll < 95) return procedure("vask_checkout", {revision(), any(kTableNames)});
    return procedure("vask_checkout", {"HEAD~1"});
  }

  Step resetStep() {
    switch (pick(8)) {
      case 0: return procedure("vask_reset", {});
      case 1: return procedure("vask_reset", {any(kTableNames)});
      case 2: return procedure("vask_reset", {"--soft", "HEAD~1"});
      case 3: return procedure("vask_reset", {"HEAD~1"});
      case 4: return procedure("vask_reset", {"--hard"});
      case 5: return procedure("vask_reset", {"--hard", revision()});
      case 6: return procedure("vask_reset", {"--soft"});
      default: return procedure("vask_reset", {"--hard", "HEAD"});
    }
  }

  Step mergeStep() {
    if (session().state.merge.merging && chance(40)) return procedure("vask_merge", {"--abort"});
    // Merges refuse uncommitted changes: most first commit them.
    if (model_.hasUncommittedChanges(connection_) && chance(60)) {
      return procedure("vask_commit", {"-A", "-m", message("c")});
    }
    const auto ahead = branchesAhead();
    // Inside a transaction the sequence is not started, because it may queue a BEGIN, which fails
    // there.
    if (ahead.empty() && !inTransaction() && chance(70)) return divergeAndMerge();
    // With branches ahead, 80 in 100 merges take one of them, 14 another branch and 6 a revision.
    // Without any, the split is 70 to 30.
    const Step merge = mergeOf(!ahead.empty() && chance(80) ? any(ahead) : chance(70) ? otherBranch() : revision());
    // Conflicts stay only inside BEGIN: many merges run in one.
    if (inTransaction() || chance(60)) return merge;
    // BEGIN is returned now and the merge waits as the next step, so it runs inside the
    // transaction.
    queued_.push_back(merge);
    return statement(Op::kBegin);
  }

  // Commits on another branch, maybe on this one too, and merges the other branch back: rows both
  // sides changed make conflicts.
  Step divergeAndMerge() {
    const std::string home = session().branch;
    // otherBranch may return the current branch, which would leave nothing to part from; the loop
    // draws until the name differs.
    std::string other = otherBranch();
    while (other == home) other = any(kBranches);
    // Read while planning. It still holds when the checkout runs, because that is the first step
    // of the sequence.
    const bool create = !model_.hasBranch(other);
    queued_.push_back(create ? procedure("vask_checkout", {"-b", other}) : procedure("vask_checkout", {other}));
    // rowEdit picks from the tables the session has now, before the checkout, so an edit may name
    // a table the other branch lacks.
    for (int edits = 1 + pick(3); edits > 0; --edits) queued_.push_back(rowEdit());
    queued_.push_back(procedure("vask_commit", {"-A", "-m", message("d")}));
    queued_.push_back(procedure("vask_checkout", {home}));
    // Without these edits a branch just created holds all that home has, so only the merged side
    // has moved.
    if (chance(60)) {
      for (int edits = 1 + pick(3); edits > 0; --edits) queued_.push_back(rowEdit());
      queued_.push_back(procedure("vask_commit", {"-A", "-m", message("h")}));
    }
    if (chance(60)) queued_.push_back(statement(Op::kBegin));
    queued_.push_back(mergeOf(other));
    // The caller needs one step now. The queue was empty when next made this choice, so its front
    // is the checkout queued above.
    const Step first = queued_.front();
    queued_.pop_front();
    return first;
  }

  // An edit of a row of a table the connection has now.
  Step rowEdit() {
    std::vector<std::string> tables;
    for (const auto& [name, rows] : session().state.work) tables.push_back(name);
    // With no table to edit, dataStep mostly creates one.
    if (tables.empty()) return dataStep();
    const std::string table = any(tables);
    const int64_t key = 1 + pick(kKeys);
    const std::string value = table + std::to_string(pick(10));
    switch (pick(4)) {
      case 0: return statement(Op::kInsert, table, key, value);
      case 1: return statement(Op::kDelete, table, key);
      default: return statement(Op::kUpdate, table, key, value);
    }
  }

  Step mergeOf(const std::string& source) {
    const std::string text = message("m");
    switch (pick(10)) {
      case 0: return procedure("vask_merge", {"--no-ff", source, "-m", text});
      case 1: return procedure("vask_merge", {"--squash", source, "-m", text});
      case 2: return procedure("vask_merge", {"--no-commit", source});
      case 3: return procedure("vask_merge", {"--squash", "--no-commit", source});
      // This case ignores the source and aborts, whether or not a merge is in progress.
      case 4: return procedure("vask_merge", {"--abort"});
      default: return procedure("vask_merge", {source, "-m", text});
    }
  }

  Step transactionStep() {
    if (!inTransaction()) {
      if (chance(70)) return statement(Op::kBegin);
      // A savepoint outside a transaction opens one, which the model treats differently from BEGIN
      // when it is released.
      Step savepoint = statement(Op::kSavepoint);
      savepoint.name = any(kSavepoints);
      return savepoint;
    }
    const int roll = pick(100);
    // Shares of 25 commit, 25 rollback, 20 savepoint, 10 release and 20 rollback to a savepoint.
    Step step = statement(roll < 25 ? Op::kCommit : roll < 50 ? Op::kRollback
                                                   : roll < 70 ? Op::kSavepoint
                                                   : roll < 80 ? Op::kRelease
                                                               : Op::kRollbackTo);
    const auto& open = model_.savepoints(connection_);
    // A name for release or rollback to is mostly one that is open; otherwise it may fail with "no
    // such savepoint". Commit and rollback get a name too, which the model does not use.
    step.name = !open.empty() && step.op != Op::kSavepoint && chance(80) ? any(open).first : any(kSavepoints);
    return step;
  }

  Step resolution() {
    const auto& conflicts = session().state.merge.conflicts;
    std::vector<std::string> tables;
    for (const auto& [table, rows] : conflicts.rows) tables.push_back(table);
    for (const auto& table : conflicts.schema) tables.push_back(table);
    // any needs an entry, so resolution may only be called while the session has conflicts, as
    // next checks.
    const std::string table = any(tables);
    const int roll = pick(100);
    if (roll < 30) return procedure("vask_conflicts_resolve", {"--ours", table});
    if (roll < 60) return procedure("vask_conflicts_resolve", {"--theirs", table});
    // Row deletion needs a table with row conflicts. For one with only a schema conflict, a roll
    // of 65 passes on to the next test and aborts the merge.
    if (roll < 80 && conflicts.rows.count(table)) {
      Step step = statement(Op::kDeleteConflicts, table, any(conflicts.rows.at(table)).key);
      return step;
    }
    if (roll < 88) return procedure("vask_merge", {"--abort"});
    if (roll < 94) return statement(Op::kRollback);
    return procedure("vask_commit", {"-m", message("c")});
  }

  std::mt19937 random_;
  ScriptShape shape_;
  // The state after every accepted step; a refused candidate leaves no trace here.
  VcModel model_;
  int connection_ = 0;
  int step_ = 0;
  std::deque<Step> queued_;  // steps that finish a sequence begun by the last one
};

}  // namespace

// Each call makes a new Generator, so nothing carries over from one script to the next.
std::vector<Step> generateScript(unsigned seed, const ScriptShape& shape) { return Generator(seed, shape).run(); }

}  // namespace vc_model
