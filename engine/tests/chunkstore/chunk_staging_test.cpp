// The staging tables: growth limits, lookups through the chained tables against linear scans, and
// the reset that keeps small bucket arrays.
#include <gtest/gtest.h>

#include "chunkstore/index/chunk_staging.h"
#include "encoding/little_endian.h"
#include "store_fixture.h"

namespace {

// Multiplying by an odd number modulo 2^32 gives different i different leading four bytes, spread
// over the whole range instead of in sequence. The plain i sits at byte 16, and the bytes between
// stay zero.
ProllyHash stagingHash(uint32_t i) {
  ProllyHash hash{};
  encodeFixed32(hash.bytes, i * 2654435761u);
  encodeFixed32(hash.bytes + 16, i);
  return hash;
}

class Staging : public ::testing::Test {
 protected:
  ~Staging() override { releaseStore(&store); }

  // Entry k gets the hash of k, with k running on from the present count, so a search for
  // stagingHash(k) must answer k. After addPending(15) and addPending(20000) the entries are 0 to
  // 20014.
  void addPending(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(chunkStoreGrowPending(&store), SQLITE_OK);
      const int32_t k = store.pending.count++;
      store.pending.entries[k] = ChunkIndexEntry{stagingHash(static_cast<uint32_t>(k)), 1, k};
      store.pending.zeroTails[k] = 0;
    }
  }

  void addRecent(uint32_t n) {
    // Reserves room for all n at once, where addPending asks before each entry. Numbering follows
    // the recent table's own count, so both tables can hold the same hashes.
    ASSERT_EQ(chunkStoreGrowRecent(&store, static_cast<int32_t>(n)), SQLITE_OK);
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t k = store.recent.count++;
      store.recent.entries[k] = ChunkIndexEntry{stagingHash(static_cast<uint32_t>(k)), 1, k};
      store.recent.zeroTails[k] = 0;
    }
  }

  ChunkStore store{};
};

TEST_F(Staging, PendingGrowsFromSixteenByDoubling) {
  addPending(16);
  EXPECT_EQ(store.pending.capacity, 16);
  addPending(1);
  EXPECT_EQ(store.pending.capacity, 32);
}

TEST_F(Staging, GrowthBeyondTheLimitIsRefusedAndChangesNothing) {
  addPending(1);
  // A shallow copy: it keeps the real entries pointer, count and capacity, which are put back
  // below before the fixture releases the store.
  ChunkStagingTable saved = store.pending;
  store.pending.capacity = store.pending.count = kMaxStagingEntries;  // pretend it is full
  EXPECT_EQ(chunkStoreGrowPending(&store), SQLITE_NOMEM);
  EXPECT_EQ(store.pending.entries, saved.entries);
  EXPECT_EQ(store.pending.capacity, kMaxStagingEntries);
  store.pending = saved;

  EXPECT_EQ(chunkStoreGrowRecent(&store, kMaxStagingEntries + 1), SQLITE_NOMEM);
  EXPECT_EQ(store.recent.capacity, 0);
  // Forty entries do not fit in 32, so the capacity lands on 64.
  EXPECT_EQ(chunkStoreGrowRecent(&store, 40), SQLITE_OK);
  EXPECT_EQ(store.recent.capacity, 64);
}

TEST_F(Staging, WriteBufferStartsAt4096AndDoubles) {
  ASSERT_EQ(chunkStoreGrowWriteBuf(&store, 10), SQLITE_OK);
  EXPECT_EQ(store.writeBuffer.capacity, 4096);
  store.writeBuffer.used = 4000;
  // The 4000 bytes in use count too: 4000 + 5000 = 9000 is more than 8192, so the capacity doubles
  // on to 16384.
  ASSERT_EQ(chunkStoreGrowWriteBuf(&store, 5000), SQLITE_OK);
  EXPECT_EQ(store.writeBuffer.capacity, 16384);
}

TEST_F(Staging, LookupTablesAnswerLikeTheLinearScans) {
  addPending(15);
  EXPECT_EQ(store.pending.lookup.buckets, nullptr);
  const ProllyHash seventh = stagingHash(7);
  EXPECT_EQ(chunkStoreSearchPending(&store, &seventh), 7);
  EXPECT_EQ(store.pending.lookup.buckets, nullptr) << "below 16 entries the table is scanned";
  addPending(20000);  // passes 4 x 4096: the bucket array grows
  for (uint32_t i : {0u, 7u, 15u, 9999u, 20014u}) {
    const ProllyHash h = stagingHash(i);
    EXPECT_EQ(chunkStoreSearchPending(&store, &h), static_cast<int32_t>(i));
  }
  EXPECT_EQ(store.pending.lookup.bucketCount, 16384);
  const ProllyHash absent = stagingHash(50000);
  EXPECT_EQ(chunkStoreSearchPending(&store, &absent), -1);

  // The recent table changes over later than the pending one: 63 entries are still scanned, while
  // the 163 below have buckets.
  addRecent(63);
  const ProllyHash recent = stagingHash(62);
  EXPECT_EQ(chunkStoreSearchRecent(&store, &recent), 62);
  EXPECT_EQ(store.recent.lookup.buckets, nullptr);
  addRecent(100);
  const ProllyHash later = stagingHash(150);
  EXPECT_EQ(chunkStoreSearchRecent(&store, &later), 150);
  EXPECT_NE(store.recent.lookup.buckets, nullptr);
  // Entries dropped from the end (a rollback) are not found through stale links.
  store.recent.count = 100;
  EXPECT_EQ(chunkStoreSearchRecent(&store, &later), -1);
}

TEST_F(Staging, ResetKeepsSmallBucketArraysOnly) {
  addPending(16);
  const ProllyHash h = stagingHash(3);
  ASSERT_EQ(chunkStoreSearchPending(&store, &h), 3);
  int32_t* buckets = store.pending.lookup.buckets;
  chunkStorePendHTReset(&store);
  // The array is kept, but with each head at -1 no old chain can be followed.
  EXPECT_EQ(store.pending.lookup.buckets, buckets);
  EXPECT_EQ(store.pending.lookup.linked, 0);
  for (int32_t i = 0; i < store.pending.lookup.bucketCount; ++i) ASSERT_EQ(buckets[i], -1);

  // These 16984 entries alone exceed 16384 (4 x 4096), so the next search needs the larger array.
  // It must also find entry 3, whose old link the reset dropped.
  addPending(17000 - 16);
  ASSERT_EQ(chunkStoreSearchPending(&store, &h), 3);
  ASSERT_EQ(store.pending.lookup.bucketCount, 16384);
  chunkStorePendHTReset(&store);
  EXPECT_EQ(store.pending.lookup.buckets, nullptr);
}

}  // namespace
