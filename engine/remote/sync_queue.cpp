/*
 * Backs a graph walk with a growable array and a visited set. A hash enters the set first and is
 * appended only when newly added, so shared chunks are queued once.
 */
#include "remote/sync_queue.h"

#include "sqlite3.h"

namespace {

constexpr int64_t kDoublingLimit = 0x3FFFFFFF;
constexpr int64_t kMaxEntries = 0x6666666;

}  // namespace

int syncQueueInit(SyncQueue* queue, int32_t capacity) {
  *queue = SyncQueue{};
  if (capacity < 1) return SQLITE_OK;
  queue->items = static_cast<ProllyHash*>(sqlite3_malloc64(sizeof(ProllyHash) * uint64_t(capacity)));
  if (queue->items == nullptr) return SQLITE_NOMEM;
  queue->capacity = capacity;
  return SQLITE_OK;
}

// The hash must not refer into this queue's own array, since growing may move the array before the
// copy.
int syncQueuePush(SyncQueue* queue, const ProllyHash& hash) {
  if (prollyHashIsEmpty(&hash)) return SQLITE_OK;
  if (queue->count == queue->capacity) {
    int64_t capacity = queue->capacity == 0 ? 16 : queue->capacity;
    while (capacity <= queue->count) {
      capacity *= 2;
      if (capacity > kDoublingLimit) return SQLITE_NOMEM;
    }
    // Doubling from 16 or 256 gives powers of two, so such a queue stops at 67,108,864 entries:
    // the next step, 134,217,728, exceeds kMaxEntries.
    if (capacity > kMaxEntries) return SQLITE_NOMEM;
    auto* items =
        static_cast<ProllyHash*>(sqlite3_realloc64(queue->items, sizeof(ProllyHash) * uint64_t(capacity)));
    // A failed realloc leaves the old array intact and still owned by the queue, so syncQueueFree
    // can release it.
    if (items == nullptr) return SQLITE_NOMEM;
    queue->items = items;
    queue->capacity = static_cast<int32_t>(capacity);
  }
  queue->items[queue->count++] = hash;
  return SQLITE_OK;
}

void syncQueueFree(SyncQueue* queue) {
  sqlite3_free(queue->items);
  *queue = SyncQueue{};
}

int syncWalkInit(SyncWalk* walk) {
  *walk = SyncWalk{};
  int rc = syncQueueInit(&walk->queue, kSyncWalkInitialCapacity);
  if (rc == SQLITE_OK) rc = prollyHashSetInit(&walk->visited, kSyncWalkInitialCapacity);
  if (rc != SQLITE_OK) syncWalkFree(walk);
  return rc;
}

void syncWalkFree(SyncWalk* walk) {
  syncQueueFree(&walk->queue);
  prollyHashSetFree(&walk->visited);
}

int syncWalkQueue(SyncWalk* walk, const ProllyHash& hash) {
  if (prollyHashIsEmpty(&hash)) return SQLITE_OK;
  bool added = false;
  const int rc = prollyHashSetInsert(&walk->visited, &hash, &added);
  // A repeated hash returns SQLITE_OK here. After a failed push the hash stays visited, so
  // queueing it again would skip it.
  if (rc != SQLITE_OK || !added) return rc;
  return syncQueuePush(&walk->queue, hash);
}

int syncChildCb(void* walk, const ProllyHash* child, int32_t) {
  return syncWalkQueue(static_cast<SyncWalk*>(walk), *child);
}
