/*
 * Builds a store and its btree handles field by field in zeroed memory, then wraps the calls the
 * tests share. SetUp opens the stock connection first, because handles keep a pointer to it, then
 * makes the store and the first handle, which takes the store's initial reference. insertRows
 * leaves its rows pending on the table and flushTable moves them into the tree, so a test decides
 * which rows count as stored. TearDown closes the handles before it frees cursor memory and the
 * connection.
 */
#include "btree_fixture.h"

#include <cstring>

#include "chunkstore/store/chunk_store_ops.h"
#include "objects/schema_text.h"
#include "stock_connection.h"
#include "support/alloc_faults.h"
#include "support/log_capture.h"

ProllyStore* newMemoryStore() {
  auto* store = static_cast<ProllyStore*>(sqlite3_malloc(sizeof(ProllyStore)));
  std::memset(store, 0, sizeof(*store));
  EXPECT_EQ(chunkStoreOpen(&store->chunkStore, nullptr, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
            SQLITE_OK);
  EXPECT_EQ(prollyCacheInit(&store->cache, prolly::kCacheCapacity, prolly::kCacheBuckets), SQLITE_OK);
  store->pPager = pagerShimCreate(sqlite3_vfs_find(nullptr), "", nullptr);
  store->pageSize = prolly::kDefaultPageSize;
  store->commitGeneration = 1;
  store->refCount = 1;
  return store;
}

ProllyBtree* newBtreeHandle(sqlite3* db, ProllyStore* store) {
  auto* p = static_cast<ProllyBtree*>(sqlite3_malloc(sizeof(ProllyBtree)));
  std::memset(p, 0, sizeof(*p));
  p->base.db = db;
  p->base.pOps = &prollyBtreeOps;
  p->pStore = store;
  // Table 1 is added to the catalog below, so the first number free to hand out is 2.
  p->iNextTable = 2;
  p->maxPageCount = prolly::kNoMaxPageCount;
  // Starting at the store's own generation puts the new handle in step with it.
  p->knownGeneration = store->commitGeneration;
  EXPECT_NE(catAdd(&p->catalog, 1, prolly::kTableIntKey), nullptr);
  p->meta[prolly::kMetaFileFormat] = 4;
  p->meta[prolly::kMetaTextEncoding] = SQLITE_UTF8;
  return p;
}

void BtreeFixture::SetUp() {
  // The log callback can only be installed while no connection is open.
  { LogCapture install; }
  alloc_faults::install();
  ASSERT_EQ(openStock(":memory:", &db), SQLITE_OK);
  store = newMemoryStore();
  bt = newBtreeHandle(db, store);
}

void BtreeFixture::TearDown() {
  if (second != nullptr) prollyBtreeClose(&second->base);
  prollyBtreeClose(&bt->base);
  // Closing a handle closes the cursors still linked into the store, so their memory has to
  // outlive the closes above.
  for (void* memory : cursorMemory) sqlite3_free(memory);
  sqlite3_close(db);
}

ProllyBtree* BtreeFixture::openSecondHandle() {
  // Closing a handle gives back one reference, so the count must rise before the second handle
  // exists.
  store->refCount++;
  second = newBtreeHandle(db, store);
  return second;
}

ProllyBtCursor* BtreeFixture::openCursor(ProllyBtree* p, uint32_t table, bool write, KeyInfo* keyInfo) {
  void* memory = sqlite3_malloc(prollyBtCursorSize());
  // Recorded before the open, so the memory is freed even when the open fails.
  cursorMemory.push_back(memory);
  auto* cur = static_cast<ProllyBtCursor*>(memory);
  int rc = prollyBtreeCursor(&p->base, table, write ? BTREE_WRCSR : 0, keyInfo, &cur->base);
  EXPECT_EQ(rc, SQLITE_OK);
  return cur;
}

void BtreeFixture::insertRows(uint32_t table, int64_t from, int64_t to) {
  ProllyBtCursor* cur = openCursor(bt, table, true);
  ASSERT_EQ(ensureMutMap(cur), SQLITE_OK);
  // The upper bound is excluded: from 1 to 200 inserts 199 rows.
  for (int64_t key = from; key < to; key++) {
    std::string value = "row " + std::to_string(key);
    ASSERT_EQ(prollyMutMapInsert(cur->pMutMap, nullptr, 0, key, reinterpret_cast<const uint8_t*>(value.data()),
                                 static_cast<int32_t>(value.size())),
              SQLITE_OK);
  }
  prollyBtCursorCloseCursor(&cur->base);
}

void BtreeFixture::flushTable(uint32_t table) {
  TableEntry* entry = findTable(bt, table);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(flushPendingForTable(bt, store, entry, 0), SQLITE_OK);
}

ProllyHash schemaHashOf(const std::string& sql, const std::string& name) {
  char* text = vaskmereCanonicalizeSchemaSql(sql.c_str(), name.c_str());
  ProllyHash hash = hashOf(text);
  sqlite3_free(text);
  return hash;
}
