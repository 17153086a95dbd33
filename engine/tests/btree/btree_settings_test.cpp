// Cache and page size, page counts and the maximum page count of a versioned btree.
#include "btree_fixture.h"

namespace {

using Settings = BtreeFixture;

// The setter answers SQLITE_OK even for a size it does not take, so only reading the size back
// tells the two apart. 1000 is no power of two, 256 and 131072 lie outside the range, and -4096 is
// negative.
TEST_F(Settings, PageSizeTakesOnlyPowersOfTwoFrom512To65536) {
  struct Case {
    int requested;
    int expected;
  };
  const Case cases[] = {{1000, 4096}, {256, 4096}, {131072, 4096}, {-4096, 4096}, {512, 512}, {8192, 8192},
                        {65536, 65536}};
  for (const Case& c : cases) {
    // Going back to the default before each case makes an expected 4096 mean that the request was
    // ignored, not that an earlier case left it there.
    store->pageSize = prolly::kDefaultPageSize;
    EXPECT_EQ(prollyBtreeSetPageSize(handle(), c.requested, 0, 0), SQLITE_OK);
    EXPECT_EQ(prollyBtreeGetPageSize(handle()), c.expected) << c.requested;
  }
}

// A positive request counts entries and a negative one counts KiB, which are divided by the page
// size. -131072 is 128 MiB: 32768 entries of 4096 bytes, but 16384 of 8192. Small requests are
// raised to 16384 entries and 16 MiB, and a page size of 0 is reckoned as 4096.
TEST_F(Settings, CacheSizeCountsEntriesOrKibibytesAndNeverDropsBelowTheFloor) {
  struct Case {
    uint32_t pageSize;
    int requested;
    int32_t expected;
    int64_t budgetMiB;  // of the node cache's bytes
  };
  const Case cases[] = {
      {4096, 100, 16384, 16},       {4096, 20000, 20000, 78},     {4096, -2000, 16384, 16},
      {4096, -131072, 32768, 128},  {8192, -131072, 16384, 128},  {8192, -262144, 32768, 256},
      {0, -131072, 32768, 128},     {4096, 0, 16384, 16},         {65536, 1000, 16384, 62},
  };
  for (const Case& c : cases) {
    store->pageSize = c.pageSize;
    EXPECT_EQ(prollyBtreeSetCacheSize(handle(), c.requested), SQLITE_OK);
    EXPECT_EQ(store->cache.capacity, c.expected) << c.pageSize << " " << c.requested;
    // The shift drops the fraction of a MiB: 20000 entries of 4096 bytes are 78.125 MiB and
    // compare as 78, and 1000 entries of 65536 bytes are 62.5 MiB and compare as 62.
    EXPECT_EQ(store->cache.byteBudget >> 20, c.budgetMiB) << c.pageSize << " " << c.requested;
  }
}

// Below an explicit larger size, the node cache holds as much as the file up to 48 MiB: a table a
// little larger than the old 16 MiB floor stays cached between scans.
TEST_F(Settings, CacheBudgetFloorFollowsTheFileSizeUpToABound) {
  struct Case {
    int64_t fileMiB;
    int requested;
    int64_t budgetMiB;
  };
  // -2000 asks for just under 2 MiB, so the file size decides: 1 MiB still gives the floor of 16,
  // 30 gives 30, and 200 stops at 48. Asking for 128 MiB outright passes that bound.
  const Case cases[] = {{1, -2000, 16}, {30, -2000, 30}, {30, 100, 30}, {200, -2000, 48}, {200, -131072, 128}};
  const int64_t fileEnd = store->chunkStore.fileEnd;
  store->pageSize = 4096;
  for (const Case& c : cases) {
    store->chunkStore.fileEnd = c.fileMiB << 20;
    EXPECT_EQ(prollyBtreeSetCacheSize(handle(), c.requested), SQLITE_OK);
    EXPECT_EQ(store->cache.byteBudget >> 20, c.budgetMiB) << c.fileMiB << " MiB file, " << c.requested;
  }
  store->chunkStore.fileEnd = fileEnd;
}

// The 0x08 bit alone turns full sync on. Sync is off only when the low bits equal 1 as a whole:
// 0x03 also has bit 0 set, yet it keeps syncing.
TEST_F(Settings, PagerFlagsSetFullFsyncAndSyncOff) {
  struct Case {
    unsigned flags;
    bool fullSync;
    bool syncOff;
  };
  const Case cases[] = {{0x01, false, true}, {0x02, false, false}, {0x03, false, false}, {0x0A, true, false},
                        {0x09, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(prollyBtreeSetPagerFlags(handle(), c.flags), 0);
    EXPECT_EQ(store->chunkStore.fullSync, c.fullSync) << c.flags;
    EXPECT_EQ(store->chunkStore.syncOff, c.syncOff) << c.flags;
  }
}

TEST_F(Settings, PageCountFollowsChunksAndNeverFallsBelowLargestRoot) {
  uint32_t empty = prollyBtreeLastPage(handle());
  insertRows(1, 1, 200);
  flushTable(1);
  uint32_t afterFlush = prollyBtreeLastPage(handle());
  EXPECT_GT(afterFlush, empty);
  // A largest root beyond the chunk-based count takes over, so the reported count covers every
  // root number handed out.
  bt->meta[prolly::kMetaLargestRoot] = afterFlush + 50;
  EXPECT_EQ(prollyBtreeLastPage(handle()), afterFlush + 50);
}

// An argument of 0 only asks for the limit. With a current count of 10, a request for 3 is raised
// to 10 and one for 500 is taken as it is.
TEST_F(Settings, MaxPageCountNeverGoesBelowTheCurrentCount) {
  bt->meta[prolly::kMetaLargestRoot] = 10;
  EXPECT_EQ(prollyBtreeMaxPageCount(handle(), 0), prolly::kNoMaxPageCount);
  EXPECT_EQ(prollyBtreeMaxPageCount(handle(), 3), 10u);
  EXPECT_EQ(prollyBtreeMaxPageCount(handle(), 500), 500u);
  // Set directly, past the setter's clamp, to show that a plain query also answers with no less
  // than the current count.
  bt->maxPageCount = 5;
  EXPECT_EQ(prollyBtreeMaxPageCount(handle(), 0), 10u);
}

TEST_F(Settings, ManyPendingInsertsHitTheMaximumBeforeTheyAreFlushed) {
  beginWrite(bt);
  Pgno table = 0;
  ASSERT_EQ(prollyBtreeCreateTable(handle(), &table, BTREE_INTKEY), SQLITE_OK);
  EXPECT_EQ(prollyBtreeCheckMaxPageCount(bt), SQLITE_OK);  // no limit by default
  uint32_t current = prollyBtreeLastPage(handle());
  // Four pages of headroom hold the 19 small rows pending next, but not the 1980 added after them.
  // Nothing is flushed in between, so the check has to reckon with pending edits.
  prollyBtreeMaxPageCount(handle(), current + 4);
  insertRows(table, 1, 20);
  EXPECT_EQ(prollyBtreeCheckMaxPageCount(bt), SQLITE_OK);
  insertRows(table, 20, 2000);
  EXPECT_EQ(prollyBtreeCheckMaxPageCount(bt), SQLITE_FULL);
}

TEST_F(Settings, AMaximumBelowTheCurrentCountIsFullAtOnce) {
  bt->maxPageCount = 20;
  EXPECT_EQ(prollyBtreeCheckMaxPageCount(bt), SQLITE_OK);
  bt->meta[prolly::kMetaLargestRoot] = 21;
  EXPECT_EQ(prollyBtreeCheckMaxPageCount(bt), SQLITE_FULL);
}

TEST_F(Settings, FixedAnswers) {
  EXPECT_EQ(prollyBtreeIncrVacuum(handle()), SQLITE_DONE);
  EXPECT_STREQ(prollyBtreeGetJournalname(handle()), "");
  EXPECT_STREQ(prollyBtreeGetFilename(handle()), store->chunkStore.path);
  EXPECT_EQ(prollyBtreeIsReadonly(handle()), 0);
  bt->session.readOnlyRevision = 1;
  EXPECT_EQ(prollyBtreeIsReadonly(handle()), 1);
  EXPECT_EQ(prollyBtreeIsReadOnlyRevision(handle()), 1);
  // Cleared before the store's flag is set, so that each of the two sources of read-only is seen
  // to work alone.
  bt->session.readOnlyRevision = 0;
  store->flags = prolly::kStoreReadOnly;
  EXPECT_EQ(prollyBtreeIsReadonly(handle()), 1);
  EXPECT_EQ(reinterpret_cast<void*>(prollyBtreePager(handle())), static_cast<void*>(store->pPager));
}

TEST_F(Settings, SchemaSlotAllocatesOnceAndFreesThroughItsCallback) {
  // Static because a lambda passed as a plain function pointer cannot capture, and reset below so
  // that a repeated run starts from zero.
  static int freed = 0;
  freed = 0;
  // A size of 0 only looks at the slot and allocates nothing, so the answer is still null.
  EXPECT_EQ(prollyBtreeSchema(handle(), 0, nullptr), nullptr);
  void* schema = prollyBtreeSchema(handle(), 64, [](void*) { freed++; });
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(schema)[63], 0);
  EXPECT_EQ(prollyBtreeSchema(handle(), 128, nullptr), schema);
  prollyBtreeClose(handle());
  // TearDown closes bt, so the handle closed here is replaced with a live one on a store of its
  // own.
  bt = newBtreeHandle(db, newMemoryStore());
  EXPECT_EQ(freed, 1);
}

}  // namespace
