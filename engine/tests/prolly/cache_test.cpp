// The node cache: hits, eviction of the least recently used unreferenced entry, growth past the
// capacity while everything is pinned, damaged nodes, and transient entries.
#include "prolly/cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "node_bytes.h"
#include "sqlite3.h"

using namespace prolly;
using namespace prolly_test;

namespace {

uint8_t* ownedNode(int64_t key, int32_t* length, size_t valueLength = 5) {
  Bytes bytes = rawNode(0, kKeyKindInt, {intKeyBytes(key)}, {Bytes(valueLength, 'v')});
  auto* data = static_cast<uint8_t*>(sqlite3_malloc(int(bytes.size())));
  std::memcpy(data, bytes.data(), bytes.size());
  *length = int32_t(bytes.size());
  return data;
}

ProllyHash hashOf(uint8_t n) {
  ProllyHash h{};
  h.bytes[0] = n;
  h.bytes[19] = 0xEE;
  return h;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prollyCacheInit(&cache, 3, 4), SQLITE_OK); }
  void TearDown() override { prollyCacheFree(&cache); }
  ProllyCacheEntry* put(uint8_t n, size_t valueLength = 5) {
    int32_t length = 0;
    uint8_t* data = ownedNode(n, &length, valueLength);
    ProllyHash h = hashOf(n);
    int rc = -1;
    ProllyCacheEntry* e = prollyCachePutOwned(&cache, &h, data, length, &rc);
    EXPECT_EQ(rc, SQLITE_OK);
    return e;
  }
  ProllyCacheEntry* lookup(uint8_t n) {
    ProllyHash h = hashOf(n);
    return prollyCacheLookup(&cache, &h);
  }
  ProllyCache cache;
};

TEST_F(CacheTest, PuttingACachedHashReturnsTheEntryMostRecent) {
  ProllyCacheEntry* a = put(1);
  put(2);
  ProllyCacheEntry* again = put(1);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->refCount, 2u);
  EXPECT_EQ(cache.head.next, a);
  EXPECT_EQ(cache.count, 2);
  EXPECT_EQ(a->data[a->storedLength], 0) << "8 zero bytes follow every node";
  prollyCacheRelease(a);
  prollyCacheRelease(a);
  EXPECT_EQ(lookup(1), a) << "an unreferenced entry stays findable";
  prollyCacheRelease(a);
}

TEST_F(CacheTest, EvictsTheLeastRecentlyUsedUnreferencedEntry) {
  ProllyCacheEntry* pinned = put(1);  // least recently used, but referenced
  prollyCacheRelease(put(2));
  prollyCacheRelease(put(3));
  prollyCacheRelease(put(4));
  EXPECT_EQ(cache.count, 3);
  EXPECT_EQ(lookup(2), nullptr);
  EXPECT_EQ(lookup(1), pinned);
  prollyCacheRelease(pinned);
  prollyCacheRelease(pinned);
}

TEST_F(CacheTest, GrowsPastCapacityWhenEverythingIsReferenced) {
  ProllyCacheEntry* held[4];
  for (uint8_t i = 0; i < 4; ++i) held[i] = put(uint8_t(i + 10));
  EXPECT_EQ(cache.count, 4);
  for (ProllyCacheEntry* e : held) prollyCacheRelease(e);
  prollyCacheRelease(put(20));
  EXPECT_EQ(cache.count, 4) << "later puts reuse entries instead of shrinking";
}

