/*
 * Puts the histories of two commits into one graph and picks their best shared ancestor from it.
 * The two start commits go in first, loading then appends their ancestors and links them by node
 * index, and one breadth-first pass per side fills in that side's distances and queue positions. A
 * final walk marks shared ancestors that lie behind other shared ones, and a scan compares the
 * rest. The order matters: the passes size their queues by the node count, so loading must be
 * finished, and the marking reads the distances of both sides.
 */
#include "vc/merge_base.h"

#include <cstring>

#include "encoding/little_endian.h"
#include "objects/commit_object.h"
#include "sqlite3.h"

namespace {

constexpr int32_t kInitialNodeCapacity = 64;
constexpr int32_t kInitialIndexSize = 256;  // a power of two
constexpr int kSideA = 0;
constexpr int kSideB = 1;

struct AncestorNode {
  ProllyHash hash;
  // Node indexes rather than pointers, because the node array can move while it grows.
  int32_t parents[kCommitMaxParents];
  int32_t parentCount;
  int32_t distance[2];  // per side; -1 while that side has not reached the node
  int32_t visit[2];     // position in that side's breadth-first queue; -1 when not visited
  uint8_t redundant;
};

// The commits of both histories, found through an open-addressing index of node index + 1.
class AncestorGraph {
 public:
  AncestorGraph() = default;
  AncestorGraph(const AncestorGraph&) = delete;
  AncestorGraph& operator=(const AncestorGraph&) = delete;
  ~AncestorGraph() {
    sqlite3_free(nodes_);
    sqlite3_free(index_);
  }

  int32_t count() const { return count_; }
  // The reference holds only until the next add(), which may reallocate the array.
  AncestorNode& node(int32_t i) { return nodes_[i]; }

  // Finds the node of a hash or appends a new one.
  int add(const ProllyHash& hash, int32_t* nodeIndex) {
    if (index_ == nullptr && !resizeIndex(kInitialIndexSize)) return SQLITE_NOMEM;
    uint32_t slot = startSlot(hash);
    // Linear probing that wraps at the end of the index. It always meets a free slot because at
    // most half of the slots are ever filled.
    for (; index_[slot] != 0; slot = (slot + 1) & (indexSize_ - 1)) {
      if (nodes_[index_[slot] - 1].hash == hash) {
        *nodeIndex = static_cast<int32_t>(index_[slot] - 1);
        return SQLITE_OK;
      }
    }
    // Grows before the insert would pass half full: with 256 slots, the 129th distinct hash
    // doubles the index to 512. The slot found above belongs to the old layout and has to be
    // looked up again.
    if (occupied_ >= indexSize_ / 2) {
      if (!resizeIndex(indexSize_ * 2)) return SQLITE_NOMEM;
      slot = freeSlot(hash);
    }
    // Nothing refers to the new node until the index slot is written below, so running out of
    // memory here leaves the graph consistent.
    if (count_ == capacity_ && !growNodes()) return SQLITE_NOMEM;
    AncestorNode& node = nodes_[count_];
    node = AncestorNode{};
    node.hash = hash;
    node.distance[kSideA] = node.distance[kSideB] = -1;
    node.visit[kSideA] = node.visit[kSideB] = -1;
    // Node 0 is stored as 1, since a zero slot means free.
    index_[slot] = static_cast<uint32_t>(count_ + 1);
    ++occupied_;
    *nodeIndex = count_++;
    return SQLITE_OK;
  }

 private:
  // The mask equals a modulo only while the index size is a power of two, which starting at 256
  // and doubling preserves.
  uint32_t startSlot(const ProllyHash& hash) const { return decodeFixed32(hash.bytes) & (indexSize_ - 1); }

  // For a hash known not to be in the index: it compares nothing and stops at the first free slot.
  uint32_t freeSlot(const ProllyHash& hash) const {
    uint32_t slot = startSlot(hash);
    while (index_[slot] != 0) slot = (slot + 1) & (indexSize_ - 1);
    return slot;
  }

