#include "gc/gc_mark.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/memory/huge_pages.h"
#include "gc/chunk_batch_reader.h"
#include "objects/chunk_kinds.h"
#include "objects/hash_text.h"
#include "prolly/node.h"

namespace {

constexpr int32_t kMinMarkSetSize = 64;
constexpr int64_t kMaxMarkSetSize = 0x7FFFFFFF;
constexpr int64_t kInitialQueueCapacity = 256;

// What a failure record tells of a queued chunk's parent, kept once per parent rather than with each
// of its children: the queue holds every leaf of a tree at once.
struct ParentInfo {
  ProllyHash hash;
  const char* kind;
  int32_t level;
  int32_t items;
};

constexpr uint32_t kNoParent = 0xFFFFFFFF;

// The source labels of roots, in the order roots are queued.
constexpr const char* kRootSources[] = {"refs-table", "branch-commit", "branch-working-set", "tag-commit",
                                        "tracking-commit", "pending", "session", "given-root"};
enum RootSource : int32_t {
  kRootRefsTable,
  kRootBranchCommit,
  kRootBranchWorkingSet,
  kRootTagCommit,
  kRootTrackingCommit,
  kRootPending,
  kRootSession,
  kRootGiven,
};

// A queued chunk: a child names its parent (an index into the walk's parents) and its position among
// the parent's children; a root has no parent and its position is its source.
struct WorkItem {
  ProllyHash hash;
  uint32_t parent;
  int32_t position;
};

// Beyond this many items the queue's byte size would no longer fit the allocator's limit.
constexpr int64_t kMaxQueueItems = 0x7FFFFFFF / sizeof(WorkItem);

// Parents in the order they are first needed, in one array that doubles.
class ParentTable {
 public:
  ParentTable() = default;
  ~ParentTable() { sqlite3_free(items_); }
  ParentTable(const ParentTable&) = delete;
  ParentTable& operator=(const ParentTable&) = delete;

  const ParentInfo& operator[](uint32_t index) const { return items_[index]; }

  int push(const ParentInfo& info, uint32_t* index) {
    if (count_ == capacity_) {
      const int64_t capacity = capacity_ == 0 ? kInitialParents : capacity_ * 2;
      if (capacity >= kNoParent) return SQLITE_NOMEM;
      auto* items = static_cast<ParentInfo*>(
          sqlite3_realloc64(items_, static_cast<uint64_t>(capacity) * sizeof(ParentInfo)));
      if (items == nullptr) return SQLITE_NOMEM;
      items_ = items;
      capacity_ = capacity;
    }
    items_[count_] = info;
    *index = static_cast<uint32_t>(count_++);
    return SQLITE_OK;
  }

 private:
  static constexpr int64_t kInitialParents = 64;
  ParentInfo* items_ = nullptr;
  int64_t capacity_ = 0;
  int64_t count_ = 0;
};

// First in, first out, in one ring buffer that doubles.
class WorkQueue {
 public:
  WorkQueue() = default;
  ~WorkQueue() { sqlite3_free(items_); }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  bool empty() const { return count_ == 0; }

  int push(const WorkItem& item) {
    if (count_ == capacity_) {
      const int rc = grow();
      if (rc != SQLITE_OK) return rc;
    }
    items_[(head_ + count_) % capacity_] = item;
    ++count_;
    return SQLITE_OK;
  }

  WorkItem pop() {
    const WorkItem item = items_[head_];
    head_ = (head_ + 1) % capacity_;
    --count_;
    return item;
  }

 private:
  int grow() {
    const int64_t capacity = capacity_ == 0 ? kInitialQueueCapacity : capacity_ * 2;
    if (capacity > kMaxQueueItems) return SQLITE_NOMEM;
    auto* items = static_cast<WorkItem*>(sqlite3_malloc64(static_cast<uint64_t>(capacity) * sizeof(WorkItem)));
    if (items == nullptr) return SQLITE_NOMEM;
    chunkStoreAdviseHugePages(items, static_cast<uint64_t>(capacity) * sizeof(WorkItem));
    for (int64_t i = 0; i < count_; ++i) items[i] = items_[(head_ + i) % capacity_];
    sqlite3_free(items_);
    items_ = items;
    capacity_ = capacity;
    head_ = 0;
    return SQLITE_OK;
  }

