// The per-connection cache of parsed nodes, keyed by ProllyHash, with a least-recently-used order
// and a reference count per node so that a node in use is never freed. Transient entries (short,
// sparse leaves) live outside the cache and are freed when their last holder lets go.
#pragma once

#include <cstdint>

#include "prolly/chunk_store_services.h"
#include "prolly/node.h"

struct ProllyCacheEntry {
  ProllyHash hash;
  uint8_t* data;  // stored bytes followed by 8 zero bytes, so readers may load a full word
  uint32_t declaredLength;
  uint32_t storedLength;
  ProllyNode node;
  uint32_t refCount;
  uint8_t transient;
  uint8_t passing;  // read for one pass of a scan: leaves the cache when that scan lets go of it
  ProllyCacheEntry* next;  // toward the least recently used end
  ProllyCacheEntry* prev;
  ProllyCacheEntry* bucketNext;
};

struct ProllyCache {
  int32_t capacity;
  int32_t count;
  int64_t byteBudget;  // puts evict unreferenced entries while the cached bytes would exceed it
  int64_t bytes;       // cached entries with their node buffers
  int32_t bucketCount;  // a power of two
  ProllyCacheEntry** buckets;
  ProllyCacheEntry head;  // head.next is the most recently used entry
  ProllyCacheEntry tail;  // tail.prev is the least recently used entry
};

namespace prolly {
constexpr int32_t kCacheCapacity = 16384;
constexpr int32_t kCacheBuckets = 32768;
// Bounds the cache by memory as well: nodes vary in size, and a bulk insert that caches every node
// it writes must not hold tens of megabytes of them. PRAGMA cache_size raises it.
constexpr int64_t kCacheByteBudget = int64_t{16} << 20;
// A larger file raises the default budget up to this bound: a scan of a table larger than 16 MiB
// would otherwise read, hash and parse every leaf again on every pass.
constexpr int64_t kMaxDefaultCacheByteBudget = int64_t{48} << 20;
}  // namespace prolly

// Sets the cache up empty with the given capacity and bucket count (a power of two), and the default
// byte budget.
int prollyCacheInit(ProllyCache* cache, int32_t capacity, int32_t bucketCount);

// The cached entry for the hash with one reference taken, moved to the most recently used end;
// null on a miss.
ProllyCacheEntry* prollyCacheLookup(ProllyCache* cache, const ProllyHash* hash);

// Takes ownership of a fully stored node buffer in every outcome; returns the cached entry with
// one reference, or null with *rc set (SQLITE_CORRUPT for a bad node, SQLITE_NOMEM).
ProllyCacheEntry* prollyCachePutOwned(ProllyCache* cache, const ProllyHash* hash, uint8_t* data,
                                      int32_t length, int* rc);

// Takes ownership of the buffer; returns an uncached entry with one reference.
ProllyCacheEntry* prollyCachePutTransientOwned(const ProllyHash* hash, uint8_t* data, int32_t declaredLength,
                                               int32_t storedLength, int* rc);

// Drops one reference; a transient entry is freed with its last one.
void prollyCacheRelease(ProllyCacheEntry* entry);

// As prollyCacheRelease, but a passing entry whose last reference this was leaves the cache and is
// freed: a single pass over a table larger than the cache would otherwise fill fresh memory with
// nodes it never reads again.
void prollyCacheReleasePassing(ProllyCache* cache, ProllyCacheEntry* entry);

void cacheEntryFree(ProllyCacheEntry* entry);

// Frees every cached entry and the bucket array; every holder must be gone.
void prollyCacheFree(ProllyCache* cache);
