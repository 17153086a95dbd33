// vask_branch: creating, force-resetting, deleting, copying and renaming branches.
#include <strings.h>

#include <algorithm>

#include "model_words.h"
#include "vc_model.h"

namespace vc_model {

// The names new branches may have.
bool validRefName(const std::string& name) {
  // These words are matched exactly, while WORKING and STAGED below are refused in any case:
  // "Head" passes here, "Working" does not.
  if (name.empty() || name == "HEAD" || name == "head" || name == "@" || name == "-") return false;
  if (strcasecmp(name.c_str(), "WORKING") == 0 || strcasecmp(name.c_str(), "STAGED") == 0) return false;
  if (name.front() == '/' || name.back() == '.' || name.back() == '/') return false;
  // Forty hexadecimal digits in either case would read as a commit hash.
  if (name.size() == 40 && name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return false;
  for (unsigned char ch : name) {
    // Refuses control characters, the space, DEL and all bytes outside ASCII, besides the listed
    // punctuation.
    if (ch <= 0x20 || ch >= 0x7F || std::string("*:?[\\^~").find(static_cast<char>(ch)) != std::string::npos) {
      return false;
    }
  }
  if (name.find("..") != std::string::npos || name.find("//") != std::string::npos) return false;
  if (name.find("@{") != std::string::npos) return false;
  size_t start = 0;
  // Checks each part between slashes, so "a/.b" and "a.lock/b" are both refused. A missing slash
  // is clamped to the name's length, which makes the last part end the loop.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string component = name.substr(start, end - start);
    if (!component.empty() && component.front() == '.') return false;
    if (component.size() >= 5 && component.compare(component.size() - 5, 5, ".lock") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool VcModel::anotherConnectionOn(const Connection& c, const std::string& branch) const {
  for (const auto& other : connections_) {
    // Compares addresses, so the caller must pass an element of connections_ and not a copy.
    if (&other != &c && other.session.branch == branch) return true;
  }
  return false;
}

// Handles deletion, then copy and move, then creation. The order of the checks is part of the
// prediction, because it decides which message a call with several mistakes gets. Branches are
// changed only after the last check of a form has passed.
Outcome VcModel::vaskBranch(Connection& c, const std::vector<std::string>& args) {
  if (args.empty()) return Outcome::failure("vask_branch requires arguments");
  const Words words = parseWords(args, {"-d", "-D", "-c", "-m", "-f"}, {});
  if (words.unknown) return Outcome::unjudged("vask_branch words");
  // Every refusal from here on releases the caller's savepoints first.
  const auto fail = [&](const std::string& message) {
    sealSavepoints(c);
    return Outcome::failure(message);
  };
  const auto succeed = [&]() {
    sealBranchStyle(c);
    return Outcome("0");
  };
  // Counts the modes given, so -d together with -D is already a conflict. -f is not a mode and
  // combines with any of them.
  const int modes = words.has("-d") + words.has("-D") + words.has("-c") + words.has("-m");
  if (modes > 1) return fail("conflicting flags");
  const bool force = words.has("-f") || words.has("-D");
  const auto& w = words.positional;
  Session& s = c.session;
  const bool conflicts = !s.state.merge.conflicts.empty();
  // Makes the branch clean at the given commit: its tables as the working rows, nothing staged, no
  // merge. The recorded head equals the branch head, which is what switchBranch requires before it
  // uses the stored rows.
  const auto freshWorkingSet = [&](const std::string& name, int head) {
    const Catalog& tables = commits_[static_cast<size_t>(head)].tables;
    branches_[name].head = head;
    branches_[name].workingSet = StoredWorkingSet{WorkingState{tablesOf(tables), std::nullopt, {}}, head};
  };

  if (words.has("-d") || words.has("-D")) {
    if (w.empty()) return fail("branch name required");
    // A separate pass over all words, so an empty name or the current branch is reported even when
    // an earlier word names a missing branch.
    for (const auto& name : w) {
      if (name.empty()) return fail("branch name required");
      if (name == s.branch) return fail("cannot delete the current branch");
    }
    // The whole list is checked before anything is deleted, so one bad name leaves the other
    // branches in place.
    for (const auto& name : w) {
      if (name == defaultBranch_) {
        return fail(conflicts ? "cannot update refs: unresolved merge conflicts"
                              : "cannot delete the default branch; call vask_default_branch(<other>) first");
      }
      if (!branches_.count(name)) return fail("branch not found");
      // A branch that keeps uncommitted work is not merged either.
      if (!force && branchDirty(c, name) == Dirty::kEither) return Outcome::unjudged("delete of a branch maybe dirty");
      // Merged means reachable from the session's own head, whichever branch is the default. -D
      // and -f skip this test and the one for uncommitted work.
      if (!force && (!isAncestor(branches_.at(name).head, s.head) || branchDirty(c, name) == Dirty::kYes)) {
        return fail(conflicts ? "cannot update refs: unresolved merge conflicts" : "branch is not fully merged");
      }
    }
    if (conflicts) return fail("cannot update refs: unresolved merge conflicts");
    for (const auto& name : w) {
      if (anotherConnectionOn(c, name)) return Outcome::unjudged("deleting another connection's branch");
    }
    for (const auto& name : w) deleteBranch(name);
    return succeed();
  }

  if (words.has("-c") || words.has("-m")) {
    const bool move = words.has("-m");
    if (w.size() > 2) return fail("too many arguments");
    if (w.size() != 2) {
      return fail(move ? "move requires source and destination" : "copy requires source and destination");
    }
    const std::string& source = w[0];
    const std::string& destination = w[1];
    if (source.empty() || destination.empty()) return fail("branch name required");
    if (!validRefName(destination)) return fail("invalid branch name");
    // Forcing a move of the current branch onto itself is let through here and gets the
    // "destination already exists" answer below, which -f does not lift.
    if (force && destination == s.branch && (!move || source != s.branch)) {
      return fail("cannot force-update the current branch");
    }
    const std::string exists = move ? "destination already exists" : "branch already exists";
    if (move && source == destination) return fail(exists);
    if (!branches_.count(source)) return fail("source branch not found");
    if (branches_.count(destination) && !force) return fail(exists);
    if (conflicts) return fail("cannot update refs: unresolved merge conflicts");
    if (anotherConnectionOn(c, destination) || (move && anotherConnectionOn(c, source))) {
      return Outcome::unjudged("moving or overwriting another connection's branch");
    }
    const Branch src = branches_.at(source);
    if (!move) {
      // A copy takes only the source's head. An overwritten destination loses its own uncommitted
      // work and starts clean at that commit.
      if (branches_.count(destination)) {
        freshWorkingSet(destination, src.head);
      } else {
        addBranch(destination, src.head);
      }
      return succeed();
    }
    if (!branches_.count(destination)) addBranch(destination, src.head);
    // Needed for a forced move, where the destination already exists and still has its old head.
    branches_[destination].head = src.head;
    branches_[destination].workingSet = src.workingSet;  // uncommitted work moves with the branch
    // The default follows the rename, so it does not go on naming the branch deleted next.
    if (defaultBranch_ == source) defaultBranch_ = destination;
    deleteBranch(source);
    // When the session's own branch was renamed, the session follows it, and its synced copy is
    // taken again from the destination.
    if (s.branch == source) {
      s.branch = destination;
      c.synced = branches_.at(destination);
    }
    return succeed();
  }

  if (w.size() > 2) return fail("too many arguments");
  if (w.empty() || w[0].empty()) return fail("branch name required");
  const std::string& name = w[0];
  if (!validRefName(name)) return fail("invalid branch name");
  // A second word names the start point; without one the branch starts at the session's head. A
  // negative result means the word resolved to nothing, and that is reported before an existing
  // branch name is.
  const int start = w.size() == 2 ? resolveRef(c, w[1]) : s.head;
  if (start < 0) return fail("start point not found");
  if (force && name == s.branch && branches_.count(name)) return fail("cannot force-update the current branch");
  if (branches_.count(name) && !force) return fail("branch already exists");
  if (conflicts) return fail("cannot update refs: unresolved merge conflicts");
  if (force && anotherConnectionOn(c, name)) return Outcome::unjudged("resetting another connection's branch");
  if (branches_.count(name)) {
    // A forced reset discards the existing branch's uncommitted work along with its old head.
    freshWorkingSet(name, start);
  } else {
    addBranch(name, start);
  }
  return succeed();
}

}  // namespace vc_model