  WorkItem* items_ = nullptr;
  int64_t capacity_ = 0;
  int64_t head_ = 0;
  int64_t count_ = 0;
};

struct MarkWalk {
  ChunkStore* store;
  ProllyHashSet* marked;
  WorkQueue queue;
  ParentTable parents;
  // The chunk whose children are being queued, entered in the table with its first queued child.
  ParentInfo parent;
  uint32_t parentIndex;
  GcDescendFilter descend;
  void* descendContext;
};

// Marks the chunk as it is queued, and queues it only the first time: the queue then holds exactly
// the first occurrences a queue of every reference would visit, in the same order, and one probe of
// the set per reference suffices. A child's parent enters the table with its first queued child.
int queueOnce(MarkWalk* walk, const ProllyHash& hash, bool child, int32_t position) {
  bool added = false;
  int rc = prollyHashSetInsert(walk->marked, &hash, &added);
  if (rc != SQLITE_OK || !added) return rc;
  if (walk->descend != nullptr && !walk->descend(walk->descendContext, hash)) {
    ChunkLocation at;
    rc = chunkStoreLocateChunk(walk->store, &hash, &at);
    if (rc == SQLITE_OK && at.home == ChunkHome::kAbsent) rc = SQLITE_NOTFOUND;
    return rc;
  }
  if (child && walk->parentIndex == kNoParent) {
    rc = walk->parents.push(walk->parent, &walk->parentIndex);
    if (rc != SQLITE_OK) return rc;
  }
  return walk->queue.push(WorkItem{hash, child ? walk->parentIndex : kNoParent, position});
}

int queueRoot(MarkWalk* walk, const ProllyHash& hash, RootSource source) {
  if (prollyHashIsEmpty(&hash)) return SQLITE_OK;
  return queueOnce(walk, hash, false, source);
}

int queueRefsRoots(MarkWalk* walk) {
  const ChunkStore* store = walk->store;
  const RefsState& refs = store->refs;
  int rc = queueRoot(walk, store->rootHash, kRootRefsTable);
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.branchCount; ++i) {
    rc = queueRoot(walk, refs.branches[i].commitHash, kRootBranchCommit);
    if (rc == SQLITE_OK) rc = queueRoot(walk, refs.branches[i].workingSetHash, kRootBranchWorkingSet);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.tagCount; ++i) {
    rc = queueRoot(walk, refs.tags[i].commitHash, kRootTagCommit);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.trackingCount; ++i) {
    rc = queueRoot(walk, refs.tracking[i].commitHash, kRootTrackingCommit);
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < store->pending.count; ++i) {
    rc = queueRoot(walk, store->pending.entries[i].hash, kRootPending);
  }
  return rc;
}

// A session may name chunks it has not stored yet (or that another connection's rollback dropped):
// only hashes this store holds are roots.
int gcSessionChildCb(void* context, const ProllyHash* hash) {
  auto* walk = static_cast<MarkWalk*>(context);
  if (prollyHashIsEmpty(hash)) return SQLITE_OK;
  ChunkLocation at;
  const int rc = chunkStoreLocateChunk(walk->store, hash, &at);
  if (rc != SQLITE_OK) return rc;
  if (at.home == ChunkHome::kAbsent) return SQLITE_OK;
  return queueRoot(walk, *hash, kRootSession);
}

int gcChildCb(void* context, const ProllyHash* child, int32_t position) {
  return queueOnce(static_cast<MarkWalk*>(context), *child, true, position);
}

void fillFailure(GcMarkFailure* failure, int rc, const WorkItem& item, const ParentTable& parents) {
  if (failure == nullptr) return;
  if (item.parent == kNoParent) {
    *failure = GcMarkFailure{true, rc, item.hash, ProllyHash{}, kRootSources[item.position], nullptr, -1, -1, 0};
    return;
  }
  const ParentInfo& parent = parents[item.parent];
  *failure = GcMarkFailure{true, rc, item.hash, parent.hash, "child", parent.kind, parent.level, parent.items,
                           item.position};
}

// Queues the children of one chunk, read as the reader's slot.
int visit(MarkWalk* walk, const WorkItem& item, const ChunkBatchReader& reader, int32_t slot, GcMarkFailure* failure) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = reader.get(slot, &data, &length);
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND) fillFailure(failure, rc, item, walk->parents);
    return rc;
  }
  const VaskmereChunkKind kind = vaskmereClassifyChunk(data, length);
  walk->parent = ParentInfo{item.hash, vaskmereChunkKindName(kind), -1, -1};
  walk->parentIndex = kNoParent;
  if (kind != kChunkProllyNode) return vaskmereEnumerateChunkChildren(data, length, gcChildCb, walk);
  // Parsed once for its level and item count and for its children.
  ProllyNode node;
  const int parsed = prollyNodeParseSparse(&node, data, length, length);
  if (parsed != SQLITE_OK) return parsed;
  walk->parent.level = node.level;
  walk->parent.items = node.count;
  return vaskmereEnumerateNodeChildren(node, gcChildCb, walk);
}

