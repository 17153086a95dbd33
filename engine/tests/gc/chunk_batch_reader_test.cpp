// Batched chunk reads: every slot gives exactly what chunkStoreGet gives for its hash, wherever the
// chunk lives and however its record is damaged, and the mark's first failure follows queue order,
// not file order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/refs/refs_operations.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "gc/chunk_batch_reader.h"
#include "gc/gc_mark.h"
#include "gc_fixture.h"

namespace {

struct Result {
  int rc;
  std::string bytes;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& result, std::ostream* out) {
  *out << "rc=" << result.rc << " bytes=" << result.bytes.size();
}

Result viaGet(ChunkStore* store, const ProllyHash& hash) {
  uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = chunkStoreGet(store, &hash, &data, &length);
  Result result{rc, rc == SQLITE_OK ? std::string(reinterpret_cast<const char*>(data), length) : ""};
  sqlite3_free(data);
  return result;
}

// Reads the hashes through the reader, a batch at a time, and compares every slot with chunkStoreGet.
void expectSameAsGet(ChunkStore* store, const std::vector<ProllyHash>& hashes) {
  ChunkBatchReader reader(store, kWalkBatch);
  ASSERT_EQ(reader.init(), SQLITE_OK);
  size_t next = 0;
  while (next < hashes.size()) {
    const size_t first = next;
    while (next < hashes.size() && !reader.full()) reader.add(hashes[next++]);
    reader.read();
    for (size_t i = first; i < next; ++i) {
      SCOPED_TRACE("chunk " + std::to_string(i));
      const uint8_t* data = nullptr;
      int32_t length = 0;
      const int rc = reader.get(static_cast<int32_t>(i - first), &data, &length);
      const Result batched{rc, rc == SQLITE_OK ? std::string(reinterpret_cast<const char*>(data), length) : ""};
      EXPECT_EQ(batched, viaGet(store, hashes[i]));
      EXPECT_EQ(reader.hash(static_cast<int32_t>(i - first)), hashes[i]);
    }
    reader.clear();
  }
}

class ChunkBatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store.open(path), SQLITE_OK); }

  ProllyHash put(const std::string& bytes) {
    ProllyHash hash{};
    EXPECT_EQ(putText(store.get(), bytes, &hash), SQLITE_OK);
    return hash;
  }

  // Chunks of sizes around the window's limits, committed and found again after a reopen.
  std::vector<ProllyHash> putCommitted(int count, int seed) {
    std::vector<ProllyHash> hashes;
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      const size_t size = i % 97 == 0 ? 65520 + random() % 16 : 1 + random() % 3000;
      hashes.push_back(put(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(seed * 100000 + i)));
    }
    EXPECT_EQ(setBranches(store.get(), {{"main", hashes.front()}}), SQLITE_OK);
    EXPECT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
    EXPECT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    return hashes;
  }

  int64_t offsetOf(const ProllyHash& hash) {
    ChunkLocation at;
    EXPECT_EQ(chunkStoreLocateChunk(store.get(), &hash, &at), SQLITE_OK);
    return at.entry.offset;
  }

  void patchFile(int64_t offset, uint8_t byte) {
    std::vector<uint8_t> bytes = readFile(path);
    bytes.at(static_cast<size_t>(offset)) ^= byte;
    writeFile(path, bytes);
  }

  TempDir dir;
  std::string path = dir.file("batch.db");
  OpenStore store;
};

TEST_F(ChunkBatch, EveryHomeGivesWhatGetGives) {
  std::vector<ProllyHash> hashes = putCommitted(5000, 1);  // one large commit: the index
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  const std::vector<ProllyHash> recent = putCommitted(3, 2);  // a small commit: the recent table
  hashes.insert(hashes.end(), recent.begin(), recent.end());
  const std::string sparse = "VKC\x01 sparse";
  ProllyHash sparseHash{};
  ASSERT_EQ(chunkStorePutSparse(store.get(), reinterpret_cast<const uint8_t*>(sparse.data()),
                                static_cast<int32_t>(sparse.size()), 5000, &sparseHash),
            SQLITE_OK);
  hashes.push_back(sparseHash);
  hashes.push_back(put("pending"));
  hashes.push_back(hashFromByte(0x5A));  // held nowhere
  hashes.push_back(hashes[17]);          // twice in one batch
  std::shuffle(hashes.begin(), hashes.end(), std::mt19937(7));
  expectSameAsGet(store.get(), hashes);
}

