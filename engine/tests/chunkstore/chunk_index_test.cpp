// The eager index: windowed search with its fallbacks, entry validation, the sorted index region of a
// compacted file, and merges of pending entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "chunkstore/chunk_index.h"
#include "chunkstore/chunk_staging.h"
#include "chunkstore/manifest.h"
#include "chunkstore/refs_blob.h"
#include "chunkstore/store_load.h"
#include "encoding/little_endian.h"
#include "store_fixture.h"

namespace {

using Entries = std::vector<ChunkIndexEntry>;

// n sorted entries whose hashes all start with firstByte (far from uniform) or are uniform (-1).
Entries sortedEntries(int32_t n, int firstByte = -1) {
  Entries entries(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ProllyHash h{};
    if (firstByte >= 0) {
      h.bytes[0] = static_cast<uint8_t>(firstByte);
      h.bytes[1] = static_cast<uint8_t>(i >> 16);
      h.bytes[2] = static_cast<uint8_t>(i >> 8);
      h.bytes[3] = static_cast<uint8_t>(i);
    } else {
      const uint32_t spread = static_cast<uint32_t>((static_cast<uint64_t>(i) << 32) / static_cast<uint64_t>(n));
      h.bytes[0] = static_cast<uint8_t>(spread >> 24);
      h.bytes[1] = static_cast<uint8_t>(spread >> 16);
      h.bytes[2] = static_cast<uint8_t>(spread >> 8);
      h.bytes[3] = static_cast<uint8_t>(spread);
    }
    entries[static_cast<size_t>(i)] = ChunkIndexEntry{h, 10, 200 + i};
  }
  return entries;
}

void expectAllFound(const Entries& entries) {
  const auto n = static_cast<int32_t>(entries.size());
  for (int32_t i = 0; i < n; i += 37) {
    ASSERT_EQ(csSearchIndex(entries.data(), n, &entries[static_cast<size_t>(i)].hash), i) << "entry " << i;
  }
  ASSERT_EQ(csSearchIndex(entries.data(), n, &entries.back().hash), n - 1);
  ProllyHash absent = entries[entries.size() / 2].hash;
  absent.bytes[19] = 0xEE;
  EXPECT_EQ(csSearchIndex(entries.data(), n, &absent), -1);
}

TEST(ChunkIndexSearch, FindsEveryEntryWithAndWithoutTheWindow) {
  for (int32_t n : {1, 2, 4095, 4096, 100000}) expectAllFound(sortedEntries(n));
  EXPECT_EQ(csSearchIndex(nullptr, 0, &sortedEntries(1)[0].hash), -1);
}

TEST(ChunkIndexSearch, SkewedHashesAreFoundThroughTheFallbacks) {
  expectAllFound(sortedEntries(5000, 0x00));  // beyond the window's end
  expectAllFound(sortedEntries(5000, 0xFF));  // before the window's start
  expectAllFound(sortedEntries(5000, 0x80));
}

TEST(ChunkIndexValidation, RefusesDisorderAndEntriesOutsideTheData) {
  const int64_t limit = 1000;
  Entries good = {{ProllyHash{{1}}, 10, 168}, {ProllyHash{{2}}, 10, 182}};
  EXPECT_EQ(csValidateIndexEntries(good.data(), 2, limit), SQLITE_OK);
  struct Case {
    const char* name;
    std::function<void(Entries&)> change;
  };
  const Case cases[] = {
      {"equal hashes", [](Entries& e) { e[1].hash = e[0].hash; }},
      {"descending hashes", [](Entries& e) { std::swap(e[0].hash, e[1].hash); }},
      {"offset 167", [](Entries& e) { e[0].offset = 167; }},
      {"ends one byte past the limit", [&](Entries& e) { e[1].offset = limit - 4 - 10 + 1; }},
      {"length with the top bit", [](Entries& e) { e[1].length = 0x80000000u; }},
      {"negative offset", [](Entries& e) { e[1].offset = -1; }},
  };
  for (const Case& c : cases) {
    Entries entries = good;
    c.change(entries);
    EXPECT_EQ(csValidateIndexEntries(entries.data(), 2, limit), SQLITE_CORRUPT) << c.name;
  }
  Entries atLimit = good;
  atLimit[1].offset = limit - 4 - 10;
  EXPECT_EQ(csValidateIndexEntries(atLimit.data(), 2, limit), SQLITE_OK);
}

// A compacted file: header, chunk data, sorted index, and an empty log.
class CompactedFile : public ::testing::Test {
 protected:
  void build(const std::function<void(std::vector<uint8_t>&, ChunkStore&)>& change = nullptr) {
    RefsState refs = makeRefs({{"main", hashOf("commit")}});
    uint8_t* blob;
    int32_t blobLength;
    ASSERT_EQ(csSerializeRefsBlob(&refs, &blob, &blobLength), SQLITE_OK);
    csFreeRefsState(&refs);
    chunks = {"alpha", "beta", std::string(reinterpret_cast<char*>(blob), static_cast<size_t>(blobLength))};
    sqlite3_free(blob);

    std::vector<uint8_t> file(kManifestSize, 0);
    Entries entries;
    for (const std::string& chunk : chunks) {
      entries.push_back(ChunkIndexEntry{hashOf(chunk), static_cast<uint32_t>(chunk.size()), static_cast<int64_t>(file.size())});
      uint8_t length[4];
      encodeFixed32(length, static_cast<uint32_t>(chunk.size()));
      file.insert(file.end(), length, length + 4);
      file.insert(file.end(), chunk.begin(), chunk.end());
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
    ChunkStore fields{};
    fields.indexOffset = static_cast<int64_t>(file.size());
    fields.indexSize = static_cast<int64_t>(entries.size()) * kIndexEntrySize;
    fields.indexedChunkCount = static_cast<uint32_t>(entries.size());
    fields.logStart = fields.indexOffset + fields.indexSize;
    fields.rootHash = hashOf(chunks.back());
    for (const ChunkIndexEntry& e : entries) {
      uint8_t encoded[kIndexEntrySize];
      encodeIndexEntry(e, encoded);
      file.insert(file.end(), encoded, encoded + kIndexEntrySize);
    }
    if (change) change(file, fields);
    csSerializeManifest(&fields, file.data());
    csManifestSeal(file.data(), 0);
    writeFile(dir.file("db"), file);
  }

  TempDir dir;
  std::vector<std::string> chunks;
};

TEST_F(CompactedFile, OpensFromTheSortedIndexRegion) {
  build();
  StoreOnFile store(dir.file("db"));
  ASSERT_EQ(csLoadStoreFile(store.get()), SQLITE_OK);
  EXPECT_EQ(store->index.count, 3);
  EXPECT_EQ(store->refs.branchCount, 1);
  EXPECT_STREQ(store->refs.defaultBranch, "main");
  EXPECT_EQ(store->committedRootHash, hashOf(chunks.back()));
  EXPECT_EQ(store->fileEnd, store->logStart);
  EXPECT_FALSE(store->logDamaged);
}

TEST_F(CompactedFile, RefusesABrokenIndexRegion) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, ChunkStore&)> change;
    int expected;
  };
  const Case cases[] = {
      {"index size 32 with no indexed chunks", [](auto&, ChunkStore& f) { f.indexedChunkCount = 0; }, SQLITE_CORRUPT},
      {"fewer indexed chunks than entries", [](auto&, ChunkStore& f) { f.indexedChunkCount = 2; }, SQLITE_CORRUPT},
      {"entry at offset 167",
       [](std::vector<uint8_t>& file, ChunkStore& f) { encodeFixed64(file.data() + f.indexOffset + 20, 167); },
       SQLITE_CORRUPT},
      {"last chunk ends a byte into the index",
       [](std::vector<uint8_t>& file, ChunkStore& f) {
         uint8_t* entry = file.data() + f.indexOffset + 20;
         encodeFixed64(entry, f.indexOffset - 4 - decodeFixed32(entry + 8) + 1);
       },
       SQLITE_CORRUPT},
      {"entries out of order",
       [](std::vector<uint8_t>& file, ChunkStore& f) {
         std::swap_ranges(file.begin() + f.indexOffset, file.begin() + f.indexOffset + 32,
                          file.begin() + f.indexOffset + 32);
       },
       SQLITE_CORRUPT},
      {"region beyond the file", [](std::vector<uint8_t>& file, ChunkStore&) { file.resize(file.size() - 1); },
       SQLITE_CORRUPT},
  };
  for (const Case& c : cases) {
    build(c.change);
    StoreOnFile store(dir.file("db"));
    EXPECT_EQ(csLoadStoreFile(store.get()), c.expected) << c.name;
    EXPECT_EQ(store->index.count, 0) << c.name;
  }
}