  // A new index of `size` slots with every node entered again in node order.
  bool resizeIndex(int32_t size) {
    auto* fresh = static_cast<uint32_t*>(sqlite3_malloc64(sizeof(uint32_t) * static_cast<uint64_t>(size)));
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, sizeof(uint32_t) * static_cast<size_t>(size));
    // The old index is released only once the new one exists, so a failed allocation leaves
    // lookups working.
    sqlite3_free(index_);
    index_ = fresh;
    indexSize_ = size;
    for (int32_t i = 0; i < count_; ++i) index_[freeSlot(nodes_[i].hash)] = static_cast<uint32_t>(i + 1);
    occupied_ = count_;
    return true;
  }

  bool growNodes() {
    const int32_t capacity = capacity_ == 0 ? kInitialNodeCapacity : capacity_ * 2;
    // Kept in a separate pointer because a failed realloc leaves the old block allocated, and
    // nodes_ must still own it.
    void* grown = sqlite3_realloc64(nodes_, sizeof(AncestorNode) * static_cast<uint64_t>(capacity));
    if (grown == nullptr) return false;
    nodes_ = static_cast<AncestorNode*>(grown);
    capacity_ = capacity;
    return true;
  }

  AncestorNode* nodes_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  uint32_t* index_ = nullptr;
  int32_t indexSize_ = 0;
  int32_t occupied_ = 0;
};

// A scratch array of one int32 per node, freed with the search.
class NodeList {
 public:
  // SQLite's allocator returns null for zero bytes, so a size of 0 would read as out of memory.
  // The searches here run with at least the two start nodes.
  explicit NodeList(int32_t size)
      : items_(static_cast<int32_t*>(sqlite3_malloc64(sizeof(int32_t) * static_cast<uint64_t>(size)))) {}
  ~NodeList() { sqlite3_free(items_); }
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  bool ok() const { return items_ != nullptr; }
  int32_t& operator[](int32_t i) { return items_[i]; }

 private:
  int32_t* items_;
};

// Loads every commit reachable from the nodes already in the graph, in node order, linking each to
// its parents.
int loadHistory(ChunkStore* store, AncestorGraph& graph) {
  // The node array doubles as the work queue: count() is read again on each pass, so parents
  // appended below are loaded in turn. With the starts at 0 and 1, a first new parent becomes node
  // 2 and is loaded after both. A commit met again adds no node, which ends the loop.
  for (int32_t i = 0; i < graph.count(); ++i) {
    VaskmereCommit commit;
    int rc = vaskmereLoadCommitFromStore(store, &graph.node(i).hash, &commit);
    if (rc != SQLITE_OK) return rc;
    vaskmereCommitClear(&commit);
    for (int32_t p = 0; p < commit.parentCount; ++p) {
      // Empty parent hashes are left out, so a node can have fewer parents than its commit lists.
      if (prollyHashIsEmpty(&commit.parents[p])) continue;
      int32_t parent = 0;
      rc = graph.add(commit.parents[p], &parent);
      if (rc != SQLITE_OK) return rc;
      AncestorNode& node = graph.node(i);  // the add may have moved the array
      node.parents[node.parentCount++] = parent;
    }
  }
  return SQLITE_OK;
}

// Walks from start towards the roots, where the distance also serves as the seen mark. Each node
// enters the queue at most once, so one slot per node is enough. The start gets distance 0, which
// lets a commit be its own side's ancestor when the other side descends from it.
int ancestorGraphBfs(AncestorGraph& graph, int32_t start, int side) {
  NodeList queue(graph.count());
  if (!queue.ok()) return SQLITE_NOMEM;
  int32_t head = 0;
  int32_t tail = 0;
  graph.node(start).distance[side] = 0;
  queue[tail++] = start;
  while (head < tail) {
    const int32_t position = head;
    AncestorNode& node = graph.node(queue[head++]);
    node.visit[side] = position;
    for (int32_t p = 0; p < node.parentCount; ++p) {
      AncestorNode& parent = graph.node(node.parents[p]);
      if (parent.distance[side] >= 0) continue;
      // Set when the node is queued, not when it is taken out, so a commit shared by two children
      // is queued once and keeps its shortest distance.
      parent.distance[side] = node.distance[side] + 1;
      queue[tail++] = node.parents[p];
    }
  }
  return SQLITE_OK;
}