TEST_F(ChunkBatch, DamagedRecordsFailAsGetFails) {
  const std::vector<ProllyHash> hashes = putCommitted(300, 3);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  // A flipped byte inside a chunk, a wrong length prefix, and neighbours sharing their windows.
  const int64_t body = offsetOf(hashes[10]) + 4;
  const int64_t prefix = offsetOf(hashes[20]);
  store.close();
  patchFile(body, 0x01);
  patchFile(prefix, 0x02);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  ASSERT_EQ(viaGet(store.get(), hashes[10]).rc, SQLITE_CORRUPT);
  ASSERT_EQ(viaGet(store.get(), hashes[20]).rc, SQLITE_CORRUPT);
  expectSameAsGet(store.get(), hashes);
}

TEST_F(ChunkBatch, RecordPastTheFileEndFailsAloneNotItsWindow) {
  const std::vector<ProllyHash> hashes = putCommitted(200, 4);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  // An index entry whose record runs past the end of the file, beside entries that are whole.
  ChunkLocation last;
  ASSERT_EQ(chunkStoreLocateChunk(store.get(), &hashes.back(), &last), SQLITE_OK);
  ASSERT_EQ(last.home, ChunkHome::kIndex);
  for (int32_t i = 0; i < store->index.count; ++i) {
    if (store->index.entries[i].hash == hashes.back()) store->index.entries[i].offset = fileSize(path) - 8;
  }
  ASSERT_NE(viaGet(store.get(), hashes.back()).rc, SQLITE_OK);
  expectSameAsGet(store.get(), hashes);
}

TEST_F(ChunkBatch, MarkReportsTheFirstDamagedChunkInQueueOrder) {
  const ProllyHash a = put(commitChunk({}, ProllyHash{}, "first in the queue"));
  const ProllyHash b = put(commitChunk({}, ProllyHash{}, "second in the queue"));
  std::vector<ProllyHash> fillers;
  for (int i = 0; i < 300; ++i) fillers.push_back(put("filler " + std::to_string(i)));
  ASSERT_EQ(setBranches(store.get(), {{"a", a}, {"b", b}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreSerializeRefs(store.get()), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  ASSERT_EQ(store.open(path, kOpenReadWrite), SQLITE_OK);
  // Both heads' index entries point at other records, "b"'s before "a"'s in the file.
  const int64_t early = offsetOf(fillers[10]);
  const int64_t late = offsetOf(fillers[200]);
  ASSERT_LT(early, late);
  for (int32_t i = 0; i < store->index.count; ++i) {
    ChunkIndexEntry& entry = store->index.entries[i];
    if (entry.hash == a) entry.offset = late;
    if (entry.hash == b) entry.offset = early;
  }
  ASSERT_EQ(viaGet(store.get(), a).rc, SQLITE_CORRUPT);
  ASSERT_EQ(viaGet(store.get(), b).rc, SQLITE_CORRUPT);
  ProllyHashSet set{};
  ASSERT_EQ(gcMarkSetInit(store.get(), &set), SQLITE_OK);
  GcMarkFailure failure{};
  EXPECT_EQ(gcMarkReachable(nullptr, store.get(), nullptr, &set, &failure), SQLITE_CORRUPT);
  prollyHashSetFree(&set);
  ASSERT_TRUE(failure.filled);
  EXPECT_EQ(failure.hash, a);
  EXPECT_STREQ(failure.source, "branch-commit");
}

}  // namespace