Entries pendingEntries(int n, int salt) {
  Entries entries;
  for (int i = 0; i < n; ++i) entries.push_back(ChunkIndexEntry{hashOf("p" + std::to_string(i * 7 + salt)), 1, 1000 + i});
  return entries;
}

Entries merged(const Entries& eager, const Entries& pending) {
  ChunkStore store{};
  store.index.entries = static_cast<ChunkIndexEntry*>(sqlite3_malloc64(sizeof(ChunkIndexEntry) * (eager.size() + 1)));
  std::copy(eager.begin(), eager.end(), store.index.entries);
  store.index.count = static_cast<int32_t>(eager.size());
  for (const ChunkIndexEntry& e : pending) {
    EXPECT_EQ(csGrowPending(&store), SQLITE_OK);
    store.pending.entries[store.pending.count] = e;
    store.pending.zeroTails[store.pending.count++] = 0;
  }
  ChunkIndexEntry* out;
  int32_t count;
  EXPECT_EQ(csMergeIndex(&store, &out, &count), SQLITE_OK);
  Entries result(out, out + count);
  csReleaseIndexBuf(out);
  releaseStore(&store);
  return result;
}

Entries sortedByHash(Entries e) {
  std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
  return e;
}

TEST(ChunkIndexMerge, PlacingAndLinearMergesAgree) {
  Entries eager = sortedByHash(pendingEntries(200, 3));
  for (int n : {1, 32, 33, 100}) {
    Entries pending = pendingEntries(n, 5);
    pending.push_back(eager[10]);  // already indexed: the pending entry wins
    pending.back().offset = 99999;
    const Entries result = merged(eager, pending);
    ASSERT_EQ(result.size(), eager.size() + static_cast<size_t>(n)) << n;
    for (size_t i = 1; i < result.size(); ++i) ASSERT_LT(prollyHashCompare(result[i - 1].hash, result[i].hash), 0);
    const auto it = std::find_if(result.begin(), result.end(), [&](const auto& e) { return e.hash == eager[10].hash; });
    EXPECT_EQ(it->offset, 99999) << n;
  }
  const Entries small = merged(eager, pendingEntries(32, 11));
  Entries thirtyThree = pendingEntries(32, 11);
  thirtyThree.push_back(thirtyThree[0]);  // the same 32 chunks, one twice: the linear merge
  EXPECT_EQ(merged(eager, thirtyThree).size(), small.size());
}

TEST(ChunkIndexMerge, NothingToMergeYieldsNoArray) {
  ChunkStore store{};
  ChunkIndexEntry* out = reinterpret_cast<ChunkIndexEntry*>(&store);
  int32_t count = 5;
  EXPECT_EQ(csMergeIndex(&store, &out, &count), SQLITE_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(ChunkIndexMerge, CheckpointInsertKeepsOrderAndSkipsPresentHashes) {
  Entries entries = sortedByHash(pendingEntries(5, 1));
  entries.resize(7);
  const ChunkIndexEntry extra{hashOf("extra"), 3, 555};
  int32_t count = csCheckpointIndexInsert(entries.data(), 5, extra);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(csCheckpointIndexInsert(entries.data(), count, extra), 6);
  for (int i = 1; i < count; ++i) EXPECT_LT(prollyHashCompare(entries[i - 1].hash, entries[i].hash), 0);
}

}  // namespace
