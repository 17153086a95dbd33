// SyncQueue: the first-in-first-out array of chunk hashes behind the remote layer's graph walks, with
// the visited set that keeps every chunk to one visit.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "chunkstore/hashing/prolly_hash_set.h"

constexpr int32_t kSyncWalkInitialCapacity = 256;

// Entries are taken from `read` onward; nothing is removed until the queue is freed.
struct SyncQueue {
  ProllyHash* items;
  int32_t read;
  int32_t count;
  int32_t capacity;
};

// Room for `capacity` hashes up front. SQLITE_OK or SQLITE_NOMEM (the queue stays empty).
int syncQueueInit(SyncQueue* queue, int32_t capacity);
// Appends the hash (an all-zero one is skipped). A full queue doubles (to 16 from 0) until it holds
// more than its count; SQLITE_NOMEM when doubling would pass 0x3FFFFFFF, the final capacity would
// exceed 0x6666666 entries, or the allocation fails.
int syncQueuePush(SyncQueue* queue, const ProllyHash& hash);
// Frees the array and zeroes the queue.
void syncQueueFree(SyncQueue* queue);

// A walk's queue and visited set: a hash is added to the set when it is queued.
struct SyncWalk {
  SyncQueue queue;
  ProllyHashSet visited;
};

// Both created for kSyncWalkInitialCapacity hashes. SQLITE_OK or SQLITE_NOMEM (nothing held).
int syncWalkInit(SyncWalk* walk);
void syncWalkFree(SyncWalk* walk);
// Queues the hash unless it is all zero or visited.
int syncWalkQueue(SyncWalk* walk, const ProllyHash& hash);
// The child callback of vaskmereEnumerateChunkChildren over a SyncWalk.
int syncChildCb(void* walk, const ProllyHash* child, int32_t position);
