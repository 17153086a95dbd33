// The eager index: windowed search with its fallbacks, entry validation, the sorted index region of a
// compacted file, and merges of pending entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/store/internal/store_load.h"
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
      // The position goes into bytes 1 to 3, high byte first, so comparing bytes gives the order
      // of i and the entries come out sorted without a sort.
      h.bytes[0] = static_cast<uint8_t>(firstByte);
      h.bytes[1] = static_cast<uint8_t>(i >> 16);
      h.bytes[2] = static_cast<uint8_t>(i >> 8);
      h.bytes[3] = static_cast<uint8_t>(i);
    } else {
      // Spreads the leading 32 bits evenly over their range: for n = 4 the values are 0,
      // 0x40000000, 0x80000000 and 0xC0000000. The shift needs 64 bits, as i << 32 does not fit in
      // 32.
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

// Expects entries in ascending order without repeated hashes, and at least one of them, since it
// uses the last and the middle entry. The position found must be the exact index, not merely some
// hit.
void expectAllFound(const Entries& entries) {
  const auto n = static_cast<int32_t>(entries.size());
  // Testing one entry in 37 keeps the large sizes quick. The stride can miss the end, for 4096
  // entries the last one tested is 4070, so the final entry is checked separately.
  for (int32_t i = 0; i < n; i += 37) {
    ASSERT_EQ(chunkStoreSearchIndex(entries.data(), n, &entries[static_cast<size_t>(i)].hash), i) << "entry " << i;
  }
  ASSERT_EQ(chunkStoreSearchIndex(entries.data(), n, &entries.back().hash), n - 1);
  // Differs from the middle entry in the last byte alone, where none of the callers' entries has
  // 0xEE. The search therefore ends right beside a near match and must still compare the whole
  // hash.
  ProllyHash absent = entries[entries.size() / 2].hash;
  absent.bytes[19] = 0xEE;
  EXPECT_EQ(chunkStoreSearchIndex(entries.data(), n, &absent), -1);
}

TEST(ChunkIndexSearch, FindsEveryEntryWithAndWithoutTheWindow) {
  for (int32_t n : {1, 2, 4095, 4096, 100000}) expectAllFound(sortedEntries(n));
  // An empty index may come with a null array: the search has to answer -1 without reading from
  // it.
  EXPECT_EQ(chunkStoreSearchIndex(nullptr, 0, &sortedEntries(1)[0].hash), -1);
}

TEST(ChunkIndexSearch, HashesAlikeInTheirLeadingBytesAreToldApartByTheRest) {
  // Sorted entries that share bytes 0 to 7 and differ in byte 8, byte 19 or both.
  Entries entries;
  // The outer loop sets the more significant byte, so the 40 * 200 = 8000 entries are generated in
  // ascending order.
  for (int high = 0; high < 40; ++high) {
    for (int low = 0; low < 200; ++low) {
      ProllyHash h{};
      std::memset(h.bytes, 0x5C, 8);
      h.bytes[8] = static_cast<uint8_t>(high);
      h.bytes[19] = static_cast<uint8_t>(low);
      entries.push_back(ChunkIndexEntry{h, 10, 200 + static_cast<int64_t>(entries.size())});
    }
  }
  expectAllFound(entries);
  // Entry 201 has 1 in byte 8 and 1 in byte 19, since each value of byte 8 covers 200 entries.
  ProllyHash between = entries[201].hash;
  between.bytes[12] = 1;  // after every entry with byte 8 at 1, before those with 2: absent
  EXPECT_EQ(chunkStoreSearchIndex(entries.data(), static_cast<int32_t>(entries.size()), &between), -1);
}

TEST(ChunkIndexSearch, SkewedHashesAreFoundThroughTheFallbacks) {
  expectAllFound(sortedEntries(5000, 0x00));  // beyond the window's end
  expectAllFound(sortedEntries(5000, 0xFF));  // before the window's start
  // Hashes starting with 0x80 belong in the middle of a uniform index, near 2500 of 5000, while
  // these fill every position from 0 to 4999. Entries are therefore missed on both sides of the
  // window.
  expectAllFound(sortedEntries(5000, 0x80));
}

TEST(ChunkIndexValidation, RefusesDisorderAndEntriesOutsideTheData) {
  const int64_t limit = 1000;
  // A chunk takes a 4-byte length and its data. The first covers 168 to 181 and the second 182 to
  // 195, so they touch without overlapping, well below the limit.
  Entries good = {{ProllyHash{{1}}, 10, 168}, {ProllyHash{{2}}, 10, 182}};
  EXPECT_EQ(chunkStoreValidateIndexEntries(good.data(), 2, limit), SQLITE_OK);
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
    // Every case changes a fresh copy, so each refusal is due to that one change.
    Entries entries = good;
    c.change(entries);
    EXPECT_EQ(chunkStoreValidateIndexEntries(entries.data(), 2, limit), SQLITE_CORRUPT) << c.name;
  }
  Entries atLimit = good;
  // 986 + 4 + 10 = 1000 ends exactly at the limit and is accepted, while the case above with
  // offset 987 ends at 1001 and is refused.
  atLimit[1].offset = limit - 4 - 10;
  EXPECT_EQ(chunkStoreValidateIndexEntries(atLimit.data(), 2, limit), SQLITE_OK);
}

