// vask_merge (up to date, fast-forward, merge commit, uncommitted merge, squash, abort) and
// vask_conflicts_resolve, with how a merge that leaves conflicts ends in each kind of transaction.
#include <algorithm>

#include "known_faults.h"
#include "model_merge.h"
#include "model_words.h"
#include "vc_model.h"

namespace vc_model {
namespace {

constexpr const char* kRolledBack =
    "cannot merge: conflicts detected, autocommit transaction rolled back. Run the merge inside BEGIN/COMMIT to "
    "inspect vask_conflicts and vask_schema_conflicts, resolve with vask_conflicts_resolve(), then commit with "
    "vask_commit(). Conflicts are never committed as conflicts";

constexpr const char* kPeerBusy =
    "merge conflict: another connection committed to this branch. Please retry your transaction.";

}  // namespace

// Checks run in a fixed order: unknown words, then too many names, then the --abort rules, then
// flag clashes, so a call with several mistakes reports the first of these. All of them return
// before beginWrite, so a usage error never goes through failedWrite.
Outcome VcModel::vaskMerge(Connection& c, const std::vector<std::string>& args) {
  if (args.empty()) return Outcome::failure("usage: vask_merge('branch')");
  const Words words = parseWords(args, {"--abort", "--no-ff", "--no-commit", "--squash"}, {"-m"});
  if (words.unknown) return Outcome::unjudged("vask_merge words");
  if (words.positional.size() > 1) return Outcome::failure("too many positional arguments to vask_merge");
  if (words.has("--abort")) {
    if (words.flags.size() > 1 || !words.values.empty() || !words.positional.empty()) {
      return Outcome::failure("--abort does not take other arguments");
    }
    if (!c.session.state.merge.merging) return Outcome::failure("no merge in progress");
    return mergeAbort(c);
  }
  if (words.has("--squash") && words.has("--no-ff")) {
    return Outcome::failure("flags '--squash' and '--no-ff' cannot be used together");
  }
  const auto message = words.values.find("-m");
  // A missing name travels as an empty text, which mergeRef refuses with its own message.
  return mergeRef(c, words.positional.empty() ? "" : words.positional[0],
                  message == words.values.end() ? "" : message->second, words.has("--no-ff"),
                  words.has("--no-commit"), words.has("--squash"));
}

// Puts work, staged and merge state back to the head before persist, so what is stored is the
// state after the abort. mergeSourceText and mergeSourceCommit keep their old values:
// observeConnection reads them only while a merge is in progress, and the next recorded merge sets
// both.
Outcome VcModel::mergeAbort(Connection& c) {
  Session& s = c.session;
  // A head without tables (the seed commit) resets nothing: the all-zero catalog leaves the tables.
  if (headCatalog(s)) s.state.work = *headCatalog(s);
  s.state.staged = headCatalog(s);
  s.state.merge = MergeState{};
  resetRollbackPoint(c);
  persist(c);
  sealSavepoints(c);
  return Outcome("0");
}

// The message parameter is unnamed because a model commit holds only parents and tables.
Outcome VcModel::mergeRef(Connection& c, const std::string& ref, const std::string&, bool noFastForward,
                          bool noCommit, bool squash) {
  if (ref.empty()) return Outcome::failure("branch name required");
  beginWrite(c);
  // Read before mergeFrom, which may replace c.txn with a fresh Transaction.
  const bool autocommit = c.txn.kind == Transaction::Kind::kNone;
  Session& s = c.session;
  const int theirs = resolveRef(c, ref);
  if (theirs < 0) return failedWrite(c, "merge source not found");
  bool tie = false;
  // Merging the head into itself skips the search and the check for uncommitted changes below, so
  // it is up to date even with a dirty working state. Merging an older ancestor with a dirty
  // working state fails instead.
  const int base = theirs == s.head ? theirs : mergeBase(s.head, theirs, tie);
  if (tie) return Outcome::unjudged("merge base decided by hashes");
  if (theirs != s.head && hasUncommittedChanges(s)) {
    return failedWrite(c, "uncommitted changes \u2014 commit or reset before merging");
  }
  if (base < 0) return failedWrite(c, "no common ancestor found");
  if (base == theirs) {
    if (autocommit) c.staleRollbackPoint.clear();
    return Outcome("Already up to date");
  }
  // Taken now because mergeFrom moves s.head; commit 0 is the seed.
  const bool intoSeed = s.head == 0;
  Outcome merged = mergeFrom(c, ref, theirs, base, noFastForward, noCommit, squash);
  if (autocommit && merged.result.rfind("error: ", 0) != 0) c.staleRollbackPoint = kRollbackUndoesAutocommitMerge;
  if (intoSeed) merged.knownFault = kMergeIntoSeedBranch;
  return merged;
}

// Used for failures after beginWrite. Only a connection without an open transaction has its
// outcome passed through rolledBack; inside a transaction the plain failure is returned.
Outcome VcModel::failedWrite(const Connection& c, const std::string& message) const {
  Outcome failed = Outcome::failure(message);
  if (c.txn.kind == Transaction::Kind::kNone) rolledBack(c, failed);
  return failed;
}

// The fast-forward or full merge of theirs into the current branch, from their merge base.
Outcome VcModel::mergeFrom(Connection& c, const std::string& ref, int theirs, int base, bool noFastForward,
                           bool noCommit, bool squash) {
  Session& s = c.session;
  // False when the branch has moved since this session took its head.
  const bool movable = branches_.at(s.branch).head == s.head;
  // Unresolved conflicts of an earlier merge keep the refs from being committed: the branch cannot
  // move, which the compare-and-advance reports as another writer's move.
  const bool settled = s.state.merge.conflicts.empty();
  const Catalog theirsCatalog = commits_[static_cast<size_t>(theirs)].tables;

  // Fast-forward: the head is itself the merge base, so theirs' tables are taken whole and no
  // commit is made. With squash the head stays, and theirs' tables then show as staged changes
  // against it. noCommit plays no part on this path.
  if (base == s.head && !noFastForward) {
    if (!movable || (!squash && !settled)) return failedWrite(c, kPeerBusy);
    s.state.work = tablesOf(theirsCatalog);
    s.state.staged = theirsCatalog;
    if (!squash) {
      s.head = theirs;
      branches_[s.branch].head = theirs;
    }
    persist(c);
    sealEnclosing(c);
    return Outcome("#" + std::to_string(theirs));
  }

  // The seed commit's all-zero catalog is a database without tables: a base like any other.
  const Catalog& baseCatalog = commits_[static_cast<size_t>(base)].tables;
  // baseCatalog refers into commits_, so it must not be used after makeCommit, whose push_back may
  // move the elements. A moved branch is reported before any conflicts are counted.
  MergedCatalog merged = mergeCatalogs(baseCatalog, headCatalog(s), theirsCatalog);
  if (!movable) return failedWrite(c, kPeerBusy);
  const int conflicts = merged.conflicts.count();
  if (conflicts > 0) {
    const std::string report =
        "Merge has " + std::to_string(conflicts) + " conflict(s). Resolve and then commit with vask_commit.";
    // The situation decides what survives a conflict. Autocommit and a transaction opened by a
    // lone savepoint lose their transaction, a nested one keeps the session as it was, and only an
    // explicit one receives the merged tables and the conflict list to resolve.
    switch (situation(c)) {
      case Situation::kAutocommit:
      case Situation::kTopSavepoint:
        c.txn = Transaction{};
        persist(c);
        return Outcome::failure(kRolledBack);
      case Situation::kNested: return Outcome::failure(report);
      case Situation::kExplicit:
        // These tables hold ours' row for each conflicting key; theirs' row lives on only in the
        // conflict list, where vaskConflictsResolve finds it.
        s.state.work = merged.tables;
        s.state.staged = merged.tables;
        s.state.merge = MergeState{true, theirs, merged.conflicts};
        s.mergeSourceText = ref;
        s.mergeSourceCommit = theirs;
        return Outcome::failure(report);
    }
  }
  // Earlier conflicts can get past the uncommitted-change check. If base has 1:a, ours 1:b and
  // theirs 1:c, the merged table keeps 1:b, which equals the head, so the session looks unchanged
  // while the conflict is still open.
  if (!noCommit && !settled) return Outcome::failure(kPeerBusy);
  s.state.work = merged.tables;
  s.state.staged = merged.tables;
  if (noCommit) {
    // A squash leaves no merge in progress, only staged tables.
    if (!squash) {
      s.state.merge = MergeState{true, theirs, {}};
      s.mergeSourceText = ref;
      s.mergeSourceCommit = theirs;
    }
    persist(c);
    sealEnclosing(c);
    return Outcome("0");
  }
  // Ours comes first, so ~ follows this branch: merging #5 into #3 gives parents {3, 5}, and ^2
  // names #5. A squash omits theirs, so a later merge of the same branch starts from the old base
  // again.
  std::vector<int> parents{s.head};
  if (!squash) parents.push_back(theirs);
  const int made = makeCommit(parents, merged.tables);
  s.head = made;
  branches_[s.branch].head = made;
  persist(c);
  sealEnclosing(c);
  return Outcome("#" + std::to_string(made), made);
}

Outcome VcModel::vaskConflictsResolve(Connection& c, const std::vector<std::string>& args) {
  const Words words = parseWords(args, {"--ours", "--theirs"}, {});
  if (words.unknown) return Outcome::unjudged("vask_conflicts_resolve words");
  if (words.flags.size() != 1 || words.positional.size() != 1) {
    return Outcome::failure("usage: vask_conflicts_resolve('--ours'|'--theirs','table')");
  }
  const std::string& table = words.positional[0];
  Session& s = c.session;
  auto& conflicts = s.state.merge.conflicts;
  // In these two situations the result is persisted at once; otherwise it stays in the session.
  const bool durable = situation(c) == Situation::kAutocommit || situation(c) == Situation::kTopSavepoint;
  // Without row conflicts there are three endings: a schema conflict is refused, an unknown table
  // fails, and a live table succeeds with nothing to do.
  const auto rows = conflicts.rows.find(table);
  if (rows == conflicts.rows.end()) {
    if (conflicts.schema.count(table)) {
      return Outcome::failure(
          "Unable to automatically resolve schema conflicts since data changes may not have been fully "
                    "merged yet. Abort this merge, align the schemas on one side, then rerun the merge.");
    }
    if (!s.state.work.count(table)) return Outcome::failure("table not found");
    if (durable) sealSavepoints(c);
    return Outcome("0");
  }
  // Choosing --ours writes nothing, since the merge already kept ours' rows. With --theirs, a
  // conflict of 1:b against 1:c sets key 1 to c, and a row theirs deleted is erased. Only work
  // changes, so the table then differs from staged.
  if (words.has("--theirs")) {
    // Theirs' rows are written into the table; a table dropped since has nowhere to take them.
    if (!s.state.work.count(table)) return Outcome::failure("failed to apply theirs value");
    Rows& live = s.state.work[table];
    for (const auto& row : rows->second) {
      if (row.theirs) {
        live[row.key] = *row.theirs;
      } else {
        live.erase(row.key);
      }
    }
  }
  // Erased only after the loop, which reads through this iterator. The merge stays in progress
  // even when the last conflict goes.
  conflicts.rows.erase(rows);
  if (durable) {
    persist(c);
    sealSavepoints(c);
  }
  return Outcome("0");
}

}  // namespace vc_model