bool isCommonAncestor(const AncestorNode& node) { return node.distance[kSideA] >= 0 && node.distance[kSideB] >= 0; }

// Marks every common ancestor that is itself an ancestor of a common ancestor.
int ancestorGraphMarkRedundant(AncestorGraph& graph) {
  // The walk starts from the parents of common ancestors, not from the common ancestors
  // themselves, so a node is marked only when another common ancestor leads to it. If both sides
  // descend from M, and M from R, then R is marked and M stays a candidate.
  const int32_t count = graph.count();
  NodeList stack(count);
  NodeList reached(count);
  if (!stack.ok() || !reached.ok()) return SQLITE_NOMEM;
  for (int32_t i = 0; i < count; ++i) reached[i] = 0;
  int32_t depth = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!isCommonAncestor(graph.node(i))) continue;
    const AncestorNode& common = graph.node(i);
    for (int32_t p = 0; p < common.parentCount; ++p) {
      if (reached[common.parents[p]]) continue;
      // Marked before the push, so no node is stacked twice and the stack never needs more than
      // one slot per node.
      reached[common.parents[p]] = 1;
      stack[depth++] = common.parents[p];
    }
  }
  while (depth > 0) {
    AncestorNode& node = graph.node(stack[--depth]);
    if (isCommonAncestor(node)) node.redundant = 1;
    for (int32_t p = 0; p < node.parentCount; ++p) {
      if (reached[node.parents[p]]) continue;
      reached[node.parents[p]] = 1;
      stack[depth++] = node.parents[p];
    }
  }
  return SQLITE_OK;
}

// Negative when x is the better base. Distances (1, 3) and (2, 2) tie at a sum of 4, and (1, 3)
// wins by being nearer to the first side.
int ancestorGraphCompareCandidate(const AncestorNode& x, const AncestorNode& y) {
  const int64_t sumX = int64_t{x.distance[kSideA]} + x.distance[kSideB];
  const int64_t sumY = int64_t{y.distance[kSideA]} + y.distance[kSideB];
  if (sumX != sumY) return sumX < sumY ? -1 : 1;
  if (x.distance[kSideA] != y.distance[kSideA]) return x.distance[kSideA] < y.distance[kSideA] ? -1 : 1;
  if (x.visit[kSideA] != y.visit[kSideA]) return x.visit[kSideA] < y.visit[kSideA] ? -1 : 1;
  if (x.visit[kSideB] != y.visit[kSideB]) return x.visit[kSideB] < y.visit[kSideB] ? -1 : 1;
  return prollyHashCompare(x.hash, y.hash);
}

}  // namespace

int vaskmereFindAncestorOnStore(ChunkStore* store, const ProllyHash& a, const ProllyHash& b, ProllyHash* base) {
  *base = ProllyHash{};
  if (prollyHashIsEmpty(&a) || prollyHashIsEmpty(&b)) return SQLITE_NOTFOUND;
  // Answered without reading the store. Past this point the graph has two different start nodes.
  if (a == b) {
    *base = a;
    return SQLITE_OK;
  }
  AncestorGraph graph;
  int32_t nodeA = 0;
  int32_t nodeB = 0;
  int rc = graph.add(a, &nodeA);
  if (rc == SQLITE_OK) rc = graph.add(b, &nodeB);
  if (rc == SQLITE_OK) rc = loadHistory(store, graph);
  if (rc == SQLITE_OK) rc = ancestorGraphBfs(graph, nodeA, kSideA);
  if (rc == SQLITE_OK) rc = ancestorGraphBfs(graph, nodeB, kSideB);
  if (rc == SQLITE_OK) rc = ancestorGraphMarkRedundant(graph);
  if (rc != SQLITE_OK) return rc;

  // Pointing into the node array is sound here because nothing is added after loading.
  const AncestorNode* best = nullptr;
  for (int32_t i = 0; i < graph.count(); ++i) {
    const AncestorNode& node = graph.node(i);
    if (!isCommonAncestor(node) || node.redundant) continue;
    if (best == nullptr || ancestorGraphCompareCandidate(node, *best) < 0) best = &node;
  }
  if (best == nullptr) return SQLITE_NOTFOUND;
  *base = best->hash;
  return SQLITE_OK;
}