TEST_F(CacheTest, ByteBudgetEvictsLeastRecentlyUsedUnreferencedEntriesUntilTheNodeFits) {
  cache.capacity = 100;
  ProllyCacheEntry* pinned = put(1);
  const int64_t one = cache.bytes;
  for (uint8_t n = 2; n <= 4; ++n) prollyCacheRelease(put(n));
  ASSERT_EQ(cache.bytes, 4 * one);
  cache.byteBudget = 4 * one;
  // Half an entry's bytes more than a small entry: two must go, the pinned one is skipped.
  ProllyCacheEntry* large = put(5, 5 + size_t(one / 2));
  EXPECT_EQ(lookup(2), nullptr);
  EXPECT_EQ(lookup(3), nullptr);
  ProllyCacheEntry* kept = lookup(4);
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(lookup(1), pinned);
  EXPECT_EQ(cache.count, 3);
  EXPECT_LE(cache.bytes, cache.byteBudget);

  cache.byteBudget = cache.bytes;  // everything cached is referenced now
  ProllyCacheEntry* extra = put(6);
  EXPECT_EQ(cache.count, 4);
  EXPECT_EQ(cache.bytes, cache.byteBudget + one) << "the cache grows past its budget rather than fail";
  for (ProllyCacheEntry* e : {pinned, pinned, large, kept, extra}) prollyCacheRelease(e);
}

TEST_F(CacheTest, DamagedNodesLeaveNoEntry) {
  auto* data = static_cast<uint8_t*>(sqlite3_malloc(8));
  std::memcpy(data, "VKNP\x01\x00\x00\x01", 8);
  ProllyHash h = hashOf(9);
  int rc = 0;
  EXPECT_EQ(prollyCachePutOwned(&cache, &h, data, 8, &rc), nullptr);
  EXPECT_EQ(rc, SQLITE_CORRUPT);
  EXPECT_EQ(lookup(9), nullptr);
  EXPECT_EQ(cache.count, 0);
}

TEST_F(CacheTest, TransientEntriesDieWithTheirLastReference) {
  Bytes bytes = rawNode(0, kKeyKindInt, {intKeyBytes(1)}, {Bytes(40, 0)});
  int32_t stored = int32_t(bytes.size()) - 40;
  auto* data = static_cast<uint8_t*>(sqlite3_malloc(stored));
  std::memcpy(data, bytes.data(), size_t(stored));
  ProllyHash h = hashOf(5);
  int rc = -1;
  ProllyCacheEntry* e = prollyCachePutTransientOwned(&h, data, int32_t(bytes.size()), stored, &rc);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->transient, 1);
  EXPECT_EQ(lookup(5), nullptr);
  prollyCacheRelease(e);  // freed here; the sanitizers see a leak or a double free
}

}  // namespace

namespace {

// A passing entry leaves the cache when the scan that read it lets go of its last reference, and
// never while someone else still holds it; an ordinary entry stays whoever releases it.
TEST_F(CacheTest, PassingEntriesLeaveWithTheLastReferenceOfTheirScan) {
  struct Case {
    const char* label;
    bool passing;
    int otherHolders;  // references taken by others before the scan lets go
    bool leaves;
  };
  const Case cases[] = {
      {"passing, held by the scan alone", true, 0, true},
      {"passing, held by another cursor too", true, 1, false},
      {"ordinary entry", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProllyCacheEntry* e = put(7);
    e->passing = c.passing;
    for (int i = 0; i < c.otherHolders; ++i) ASSERT_EQ(lookup(7), e);
    const int64_t bytesHeld = cache.bytes;
    prollyCacheReleasePassing(&cache, e);
    ProllyCacheEntry* found = lookup(7);
    EXPECT_EQ(found != nullptr, !c.leaves);
    EXPECT_EQ(cache.count, c.leaves ? 0 : 1);
    EXPECT_EQ(cache.bytes < bytesHeld, c.leaves);
    if (found != nullptr) {
      prollyCacheRelease(found);
      for (int i = 0; i < c.otherHolders; ++i) prollyCacheRelease(found);
      EXPECT_EQ(found->refCount, 0u);
      // Whoever lets go last, an entry no one holds stays until it is evicted.
      prollyCacheRelease(put(8));
      EXPECT_EQ(lookup(7), found);
      prollyCacheRelease(found);
      prollyCacheFree(&cache);
      ASSERT_EQ(prollyCacheInit(&cache, 3, 4), SQLITE_OK);
    }
  }
}

}  // namespace