// Takes items from the front of the queue in batches: the batch's chunks are read together, then
// visited in queue order, so the walk and its first failure are those of taking one item at a time.
int walkQueue(MarkWalk* walk, ChunkBatchReader* reader, WorkItem* batch, GcMarkFailure* failure) {
  int rc = SQLITE_OK;
  while (rc == SQLITE_OK && !walk->queue.empty()) {
    int32_t taken = 0;
    while (!walk->queue.empty() && !reader->full()) {
      batch[taken] = walk->queue.pop();
      reader->add(batch[taken++].hash);
    }
    reader->read();
    for (int32_t i = 0; rc == SQLITE_OK && i < taken; ++i) rc = visit(walk, batch[i], *reader, i, failure);
    reader->clear();
  }
  return rc;
}

int walkWhole(MarkWalk* walk, GcMarkFailure* failure) {
  ChunkBatchReader reader(walk->store, kWalkBatch);
  std::unique_ptr<WorkItem, decltype(&sqlite3_free)> batch(
      static_cast<WorkItem*>(sqlite3_malloc64(sizeof(WorkItem) * kWalkBatch.slots)), sqlite3_free);
  if (!batch || reader.init() != SQLITE_OK) return SQLITE_NOMEM;
  return walkQueue(walk, &reader, batch.get(), failure);
}

}  // namespace

int gcMarkSetInit(const ChunkStore* store, ProllyHashSet* marked) {
  int64_t expected = int64_t{store->index.count} + (store->index.lazy.on ? int64_t{store->index.lazy.entryCount} : 0);
  expected = std::clamp<int64_t>(expected, kMinMarkSetSize, kMaxMarkSetSize);
  return prollyHashSetInit(marked, static_cast<int32_t>(expected));
}

int gcMarkReachable(sqlite3* db, ChunkStore* store, GcSessionSeeder seeder, ProllyHashSet* marked,
                    GcMarkFailure* failure) {
  if (failure != nullptr) *failure = GcMarkFailure{};
  if (store->notAStore) return SQLITE_NOTADB;
  MarkWalk walk{store, marked, {}, {}, {}, kNoParent, nullptr, nullptr};
  int rc = queueRefsRoots(&walk);
  if (rc == SQLITE_OK && seeder != nullptr) rc = seeder(db, store, gcSessionChildCb, &walk);
  if (rc != SQLITE_OK) return rc;
  return walkWhole(&walk, failure);
}

int gcWalkFromRoots(ChunkStore* store, const ProllyHash* roots, int32_t count, ProllyHashSet* marked,
                    GcDescendFilter descend, void* descendContext, GcMarkFailure* failure) {
  if (failure != nullptr) *failure = GcMarkFailure{};
  if (store->notAStore) return SQLITE_NOTADB;
  MarkWalk walk{store, marked, {}, {}, {}, kNoParent, descend, descendContext};
  for (int32_t i = 0; i < count; ++i) {
    const int rc = queueRoot(&walk, roots[i], kRootGiven);
    if (rc != SQLITE_OK) return rc;
  }
  return walkWhole(&walk, failure);
}

void gcFormatMarkFailure(char* buffer, int size, const GcMarkFailure* failure) {
  if (buffer == nullptr || size < 1) return;
  char hash[kHashTextLength + 1];
  char parent[kHashTextLength + 1];
  vaskmereHashToHex(failure->hash, hash);
  vaskmereHashToHex(failure->parent, parent);
  const char* source = failure->source != nullptr ? failure->source : "unknown";
  const char* parentKind = failure->parentKind != nullptr ? failure->parentKind : "unknown";
  if (prollyHashIsEmpty(&failure->parent)) {
    sqlite3_snprintf(size, buffer, "gc mark phase failed: missing chunk %s source=%s rc=%d", hash, source,
                     failure->rc);
  } else if (std::strcmp(parentKind, vaskmereChunkKindName(kChunkProllyNode)) == 0) {
    sqlite3_snprintf(size, buffer,
                     "gc mark phase failed: missing chunk %s parent=%s source=%s parent_type=%s parent_level=%d "
                     "parent_items=%d child_index=%d rc=%d",
                     hash, parent, source, parentKind, failure->parentLevel, failure->parentItems, failure->childIndex,
                     failure->rc);
  } else {
    sqlite3_snprintf(size, buffer,
                     "gc mark phase failed: missing chunk %s parent=%s source=%s parent_type=%s child_index=%d rc=%d",
                     hash, parent, source, parentKind, failure->childIndex, failure->rc);
  }
}
