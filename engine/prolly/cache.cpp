/*
 * Keeps parsed nodes findable by hash through chained buckets, and orders the same entries by use
 * in a doubly linked list between two sentinels inside the cache. A caller looks a hash up first
 * and, on a miss, puts the node's bytes, which may evict old entries; either way it holds a
 * reference that it must release. The entry count and the byte total are shared by puts, evictions
 * and passing releases, and have to change together with the links. Transient entries use the same
 * setup code but touch neither links nor totals.
 */
#include "prolly/cache.h"

#include <cstring>

#include "chunkstore/read_ahead/chunk_buffers.h"
#include "prolly/byte_order.h"
#include "sqlite3.h"

using namespace prolly;

namespace {

// Masks the first four hash bytes with bucketCount - 1, which reaches every bucket only when the
// count is a power of two: with 32768 buckets the low 15 bits choose.
ProllyCacheEntry** bucketOf(ProllyCache* cache, const ProllyHash* hash) {
  int32_t first = int32_t(decodeFixed32(hash->bytes));
  return &cache->buckets[(cache->bucketCount - 1) & first];
}

// The sentinels give every linked entry two neighbours, so no end needs a null check. The entry's
// own links stay stale until it is linked again.
void unlinkRecency(ProllyCacheEntry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}

void linkMostRecent(ProllyCache* cache, ProllyCacheEntry* e) {
  e->next = cache->head.next;
  e->prev = &cache->head;
  cache->head.next->prev = e;
  cache->head.next = e;
}

void unlinkBucket(ProllyCache* cache, ProllyCacheEntry* e) {
  // Walks the links rather than the entries, so the first entry of a chain is removed the same way
  // as a later one.
  for (ProllyCacheEntry** p = bucketOf(cache, &e->hash); *p; p = &(*p)->bucketNext) {
    if (*p == e) {
      *p = e->bucketNext;
      return;
    }
  }
}

// What a cached entry of that stored length holds in memory.
int64_t entryBytes(int64_t storedLength) { return storedLength + kNodeReadSlack + int64_t{sizeof(ProllyCacheEntry)}; }

// Takes an unreferenced entry out of the cache and frees its data; the entry itself stays allocated.
void removeEntry(ProllyCache* cache, ProllyCacheEntry* e) {
  // Leaves cache->count alone: both callers lower it themselves.
  unlinkRecency(e);
  unlinkBucket(cache, e);
  cache->bytes -= entryBytes(e->storedLength);
  chunkBufferFree(e->data);
}

// The least recently used unreferenced entry, taken out of the cache with its data freed.
ProllyCacheEntry* evictOne(ProllyCache* cache) {
  // Referenced entries are stepped over, so the walk can cross the whole list and still return
  // null.
  for (ProllyCacheEntry* e = cache->tail.prev; e != &cache->head; e = e->prev) {
    if (e->refCount != 0) continue;
    removeEntry(cache, e);
    std::memset(e, 0, sizeof *e);
    cache->count--;
    return e;
  }
  return nullptr;
}

// Resizes the buffer to length + 8 bytes with the 8 extra bytes zero; frees it on failure.
uint8_t* padBuffer(uint8_t* data, int32_t length) {
  if (uint64_t capacity = 0; chunkBufferPooled(data, &capacity)) {
    if (capacity >= uint64_t(length) + kNodeReadSlack) {
      std::memset(data + length, 0, kNodeReadSlack);
      return data;
    }
    // sqlite3_realloc64 accepts only memory from SQLite's allocator, so a pooled buffer without
    // room for the slack moves to the heap first.
    auto* copy = static_cast<uint8_t*>(sqlite3_malloc64(uint64_t(length) + kNodeReadSlack));
    if (copy != nullptr) std::memcpy(copy, data, static_cast<size_t>(length));
    chunkBufferFree(data);
    if (copy == nullptr) return nullptr;
    data = copy;
  }
  auto* padded = static_cast<uint8_t*>(sqlite3_realloc64(data, uint64_t(length) + kNodeReadSlack));
  if (padded == nullptr) {
    // A failed realloc leaves the old block allocated, and this function owns it.
    chunkBufferFree(data);
    return nullptr;
  }
  std::memset(padded + length, 0, kNodeReadSlack);
  return padded;
}

void setRc(int* rc, int code) {
  if (rc) *rc = code;
}

// Makes e (a fresh or evicted allocation, or null when none could be had) hold the node in data, with
// one reference. Owns data in every case; on failure frees e and data and reports the code.
ProllyCacheEntry* initEntry(ProllyCacheEntry* e, const ProllyHash* hash, uint8_t* data, int32_t declaredLength,
                            int32_t storedLength, uint8_t transient, int* rc) {
  if (e == nullptr) {
    chunkBufferFree(data);
    setRc(rc, SQLITE_NOMEM);
    return nullptr;
  }
  std::memset(e, 0, sizeof *e);
  data = padBuffer(data, storedLength);
  if (data == nullptr) {
    sqlite3_free(e);
    setRc(rc, SQLITE_NOMEM);
    return nullptr;
  }
  e->hash = *hash;
  // Set before parsing, so that cacheEntryFree releases the buffer too when the node is bad.
  e->data = data;
  e->declaredLength = uint32_t(declaredLength);
  e->storedLength = uint32_t(storedLength);
  e->refCount = 1;
  e->transient = transient;
  const int parsed = prollyNodeParseSparse(&e->node, data, declaredLength, storedLength);
  if (parsed != SQLITE_OK) {
    cacheEntryFree(e);
    setRc(rc, parsed);
    return nullptr;
  }
  return e;
}

}  // namespace