// A compacted file: header, chunk data, sorted index, and an empty log.
class CompactedFile : public ::testing::Test {
 protected:
  // Lays the file out from front to back and fills in the manifest last. The change callback can
  // alter both the bytes and the manifest fields, and can be left out for an intact file.
  void build(const std::function<void(std::vector<uint8_t>&, ChunkStore&)>& change = nullptr) {
    RefsState refs = makeRefs({{"main", hashOf("commit")}});
    uint8_t* blob;
    int32_t blobLength;
    ASSERT_EQ(chunkStoreSerializeRefsBlob(&refs, &blob, &blobLength), SQLITE_OK);
    chunkStoreFreeRefsState(&refs);
    // The refs blob goes last, because chunks.back() supplies the root hash below. The string
    // copies the bytes, so the blob can be freed straight after.
    chunks = {"alpha", "beta", std::string(reinterpret_cast<char*>(blob), static_cast<size_t>(blobLength))};
    sqlite3_free(blob);

    // Reserves the manifest's place with zeros, so file.size() is the true file offset of whatever
    // is appended next.
    std::vector<uint8_t> file(kManifestSize, 0);
    Entries entries;
    for (const std::string& chunk : chunks) {
      // The offset is taken before the length is appended, so an entry points at the 4-byte length
      // and not at the first data byte.
      entries.push_back(ChunkIndexEntry{hashOf(chunk), static_cast<uint32_t>(chunk.size()), static_cast<int64_t>(file.size())});
      uint8_t length[4];
      encodeFixed32(length, static_cast<uint32_t>(chunk.size()));
      file.insert(file.end(), length, length + 4);
      file.insert(file.end(), chunk.begin(), chunk.end());
    }
    // The data stays in the order written while the index is ordered by hash, so the offsets in
    // the index need not ascend.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
    ChunkStore fields{};
    fields.indexOffset = static_cast<int64_t>(file.size());
    fields.indexSize = static_cast<int64_t>(entries.size()) * kIndexEntrySize;
    fields.indexedChunkCount = static_cast<uint32_t>(entries.size());
    // The log starts where the index ends, which is also the end of the file: the log is empty.
    fields.logStart = fields.indexOffset + fields.indexSize;
    fields.rootHash = hashOf(chunks.back());
    for (const ChunkIndexEntry& e : entries) {
      uint8_t encoded[kIndexEntrySize];
      encodeIndexEntry(e, encoded);
      file.insert(file.end(), encoded, encoded + kIndexEntrySize);
    }
    // Runs before the manifest is serialised and sealed. An altered field is thus sealed like a
    // correct one, and loading has to notice the broken index itself and not a bad seal.
    if (change) change(file, fields);
    chunkStoreSerializeManifest(&fields, file.data());
    chunkStoreManifestSeal(file.data(), 0);
    writeFile(dir.file("db"), file);
  }

  TempDir dir;
  std::vector<std::string> chunks;
};

