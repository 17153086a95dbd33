// The settings and small questions SQLite puts to a versioned btree: cache and page size, page
// counts, sync flags, names, meta values and the schema slot. A versioned database has no pages;
// its chunk count stands in for its size in pages.
#include <algorithm>
#include <cstring>

#include "btree/prolly_btree_slots.h"

namespace {

constexpr int kMinCacheEntries = prolly::kCacheCapacity;
constexpr uint32_t kMinPageSize = 512;
constexpr uint32_t kMaxPageSize = 65536;
constexpr unsigned kPagerFullFsync = 0x08;
constexpr unsigned kPagerSyncMask = 0x07;
constexpr unsigned kPagerSyncOff = 0x01;
constexpr int64_t kMaxIndexedChunks = 2147483647;
// The URI parameter of an open that bounds the connection's node cache, in KiB: a connection that
// reads each node once (a check of the whole file) keeps no more than that, whatever cache size
// SQLite or the floor below would give it.
constexpr const char* kNodeCacheParameter = "vaskmere_node_cache";

ProllyStore* storeOf(Btree* p) { return prollyBtreeOf(p)->pStore; }

// The budget below which no cache size takes the node cache: the file's size, from 16 MiB up to a
// bound, so that the nodes of a database a little larger than 16 MiB stay cached between scans.
int64_t cacheBudgetFloor(const ChunkStore& store) {
  return std::clamp<int64_t>(store.fileEnd, prolly::kCacheByteBudget, prolly::kMaxDefaultCacheByteBudget);
}

// The budget as the open's limit allows it.
int64_t withinLimit(const ProllyStore& store, int64_t budget) {
  return store.cacheByteLimit > 0 ? std::min(budget, store.cacheByteLimit) : budget;
}

}  // namespace

uint32_t prollyBtreeCurrentPageCount(ProllyBtree* p) {
  const ChunkStore& cs = p->pStore->chunkStore;
  int64_t indexed = int64_t{cs.index.count} + (cs.index.lazy.on ? int64_t{cs.index.lazy.entryCount} : 0);
  int64_t count = std::min(indexed, kMaxIndexedChunks) + cs.pending.count + cs.recent.count;
  count = std::min<int64_t>(count, prolly::kNoMaxPageCount);
  return std::max(static_cast<uint32_t>(count), p->meta[prolly::kMetaLargestRoot]);
}

int prollyBtreeSetCacheSize(Btree* p, int mxPage) {
  ProllyStore* store = storeOf(p);
  const int64_t pageSize = store->pageSize != 0 ? store->pageSize : prolly::kDefaultPageSize;
  const int64_t bytes = mxPage > 0 ? mxPage * pageSize : -1024 * int64_t{mxPage};
  store->cache.capacity = static_cast<int32_t>(std::clamp<int64_t>(bytes / pageSize, kMinCacheEntries, INT32_MAX));
  store->cache.byteBudget = withinLimit(*store, std::max(bytes, cacheBudgetFloor(store->chunkStore)));
  return SQLITE_OK;
}

void prollyStoreLimitNodeCache(ProllyStore* store, const char* name) {
  const int64_t kibibytes = sqlite3_uri_int64(name, kNodeCacheParameter, 0);
  store->cacheByteLimit = kibibytes > 0 && kibibytes <= INT64_MAX / 1024 ? kibibytes * 1024 : 0;
  store->cache.byteBudget = withinLimit(*store, store->cache.byteBudget);
}

int prollyBtreeSetSpillSize(Btree*, int) { return 0; }
int prollyBtreeSetMmapLimit(Btree*, i64) { return 0; }

int prollyBtreeSetPagerFlags(Btree* p, unsigned pgFlags) {
  ChunkStore& cs = storeOf(p)->chunkStore;
  cs.fullSync = (pgFlags & kPagerFullFsync) != 0;
  cs.syncOff = (pgFlags & kPagerSyncMask) == kPagerSyncOff;
  return 0;
}

int prollyBtreeSetPageSize(Btree* p, int nPagesize, int, int) {
  auto size = static_cast<uint32_t>(nPagesize);
  if (nPagesize >= int(kMinPageSize) && size <= kMaxPageSize && (size & (size - 1)) == 0) {
    storeOf(p)->pageSize = size;
  }
  return SQLITE_OK;
}

int prollyBtreeGetPageSize(Btree* p) { return static_cast<int>(storeOf(p)->pageSize); }