int prollyCacheInit(ProllyCache* cache, int32_t capacity, int32_t bucketCount) {
  std::memset(cache, 0, sizeof *cache);
  cache->buckets =
      static_cast<ProllyCacheEntry**>(sqlite3_malloc64(sizeof(ProllyCacheEntry*) * uint64_t(bucketCount)));
  if (cache->buckets == nullptr) return SQLITE_NOMEM;
  std::memset(cache->buckets, 0, sizeof(ProllyCacheEntry*) * size_t(bucketCount));
  cache->capacity = capacity;
  cache->byteBudget = kCacheByteBudget;
  cache->bucketCount = bucketCount;
  cache->head.next = &cache->tail;
  cache->tail.prev = &cache->head;
  return SQLITE_OK;
}

ProllyCacheEntry* prollyCacheLookup(ProllyCache* cache, const ProllyHash* hash) {
  for (ProllyCacheEntry* e = *bucketOf(cache, hash); e; e = e->bucketNext) {
    // Different hashes can share a bucket, so the full hash decides.
    if (std::memcmp(e->hash.bytes, hash->bytes, kProllyHashSize) != 0) continue;
    e->refCount++;
    if (cache->head.next != e) {
      unlinkRecency(e);
      linkMostRecent(cache, e);
    }
    return e;
  }
  return nullptr;
}

ProllyCacheEntry* prollyCachePutOwned(ProllyCache* cache, const ProllyHash* hash, uint8_t* data,
                                      int32_t length, int* rc) {
  setRc(rc, SQLITE_OK);
  if (ProllyCacheEntry* hit = prollyCacheLookup(cache, hash)) {
    // The hash is already cached: the entry there wins and the new buffer is dropped.
    chunkBufferFree(data);
    return hit;
  }
  // At capacity one entry makes way and its allocation is reused; if all are referenced, the count
  // grows past the capacity.
  ProllyCacheEntry* e = cache->count < cache->capacity ? nullptr : evictOne(cache);
  const int64_t needed = entryBytes(length);
  // With a budget of 16777216 and 5000 bytes needed, eviction goes on until at most 16772216 bytes
  // remain.
  while (cache->bytes + needed > cache->byteBudget) {
    ProllyCacheEntry* evicted = evictOne(cache);
    if (evicted == nullptr) break;  // everything left is referenced: the cache grows past its budget
    if (e == nullptr) {
      e = evicted;
    } else {
      sqlite3_free(evicted);
    }
  }
  if (e == nullptr) e = static_cast<ProllyCacheEntry*>(sqlite3_malloc64(sizeof *e));
  e = initEntry(e, hash, data, length, length, 0, rc);
  if (e == nullptr) return nullptr;
  // Counted and linked only after initEntry succeeded, so a bad node leaves no trace in the totals
  // or chains.
  cache->bytes += needed;
  ProllyCacheEntry** bucket = bucketOf(cache, hash);
  e->bucketNext = *bucket;
  *bucket = e;
  linkMostRecent(cache, e);
  cache->count++;
  return e;
}

ProllyCacheEntry* prollyCachePutTransientOwned(const ProllyHash* hash, uint8_t* data, int32_t declaredLength,
                                               int32_t storedLength, int* rc) {
  setRc(rc, SQLITE_OK);
  auto* e = static_cast<ProllyCacheEntry*>(sqlite3_malloc64(sizeof(ProllyCacheEntry)));
  return initEntry(e, hash, data, declaredLength, storedLength, 1, rc);
}

void prollyCacheRelease(ProllyCacheEntry* entry) {
  if (entry == nullptr) return;
  entry->refCount--;
  // A cached entry stays at zero references, still findable, until it is evicted.
  if (entry->refCount == 0 && entry->transient) cacheEntryFree(entry);
}

void prollyCacheReleasePassing(ProllyCache* cache, ProllyCacheEntry* entry) {
  if (entry == nullptr) return;
  // Another holder, or an entry not marked as passing, makes this an ordinary release.
  if (entry->refCount != 1 || !entry->passing || entry->transient) {
    prollyCacheRelease(entry);
    return;
  }
  removeEntry(cache, entry);
  cache->count--;
  sqlite3_free(entry);
}

// Does not unlink: the entry must be outside the cache, or the whole cache must be going away.
void cacheEntryFree(ProllyCacheEntry* entry) {
  if (entry == nullptr) return;
  chunkBufferFree(entry->data);
  sqlite3_free(entry);
}

void prollyCacheFree(ProllyCache* cache) {
  if (cache->buckets == nullptr) return;
  for (ProllyCacheEntry* e = cache->head.next; e != &cache->tail;) {
    ProllyCacheEntry* next = e->next;
    cacheEntryFree(e);
    e = next;
  }
  sqlite3_free(cache->buckets);
  // Zeroing clears the bucket pointer, so a second call returns at once.
  std::memset(cache, 0, sizeof *cache);
}