TEST_F(CompactedFile, OpensFromTheSortedIndexRegion) {
  build();
  StoreOnFile store(dir.file("db"));
  ASSERT_EQ(chunkStoreLoadStoreFile(store.get()), SQLITE_OK);
  EXPECT_EQ(store->index.count, 3);
  // The refs are reached through the index: the root hash names the blob, and its entry says where
  // the blob lies.
  EXPECT_EQ(store->refs.branchCount, 1);
  EXPECT_STREQ(store->refs.defaultBranch, "main");
  EXPECT_EQ(store->committedRootHash, hashOf(chunks.back()));
  // With an empty log there is nothing to replay, so the end of the store is the start of the log.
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
         // An encoded entry holds the hash in bytes 0 to 19, the offset in 20 to 27 and the length
         // in 28 to 31. This pointer is at the offset, so entry + 8 is the length. The new offset
         // makes the chunk end at indexOffset + 1.
         uint8_t* entry = file.data() + f.indexOffset + 20;
         encodeFixed64(entry, f.indexOffset - 4 - decodeFixed32(entry + 8) + 1);
       },
       SQLITE_CORRUPT},
      {"entries out of order",
       [](std::vector<uint8_t>& file, ChunkStore& f) {
         // Exchanges the first two 32-byte entries whole. Each stays valid by itself and the order
         // alone is wrong.
         std::swap_ranges(file.begin() + f.indexOffset, file.begin() + f.indexOffset + 32,
                          file.begin() + f.indexOffset + 32);
       },
       SQLITE_CORRUPT},
      {"region beyond the file", [](std::vector<uint8_t>& file, ChunkStore&) { file.resize(file.size() - 1); },
       SQLITE_CORRUPT},
  };
  for (const Case& c : cases) {
    // Writes the file anew for every case, so no damage carries over from the one before.
    build(c.change);
    StoreOnFile store(dir.file("db"));
    EXPECT_EQ(chunkStoreLoadStoreFile(store.get()), c.expected) << c.name;
    // A refused load must not leave some of the entries behind in the index.
    EXPECT_EQ(store->index.count, 0) << c.name;
  }
}

Entries pendingEntries(int n, int salt) {
  Entries entries;
  // The hashes come out in no particular order, while the offsets 1000 + i record the order of
  // creation.
  for (int i = 0; i < n; ++i) entries.push_back(ChunkIndexEntry{hashOf("p" + std::to_string(i * 7 + salt)), 1, 1000 + i});
  return entries;
}

Entries sortedByHash(Entries e) {
  std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
  return e;
}

// Keys stand for hashes (in key order); index entries carry offset 1000 + key, added ones 2000 + their
// position, so the result shows which entry of a hash was kept.
ProllyHash keyHash(int key) {
  // Key 258 becomes the bytes 0, 0, 1, 2. The little-endian form 2, 1, 0, 0 would sort it behind
  // key 1, which is 1, 0, 0, 0.
  ProllyHash h{};
  encodeFixed32(h.bytes, static_cast<uint32_t>(key));
  std::reverse(h.bytes, h.bytes + 4);  // big-endian: byte order is key order
  return h;
}

struct IndexMergeCase {
  const char* name;
  std::vector<int> indexed;  // ascending
  std::vector<int> added;    // any order, repeats allowed
};

// What a merge must give: every hash once, ascending; an added entry replaces an indexed one, and of
// repeated added hashes the first counts.
std::vector<std::pair<int, int64_t>> expectedMerge(const IndexMergeCase& c) {
  std::map<int, int64_t> byKey;
  for (int key : c.indexed) byKey[key] = 1000 + key;
  std::set<int> seen;
  for (size_t i = 0; i < c.added.size(); ++i) {
    // The insert into seen succeeds for the first occurrence of a key and fails for repeats, so a
    // later repeat cannot replace the first. The assignment overwrites the value an indexed key
    // had.
    if (seen.insert(c.added[i]).second) byKey[c.added[i]] = 2000 + static_cast<int64_t>(i);
  }
  return {byKey.begin(), byKey.end()};
}

std::vector<std::pair<int, int64_t>> keysOf(const ChunkIndexEntry* entries, int32_t count) {
  std::vector<std::pair<int, int64_t>> result;
  for (int32_t i = 0; i < count; ++i) {
    ProllyHash h = entries[i].hash;
    // Undoes the reversal in keyHash on a copy, so the entries being inspected are not changed.
    std::reverse(h.bytes, h.bytes + 4);
    result.emplace_back(static_cast<int>(decodeFixed32(h.bytes)), entries[i].offset);
  }
  return result;
}

// Take "replacing while inserting": the result is 5 at 2004, 10 at 2003, 15 at 2000, 20 at 2001,
// 30 at 1030 and 31 at 2002. Three keys are new, two replace their indexed entry and 30 keeps its
// own.
const IndexMergeCase kMergeCases[] = {
    {"into an empty index", {}, {7, 3, 5}},
    {"nothing added", {1, 2, 3}, {}},
    {"all below", {10, 11, 12}, {2, 1}},
    {"all above", {10, 11, 12}, {20, 30}},
    {"interleaved", {10, 20, 30, 40}, {35, 5, 25, 15, 45}},
    {"replacing the first, a middle and the last entry", {10, 20, 30, 40}, {40, 10, 20}},
    {"replacing while inserting", {10, 20, 30}, {15, 20, 31, 10, 5}},
    {"an added hash twice", {10, 20}, {15, 15, 20, 20}},
    {"every entry replaced", {1, 2, 3, 4}, {4, 3, 2, 1}},
};