Pgno prollyBtreeMaxPageCount(Btree* p, Pgno mxPage) {
  ProllyBtree* bt = prollyBtreeOf(p);
  uint32_t current = prollyBtreeCurrentPageCount(bt);
  if (mxPage == 0) {
    if (bt->maxPageCount < current) bt->maxPageCount = current;
  } else {
    bt->maxPageCount = std::max<uint32_t>(mxPage, current);
  }
  return bt->maxPageCount;
}

Pgno prollyBtreeLastPage(Btree* p) { return prollyBtreeCurrentPageCount(prollyBtreeOf(p)); }

int prollyBtreeSecureDelete(Btree*, int) { return 0; }
int prollyBtreeGetRequestedReserve(Btree*) { return 0; }
int prollyBtreeGetReserveNoMutex(Btree*) { return 0; }
int prollyBtreeSetAutoVacuum(Btree*, int) { return 0; }
int prollyBtreeGetAutoVacuum(Btree*) { return 0; }
int prollyBtreeIncrVacuum(Btree*) { return SQLITE_DONE; }
int prollyBtreeSchemaLocked(Btree*) { return 0; }
int prollyBtreeLockTable(Btree*, int, u8) { return 0; }

const char* prollyBtreeGetFilename(Btree* p) {
  const char* path = storeOf(p)->chunkStore.path;
  return path != nullptr ? path : "";
}

const char* prollyBtreeGetJournalname(Btree*) { return ""; }

int prollyBtreeIsReadonly(Btree* p) {
  ProllyBtree* bt = prollyBtreeOf(p);
  if (bt->session.readOnlyRevision) return 1;
  return (bt->pStore->flags & prolly::kStoreReadOnly) != 0;
}

int prollyBtreeTxnState(Btree* p) { return prollyBtreeOf(p)->txnState; }

u32 prollyBtreeGetMeta(Btree* p, int idx, u32* pValue) {
  ProllyBtree* bt = prollyBtreeOf(p);
  u32 value = 0;
  if (idx == prolly::kMetaDataVersion) {
    u32 shared = bt->pStore->pPager != nullptr ? bt->pStore->pPager->dataVersion : 0;
    value = shared + static_cast<u32>(bt->dataVersionOffset);
  } else if (idx >= 0 && idx < prolly::kMetaCount) {
    value = bt->meta[idx];
  }
  if (pValue != nullptr) *pValue = value;
  return value;
}

void* prollyBtreeSchema(Btree* p, int nBytes, void (*xFree)(void*)) {
  ProllyBtree* bt = prollyBtreeOf(p);
  if (nBytes > 0 && bt->pSchema == nullptr) {
    bt->pSchema = sqlite3_malloc(nBytes);
    if (bt->pSchema == nullptr) return nullptr;
    std::memset(bt->pSchema, 0, static_cast<size_t>(nBytes));
    bt->xFreeSchema = xFree;
  }
  return bt->pSchema;
}

void prollyBtreeEnter(Btree*) {}
void prollyBtreeLeave(Btree*) {}

struct Pager* prollyBtreePager(Btree* p) { return reinterpret_cast<struct Pager*>(storeOf(p)->pPager); }

int prollyBtreeCheckMaxPageCount(ProllyBtree* p) {
  uint32_t maximum = p->maxPageCount;
  if (maximum == 0 || maximum > prolly::kNoMaxPageCount - 1) return SQLITE_OK;
  uint32_t current = prollyBtreeCurrentPageCount(p);
  if (maximum < current) return SQLITE_FULL;
  // Pending rows become chunks only at their flush; estimate what they will take.
  uint64_t headroom = maximum - current;
  uint64_t unit = p->pStore->pageSize != 0 ? uint64_t{p->pStore->pageSize} * 2 : 2048;
  uint64_t inserts = 0;
  uint64_t bytes = 0;
  for (int32_t t = 0; t < p->catalog.count; t++) {
    const ProllyMutMap* map = p->catalog.entries[t].pending;
    if (map == nullptr) continue;
    for (int32_t i = 0; i < map->nEntry; i++) {
      const ProllyMutMapEntry& e = map->aEntry[i];
      if (e.op != prolly::kMutInsert) continue;
      inserts++;
      bytes += uint64_t(e.nKey) + uint64_t(e.nVal) + uint64_t(e.nZeroTail) + 16;
      if (headroom > 0 && inserts / 16 + bytes / unit > headroom) return SQLITE_FULL;
    }
  }
  uint64_t needed = std::max((bytes + unit - 1) / unit, (inserts + 15) / 16);
  return current + needed > maximum ? SQLITE_FULL : SQLITE_OK;
}
