// Commits, branch records, revision texts, merge bases and the uncommitted-change test.
#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>

#include "vc_model.h"

namespace vc_model {

// The id is the index in commits_, so ids stay valid as commits are added, but references to
// elements may not survive the push_back.
int VcModel::makeCommit(std::vector<int> parents, Catalog tables) {
  commits_.push_back(Commit{std::move(parents), std::move(tables)});
  return static_cast<int>(commits_.size()) - 1;
}

Catalog VcModel::headCatalog(const Session& s) const { return commits_[static_cast<size_t>(s.head)].tables; }

// An unset staged catalog means nothing was staged, so the head stands in for it.
Catalog VcModel::stagedSide(const Session& s) const { return s.state.staged ? s.state.staged : headCatalog(s); }

// With no catalog at the head, any live table counts as a change. Otherwise staged and work are
// each held against the head: a table staged as b is a change even if work is back to the head's
// a.
bool VcModel::hasUncommittedChanges(const Session& s) const {
  const Catalog head = headCatalog(s);
  if (!head) return !s.state.work.empty();
  if (s.state.staged && s.state.staged != head) return true;
  return s.state.work != *head;
}

// Reads HEAD or a branch name followed by steps, from left to right: main~2^2 goes to the first
// parent twice, then to the second parent. An unknown name or a missing parent gives -1.
int VcModel::resolveRef(const Connection& c, const std::string& text) const {
  const size_t steps = text.find_first_of("~^");
  const std::string base = text.substr(0, steps);
  int id = -1;
  if (base == "HEAD") {
    id = c.session.head;
  } else if (branches_.count(base)) {
    id = branches_.at(base).head;
  }
  if (id < 0 || steps == std::string::npos) return id;
  for (size_t i = steps; i < text.size();) {
    const char kind = text[i++];
    size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // A step without digits counts as 1, so ~~ equals ~2.
    const int count = end == i ? 1 : std::stoi(text.substr(i, end - i));
    i = end;
    // A function rather than a value, because id changes with each step and the parents must be
    // those of the current commit.
    const auto& parents = [&]() -> const std::vector<int>& { return commits_[static_cast<size_t>(id)].parents; };
    if (kind == '~') {
      for (int n = 0; n < count; ++n) {
        if (parents().empty()) return -1;
        id = parents()[0];
      }
    } else {
      // ^ picks one parent, numbered from 1, while ~ repeats the step to the first parent and ~0
      // stays put.
      if (count < 1 || static_cast<size_t>(count) > parents().size()) return -1;
      id = parents()[static_cast<size_t>(count) - 1];
    }
  }
  return id;
}

// Returns the commit itself and everything behind it, each once. The seen list matters after
// merges, where one ancestor is reached along several paths; without it the history row counts
// would be too high.
std::vector<int> VcModel::ancestorsOf(int commit) const {
  std::vector<int> found;
  std::vector<int> pending{commit};
  std::vector<bool> seen(commits_.size());
  while (!pending.empty()) {
    const int id = pending.back();
    pending.pop_back();
    if (seen[static_cast<size_t>(id)]) continue;
    seen[static_cast<size_t>(id)] = true;
    found.push_back(id);
    for (int parent : commits_[static_cast<size_t>(id)].parents) pending.push_back(parent);
  }
  return found;
}

// A commit counts as its own ancestor.
bool VcModel::isAncestor(int ancestor, int of) const {
  const auto all = ancestorsOf(of);
  return std::find(all.begin(), all.end(), ancestor) != all.end();
}

std::set<std::string> VcModel::reachableTableNames(const Connection& c) const {
  std::set<std::string> names;
  // The session's head is added separately because its branch may have moved on from it.
  std::vector<int> heads{c.session.head};
  for (const auto& [name, b] : branches_) heads.push_back(b.head);
  for (int head : heads) {
    for (int commit : ancestorsOf(head)) {
      for (const auto& [table, rows] : tablesOf(commits_[static_cast<size_t>(commit)].tables)) names.insert(table);
    }
  }
  return names;
}

// The best common ancestor the way the engine picks it: of the common ancestors that are no
// ancestor of another, the least total distance, then the nearer to a, then the first a's
// breadth-first search met. tie is set when only the hashes would decide.
int VcModel::mergeBase(int a, int b, bool& tie) const {
  tie = false;
  if (a == b) return a;
  // From here on commits are known by their position in nodes, with a at 0 and b at 1.
  std::vector<int> nodes{a, b};
  std::vector<std::vector<int>> parents;
  const auto indexOf = [&](int id) {
    const auto found = std::find(nodes.begin(), nodes.end(), id);
    if (found != nodes.end()) return static_cast<int>(found - nodes.begin());
    nodes.push_back(id);
    return static_cast<int>(nodes.size()) - 1;
  };
  // indexOf appends unseen parents to nodes while this loop runs, so the loop ends once both
  // histories are collected. Each pass pushes one entry, which keeps parents[n] in step with
  // nodes[n].
  for (size_t n = 0; n < nodes.size(); ++n) {
    std::vector<int> edges;
    for (int parent : commits_[static_cast<size_t>(nodes[n])].parents) edges.push_back(indexOf(parent));
    parents.push_back(edges);
  }
  const size_t count = nodes.size();
  // A distance of -1 means the start does not reach the node. The first time a node is met gives
  // its shortest distance; visit holds the order in which nodes leave the queue.
  const auto bfs = [&](int start, std::vector<int>& distance, std::vector<int>& visit) {
    distance.assign(count, -1);
    visit.assign(count, -1);
    std::deque<int> queue{start};
    distance[static_cast<size_t>(start)] = 0;
    for (int position = 0; !queue.empty(); ++position) {
      const int node = queue.front();
      queue.pop_front();
      visit[static_cast<size_t>(node)] = position;
      for (int parent : parents[static_cast<size_t>(node)]) {
        if (distance[static_cast<size_t>(parent)] >= 0) continue;
        distance[static_cast<size_t>(parent)] = distance[static_cast<size_t>(node)] + 1;
        queue.push_back(parent);
      }
    }
  };
  std::vector<int> distA, visitA, distB, visitB;
  bfs(0, distA, visitA);
  bfs(1, distB, visitB);
  const auto common = [&](size_t n) { return distA[n] >= 0 && distB[n] >= 0; };
  std::vector<bool> redundant(count), walked(count);
  std::vector<int> pending;
  // The walk starts at the parents of the common commits, not at those commits, so it marks just
  // the ones lying behind another. If #2 and #3 both have parent #1, whose parent is #0, both #1
  // and #0 are common, #0 is marked, and #1 remains.
  for (size_t n = 0; n < count; ++n) {
    if (common(n)) pending.insert(pending.end(), parents[n].begin(), parents[n].end());
  }
  while (!pending.empty()) {
    const auto n = static_cast<size_t>(pending.back());
    pending.pop_back();
    if (walked[n]) continue;
    walked[n] = true;
    if (common(n)) redundant[n] = true;
    pending.insert(pending.end(), parents[n].begin(), parents[n].end());
  }
  int best = -1;
  for (size_t n = 0; n < count; ++n) {
    if (!common(n) || redundant[n]) continue;
    if (best < 0) {
      best = static_cast<int>(n);
      continue;
    }
    // Tuples compare from left to right. If a has parents {1, 2} and b has {2, 1}, both candidates
    // have total distance 2 and distance 1 from a, so the visit order from a picks #1.
    const auto key = [&](size_t m) { return std::tuple(distA[m] + distB[m], distA[m], visitA[m], visitB[m]); };
    if (key(n) < key(static_cast<size_t>(best))) best = static_cast<int>(n);
    if (key(n) == key(static_cast<size_t>(best)) && static_cast<int>(n) != best) tie = true;
  }
  return best < 0 ? -1 : nodes[static_cast<size_t>(best)];
}

// New branches go last in branchOrder_, which sets the order of the observed branch list.
void VcModel::addBranch(const std::string& name, int head) {
  branches_[name] = Branch{head, std::nullopt};
  branchOrder_.push_back(name);
}

// The name must be in branchOrder_. Deleting b from a, b, c, d leaves a, d, c, so the order is not
// by creation once a branch is gone.
void VcModel::deleteBranch(const std::string& name) {
  branches_.erase(name);
  // The refs list fills the gap with its last branch.
  const auto found = std::find(branchOrder_.begin(), branchOrder_.end(), name);
  *found = branchOrder_.back();
  branchOrder_.pop_back();
}

// The current branch is judged by the live session, others by their saved working set; one without
// a saved set is clean.
VcModel::Dirty VcModel::branchDirty(const Connection& c, const std::string& name) const {
  if (name == c.session.branch) return hasUncommittedChanges(c.session) ? Dirty::kYes : Dirty::kNo;
  const Branch& b = branches_.at(name);
  if (!b.workingSet) return Dirty::kNo;
  const Catalog head = commits_[static_cast<size_t>(b.head)].tables;
  const WorkingState& ws = b.workingSet->state;
  if ((ws.staged && ws.staged != head) || (head && ws.work != *head)) return Dirty::kYes;
  if (!head && !ws.work.empty()) return Dirty::kYes;
  // Reached with no difference found. If the head has no catalog, the model leaves the answer
  // open.
  return head ? Dirty::kNo : Dirty::kEither;
}

}  // namespace vc_model