TEST(ChunkIndexMerge, InPlaceAndCopyingMergesKeepOrderAndReplaceIndexedEntries) {
  for (const IndexMergeCase& c : kMergeCases) {
    ChunkIndex index{};
    // Also covers a reservation of zero entries, for the case that starts from an empty index.
    ASSERT_EQ(chunkStoreReserveIndex(&index, static_cast<int64_t>(c.indexed.size())), SQLITE_OK) << c.name;
    for (int key : c.indexed) index.entries[index.count++] = ChunkIndexEntry{keyHash(key), 1, 1000 + key};
    Entries added;
    for (size_t i = 0; i < c.added.size(); ++i) added.push_back(ChunkIndexEntry{keyHash(c.added[i]), 1, 2000 + static_cast<int64_t>(i)});

    // The copying merge gets the added entries unsorted and with their repeats. It has to run
    // before the in-place one, which sorts that array and changes the index.
    ChunkIndexEntry* copied = nullptr;
    int32_t copiedCount = 0;
    ASSERT_EQ(
        chunkStoreMergeIndexEntries(&index, added.data(), static_cast<int32_t>(added.size()), &copied, &copiedCount),
        SQLITE_OK);
    EXPECT_EQ(keysOf(copied, copiedCount), expectedMerge(c)) << c.name << ": copying merge";
    EXPECT_EQ(keysOf(index.entries, index.count), keysOf(index.entries, static_cast<int32_t>(c.indexed.size())))
        << c.name << ": the copying merge leaves the index alone";
    chunkStoreReleaseIndexBuf(copied);

    // The in-place merge works inside the index's own array, so the room has to be reserved first.
    // It is sized for every added entry, which is enough even if none is a repeat or a
    // replacement.
    ASSERT_EQ(chunkStoreReserveIndex(&index, static_cast<int64_t>(added.size())), SQLITE_OK) << c.name;
    // Sorts the array in place and returns how many distinct hashes are left. Only that many
    // entries at its front may be passed on to the merge.
    const int32_t sortedCount = chunkStoreSortUniqueEntries(added.data(), static_cast<int32_t>(added.size()));
    chunkStoreMergeIntoIndex(&index, added.data(), sortedCount);
    EXPECT_EQ(keysOf(index.entries, index.count), expectedMerge(c)) << c.name << ": in-place merge";
    chunkIndexReplaceEntries(&index, nullptr, 0);
  }
}

TEST(ChunkIndexMerge, ReserveRefusesPastTheIndexLimitAndKeepsTheEntries) {
  ChunkIndex index{};
  ASSERT_EQ(chunkStoreReserveIndex(&index, 2), SQLITE_OK);
  index.entries[0] = ChunkIndexEntry{keyHash(1), 1, 1001};
  index.entries[1] = ChunkIndexEntry{keyHash(2), 1, 1002};
  index.count = 2;
  // The argument counts additional entries: 2 present and kMaxIndexEntries - 1 more would be one
  // past the limit. The refusal must leave the two entries as they were.
  EXPECT_EQ(chunkStoreReserveIndex(&index, kMaxIndexEntries - 1), SQLITE_TOOBIG);
  EXPECT_EQ(keysOf(index.entries, index.count), (std::vector<std::pair<int, int64_t>>{{1, 1001}, {2, 1002}}));
  chunkIndexReplaceEntries(&index, nullptr, 0);
}

TEST(ChunkIndexMerge, NothingToMergeYieldsNoArray) {
  ChunkStore store{};
  // Starts from a non-null pointer and a count of 5, so the test fails if the call returns without
  // setting both results.
  ChunkIndexEntry* out = reinterpret_cast<ChunkIndexEntry*>(&store);
  int32_t count = 5;
  EXPECT_EQ(chunkStoreMergeIndex(&store, &out, &count), SQLITE_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(ChunkIndexMerge, CheckpointInsertKeepsOrderAndSkipsPresentHashes) {
  Entries entries = sortedByHash(pendingEntries(5, 1));
  // The insert shifts entries within the array it is given and does not enlarge it, so the caller
  // provides the spare places.
  entries.resize(7);
  const ChunkIndexEntry extra{hashOf("extra"), 3, 555};
  int32_t count = chunkStoreCheckpointIndexInsert(entries.data(), 5, extra);
  EXPECT_EQ(count, 6);
  // The hash is already present, so the count stays at 6 and no second copy goes in.
  EXPECT_EQ(chunkStoreCheckpointIndexInsert(entries.data(), count, extra), 6);
  // Strictly less, so this rules out a repeated hash as well as disorder.
  for (int i = 1; i < count; ++i) EXPECT_LT(prollyHashCompare(entries[i - 1].hash, entries[i].hash), 0);
}

}  // namespace
