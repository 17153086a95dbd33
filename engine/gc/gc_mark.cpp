#include "gc/gc_mark.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "chunkstore/chunk_locate.h"
#include "chunkstore/huge_pages.h"
#include "gc/chunk_batch_reader.h"
#include "gc/chunk_kinds.h"
#include "prolly/node.h"
#include "vc/hash_text.h"

namespace {

constexpr int32_t kMinMarkSetSize = 64;
constexpr int64_t kMaxMarkSetSize = 0x7FFFFFFF;
constexpr int64_t kInitialQueueCapacity = 256;
// Beyond this many items the queue's byte size would no longer fit the allocator's limit.
constexpr int64_t kMaxQueueItems = 29826161;

struct WorkItem {
  ProllyHash hash;
  ProllyHash parent;
  const char* source;
  const char* parentKind;
  int32_t parentLevel;
  int32_t parentItems;
  int32_t childIndex;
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
    csAdviseHugePages(items, static_cast<uint64_t>(capacity) * sizeof(WorkItem));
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
  // The chunk whose children are being queued.
  ProllyHash parent;
  const char* parentKind;
  int32_t parentLevel;
  int32_t parentItems;
};

// Marks the chunk as it is queued, and queues it only the first time: the queue then holds exactly
// the first occurrences a queue of every reference would visit, in the same order, and one probe of
// the set per reference suffices.
int queueOnce(MarkWalk* walk, const WorkItem& item) {
  bool added = false;
  const int rc = prollyHashSetInsert(walk->marked, &item.hash, &added);
  return rc == SQLITE_OK && added ? walk->queue.push(item) : rc;
}

int queueRoot(MarkWalk* walk, const ProllyHash& hash, const char* source) {
  if (prollyHashIsEmpty(&hash)) return SQLITE_OK;
  return queueOnce(walk, WorkItem{hash, ProllyHash{}, source, nullptr, -1, -1, 0});
}

int queueRefsRoots(MarkWalk* walk) {
  const ChunkStore* store = walk->store;
  const RefsState& refs = store->refs;
  int rc = queueRoot(walk, store->rootHash, "refs-table");
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.branchCount; ++i) {
    rc = queueRoot(walk, refs.branches[i].commitHash, "branch-commit");
    if (rc == SQLITE_OK) rc = queueRoot(walk, refs.branches[i].workingSetHash, "branch-working-set");
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.tagCount; ++i) rc = queueRoot(walk, refs.tags[i].commitHash, "tag-commit");
  for (int32_t i = 0; rc == SQLITE_OK && i < refs.trackingCount; ++i) {
    rc = queueRoot(walk, refs.tracking[i].commitHash, "tracking-commit");
  }
  for (int32_t i = 0; rc == SQLITE_OK && i < store->pending.count; ++i) {
    rc = queueRoot(walk, store->pending.entries[i].hash, "pending");
  }
  return rc;
}

// A session may name chunks it has not stored yet (or that another connection's rollback dropped):
// only hashes this store holds are roots.
int gcSessionChildCb(void* context, const ProllyHash* hash) {
  auto* walk = static_cast<MarkWalk*>(context);
  if (prollyHashIsEmpty(hash)) return SQLITE_OK;
  ChunkLocation at;
  const int rc = csLocateChunk(walk->store, hash, &at);
  if (rc != SQLITE_OK) return rc;
  if (at.home == ChunkHome::kAbsent) return SQLITE_OK;
  return queueRoot(walk, *hash, "session");
}

int gcChildCb(void* context, const ProllyHash* child, int32_t position) {
  auto* walk = static_cast<MarkWalk*>(context);
  return queueOnce(
      walk, WorkItem{*child, walk->parent, "child", walk->parentKind, walk->parentLevel, walk->parentItems, position});
}

void fillFailure(GcMarkFailure* failure, int rc, const WorkItem& item) {
  if (failure == nullptr) return;
  *failure = GcMarkFailure{true,          rc,           item.hash,        item.parent, item.source, item.parentKind,
                           item.parentLevel, item.parentItems, item.childIndex};
}

// Queues the children of one chunk, read as the reader's slot.
int visit(MarkWalk* walk, const WorkItem& item, const ChunkBatchReader& reader, int32_t slot, GcMarkFailure* failure) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = reader.get(slot, &data, &length);
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTFOUND) fillFailure(failure, rc, item);
    return rc;
  }
  const VaskmereChunkKind kind = vaskmereClassifyChunk(data, length);
  walk->parent = item.hash;
  walk->parentKind = vaskmereChunkKindName(kind);
  walk->parentLevel = -1;
  walk->parentItems = -1;
  if (kind == kChunkProllyNode) {
    ProllyNode node;
    if (prollyNodeParseSparse(&node, data, length, length) == SQLITE_OK) {
      walk->parentLevel = node.level;
      walk->parentItems = node.count;
    }
  }
  return vaskmereEnumerateChunkChildren(data, length, gcChildCb, walk);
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
  MarkWalk walk{store, marked, {}, {}, nullptr, -1, -1};
  int rc = queueRefsRoots(&walk);
  if (rc == SQLITE_OK && seeder != nullptr) rc = seeder(db, store, gcSessionChildCb, &walk);
  if (rc != SQLITE_OK) return rc;
  ChunkBatchReader reader(store, kWalkBatch);
  std::unique_ptr<WorkItem, decltype(&sqlite3_free)> batch(
      static_cast<WorkItem*>(sqlite3_malloc64(sizeof(WorkItem) * kWalkBatch.slots)), sqlite3_free);
  if (!batch || reader.init() != SQLITE_OK) return SQLITE_NOMEM;
  return walkQueue(&walk, &reader, batch.get(), failure);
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
