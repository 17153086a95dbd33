// Replay of the append log: torn tails at every offset, the damage table with its exact log lines,
// the two unsealed-root mends, padding garbage, zero runs, and the scan behind an unreadable header.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/log/internal/log_window.h"
#include "chunkstore/log/internal/replay.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/internal/store_load.h"
#include "log_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string at(const char* format, long long offset) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, offset);
  return buf;
}

// With the unix VFS (alignment 1) and with a 4096-byte sector without atomic writes (batches aligned).
class TornTail : public LogFixture, public ::testing::WithParamInterface<bool> {
 protected:
  TornTail() : LogFixture(GetParam() ? fault_vfs::get() : nullptr) {}
};

TEST_P(TornTail, EveryCutOfTheLastBatchOpensAtThePreviousCommit) {
  for (int n = 1; n <= 3; ++n) commit(n);
  const int64_t committedSize = static_cast<int64_t>(bytes().size());
  commit(4);
  dropWriter();
  const Bytes full = bytes();
  const int64_t batchStart = commits_[3].batchStart;
  if (GetParam()) {
    ASSERT_EQ(batchStart % 4096, 0);
    ASSERT_GT(batchStart, committedSize);  // the gap before the aligned batch was never written
  }
  for (int64_t cut = committedSize; cut < static_cast<int64_t>(full.size()); ++cut) {
    setBytes(Bytes(full.begin(), full.begin() + cut));
    log_.clear();
    Opened store = open();
    ASSERT_EQ(store.rc, SQLITE_OK) << "cut at " << cut;
    ASSERT_EQ(commitOf(store.store->get()), 3) << "cut at " << cut;
    ASSERT_LE(log_.lines().size(), 1u) << "cut at " << cut;
    ASSERT_FALSE(store->logDamaged) << "cut at " << cut;
    // The next batch overwrites the torn tail.
    ASSERT_EQ(store->fileEnd, commits_[2].nextAppend) << "cut at " << cut;
  }
  setBytes(full);
  log_.clear();
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 4);
  EXPECT_TRUE(log_.lines().empty());
}

// A cut anywhere in a new file's first batch is the torn append of a first commit that never
// completed: the file opens empty, not damaged. Aligned, that batch starts after a gap never
// written, and a cut inside a page-long run of zeros of its chunk leaves the file ending in zeros,
// which is still that torn chunk, not a zeroed end.
TEST_P(TornTail, EveryCutOfTheFirstBatchInANewFileOpensEmpty) {
  commitChunks(1, {std::string(5000, '\0') + "after the zeros"});
  dropWriter();
  const Bytes full = bytes();
  const int64_t logStart = commits_[0].batchPreviousEnd;
  if (GetParam()) ASSERT_GT(commits_[0].batchStart, logStart);
  for (int64_t cut = logStart; cut < static_cast<int64_t>(full.size()); ++cut) {
    setBytes(Bytes(full.begin(), full.begin() + cut));
    Opened store = open();
    ASSERT_EQ(store.rc, SQLITE_OK) << "cut at " << cut;
    ASSERT_EQ(commitOf(store.store->get()), 0) << "cut at " << cut;
    ASSERT_FALSE(store->logDamaged) << "cut at " << cut;
  }
}

// A crash keeps any of the writes since the last sync, in any order, and may leave zeros up to the
// length a lost write had reached. Whatever it kept of the last commit's batch, and however the file
// ends, the file opens undamaged at the commit before it, which the next commit then continues.
TEST_P(TornTail, EveryCrashImageOfTheLastCommitOpensAtThePreviousCommit) {
  for (int n = 1; n <= 2; ++n) commit(n);
  const int64_t committedSize = static_cast<int64_t>(bytes().size());
  commitChunks(3, {std::string(20000, 'x')});
  dropWriter();
  const Bytes full = bytes();
  const int64_t batch = commits_[2].batchStart;
  const int64_t root = commits_[2].rootOffset;
  const int64_t end = static_cast<int64_t>(full.size());
  struct Range {
    int64_t from;
    int64_t to;
  };
  struct Case {
    const char* name;
    std::vector<Range> kept;  // of the last batch; the rest of it reads as zeros
  };
  const Case cases[] = {
      {"nothing kept", {}},
      {"its first sector kept", {{batch, batch + 512}}},
      {"all but its last 8 KiB kept", {{batch, end - 8192}}},
      {"its root record kept, its chunk's later sectors lost", {{batch, batch + 512}, {root, end}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(full.begin(), full.begin() + committedSize);
    image.resize(full.size(), 0);
    for (const Range& r : c.kept) std::copy(full.begin() + r.from, full.begin() + r.to, image.begin() + r.from);
    setBytes(image);
    Opened store = open();
    ASSERT_EQ(store.rc, SQLITE_OK);
    EXPECT_EQ(commitOf(store.store->get()), 2);
    EXPECT_FALSE(store->logDamaged);
    EXPECT_EQ(store->fileEnd, commits_[1].nextAppend);
  }
}

INSTANTIATE_TEST_SUITE_P(Alignment, TornTail, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sector4096" : "PowersafeOverwrite"; });

class Replay : public LogFixture {
 protected:
  // Three commits; returns the file's bytes.
  Bytes threeCommits() {
    for (int n = 1; n <= 3; ++n) commit(n);
    dropWriter();
    return bytes();
  }
  // The offset of the first chunk record of commit n.
  int64_t firstChunk(int n) const { return commits_[static_cast<size_t>(n - 1)].batchStart; }
  int64_t root(int n) const { return commits_[static_cast<size_t>(n - 1)].rootOffset; }
};

constexpr uint32_t kFirstChunkLength = 16;  // "first chunk of 3"

TEST_F(Replay, HashMismatchInTheLastBatchIsATornTail) {
  Bytes file = threeCommits();
  file[static_cast<size_t>(firstChunk(3)) + kChunkRecordHeaderSize + 2] ^= 0x20;
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  expectOneLine(SQLITE_WARNING,
                at("vaskmere: WAL chunk body hash mismatch at offset %lld (declared len=16); stopping replay at last "
                   "commit boundary",
                   firstChunk(3)));
  EXPECT_FALSE(store->logDamaged);
}

TEST_F(Replay, DamageThatLaterCommitsBuiltOnMarksTheStoreDamaged) {
  Bytes file = threeCommits();
  file[static_cast<size_t>(firstChunk(2)) + kChunkRecordHeaderSize] ^= 0x01;
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 1);
  EXPECT_TRUE(store->logDamageFound);
  EXPECT_TRUE(store->logDamaged);
  EXPECT_EQ(store->fileEnd, static_cast<int64_t>(file.size())) << "nothing after mid-log damage is overwritten";
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].message.find("body hash mismatch at offset " + std::to_string(firstChunk(2))),
            std::string::npos);
}

TEST_F(Replay, DamageTable) {
  const Bytes original = threeCommits();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int openRc;
    int expectedCommit;
    int logCode;
    std::string logLine;
  };
  const int64_t chunk3 = firstChunk(3);
  const int64_t root3 = root(3);
  const Case cases[] = {
      {"unknown tag", [&](Bytes& b) { b[static_cast<size_t>(chunk3)] = 0x07; }, SQLITE_OK, 2, SQLITE_WARNING,
       at("vaskmere: unrecognized WAL record tag 0x07 at offset %lld; stopping replay at last commit boundary", chunk3)},
      {"chunk header truncated", [&](Bytes& b) { b.resize(static_cast<size_t>(chunk3) + 10); }, SQLITE_OK, 2,
       SQLITE_WARNING,
       at("vaskmere: WAL chunk header truncated at offset %lld; stopping replay at last commit boundary", chunk3)},
      {"chunk body truncated", [&](Bytes& b) { b.resize(static_cast<size_t>(chunk3) + 30); }, SQLITE_OK, 2,
       SQLITE_WARNING,
       at("vaskmere: WAL chunk body truncated at offset %lld (declared len=16); stopping replay at last commit "
          "boundary",
          chunk3)},
      {"root manifest truncated", [&](Bytes& b) { b.resize(static_cast<size_t>(root3) + 100); }, SQLITE_OK, 2,
       SQLITE_WARNING,
       at("vaskmere: WAL root manifest truncated at offset %lld; stopping replay at last commit boundary", root3)},
      {"root manifest altered", [&](Bytes& b) { b[static_cast<size_t>(root3) + 1 + kManifestRootHashField] ^= 1; },
       SQLITE_OK, 2, SQLITE_WARNING,
       at("vaskmere: damaged WAL root manifest at offset %lld; stopping replay at last commit boundary", root3)},
      {"sealed root with bad bounds",
       [&](Bytes& b) {
         uint8_t* manifest = b.data() + root3 + 1;
         encodeFixed64(manifest + kManifestNextAppendField, static_cast<uint64_t>(root3 + kRootRecordSize + 70000));
         chunkStoreManifestSeal(manifest, static_cast<uint64_t>(root3));
       },
       SQLITE_CORRUPT, -1, SQLITE_CORRUPT, at("vaskmere: invalid sealed WAL root manifest at offset %lld", root3)},
      {"format version 13", [](Bytes& b) { encodeFixed32(b.data() + kManifestVersionField, 13); }, SQLITE_NOTADB, -1,
       SQLITE_NOTADB,
       "vaskmere: chunk store format version 13, expected 12 (database written by an incompatible vaskmere version; "
       "this build refuses to open it to prevent corruption)"},
      {"a 100-byte file", [](Bytes& b) { b.resize(100); }, SQLITE_NOTADB, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened store = openChanged(original, c.damage);
    EXPECT_EQ(store.rc, c.openRc);
    if (c.expectedCommit >= 0) {
      EXPECT_EQ(commitOf(store.store->get()), c.expectedCommit);
    }
    expectOnlyLine(c.logCode, c.logLine);
    if (c.openRc == SQLITE_CORRUPT) {
      EXPECT_TRUE(store->logDamaged);
    }
  }
}

// A root record torn by a crash reads as unsealed. Its commit is lost, the one before it stays.
TEST_F(Replay, UnsealedOrCutSealOfTheLastRootFallsBackToThePreviousCommit) {
  const Bytes original = threeCommits();
  const size_t seal = static_cast<size_t>(root(3)) + 1 + kManifestSealField;
  Bytes zeroed = original;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(seal), zeroed.begin() + static_cast<std::ptrdiff_t>(seal) + 20, 0);
  setBytes(zeroed);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  expectOneLine(SQLITE_WARNING,
                at("vaskmere: damaged WAL root manifest at offset %lld; stopping replay at last commit boundary", root(3)));
  EXPECT_FALSE(store->logDamaged);

  for (size_t cut : {seal, seal + 7, seal + 19}) {
    setBytes(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)));
    Opened cutStore = open();
    ASSERT_EQ(cutStore.rc, SQLITE_OK);
    EXPECT_EQ(commitOf(cutStore.store->get()), 2) << "cut at " << cut;
  }
}

TEST_F(Replay, ARootRecordCopiedElsewhereDoesNotVerify) {
  Bytes file = threeCommits();
  file.insert(file.end(), file.begin() + root(2), file.begin() + root(2) + kRootRecordSize);
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 3);
  expectOneLine(SQLITE_WARNING, at("vaskmere: damaged WAL root manifest at offset %lld; stopping replay at last commit "
                                   "boundary",
                                   static_cast<long long>(file.size()) - kRootRecordSize));
}

TEST_F(Replay, TrailingZerosEndTheLogWithoutAWarning) {
  Bytes file = threeCommits();
  file.resize(file.size() + 10000, 0);
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 3);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(store->fileEnd, commits_[2].nextAppend);
}

TEST_F(Replay, ARecordCutShortInItsZerosIsATornTail) {
  for (int n = 1; n <= 2; ++n) commit(n);
  commitChunks(3, {std::string(20000, '\0')});
  dropWriter();
  Bytes file = bytes();
  file.resize(static_cast<size_t>(firstChunk(3)) + kChunkRecordHeaderSize + 12000);
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_FALSE(store->logDamaged);
}

TEST_F(Replay, ChunkRecordsWithoutARootOpenEmpty) {
  commit(1);
  dropWriter();
  Bytes file = bytes();
  file.resize(static_cast<size_t>(root(1)));  // every chunk record, no root record
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 0);
  EXPECT_STREQ(store->refs.defaultBranch, "main");
  EXPECT_EQ(store->index.count, 0);
  EXPECT_FALSE(store->logDamaged);
  EXPECT_TRUE(log_.lines().empty());
}

// Two connections can each commit the same chunk; the index still holds it once.
TEST_F(Replay, AChunkCommittedTwiceIsIndexedOnce) {
  commit(1);
  dropWriter();
  commitChunksFromANewWriter(2, {"first chunk of 1", "only in 2"});
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_EQ(store->index.count, 3 + 2);
  EXPECT_EQ(
      chunkStoreValidateIndexEntries(store->index.entries, store->index.count, static_cast<int64_t>(bytes().size())),
      SQLITE_OK);
}

// Enough chunks that the index is built from buckets by first hash byte; every tenth chunk committed
// again by another connection keeps the entry of its first record.
TEST_F(Replay, ManyChunksAreIndexedOnceAtTheirFirstRecord) {
  std::vector<std::string> chunks, again;
  for (int i = 0; i < 5000; ++i) chunks.push_back("chunk " + std::to_string(i));
  for (size_t i = 0; i < chunks.size(); i += 10) again.push_back(chunks[i]);
  commitChunks(1, chunks);
  dropWriter();
  commitChunksFromANewWriter(2, again);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_EQ(store->index.count, 5000 + 2);  // and the two refs blobs
  EXPECT_EQ(
      chunkStoreValidateIndexEntries(store->index.entries, store->index.count, static_cast<int64_t>(bytes().size())),
      SQLITE_OK);
  for (const std::string& chunk : again) {
    const ProllyHash hash = hashOf(chunk);
    const int32_t at = chunkStoreSearchIndex(store->index.entries, store->index.count, &hash);
    ASSERT_GE(at, 0);
    EXPECT_LT(store->index.entries[at].offset, commits_[0].rootOffset) << chunk;
  }
}

TEST_F(Replay, GarbageAsTheFirstRecordIsCorrupt) {
  commit(1);
  dropWriter();
  Bytes file = bytes();
  file[kManifestSize] = 0x99;
  setBytes(file);
  EXPECT_EQ(open().rc, SQLITE_CORRUPT);
}

TEST_F(Replay, IncrementalReplayMovesNewChunksToTheRecentTable) {
  commit(1);
  commit(2);
  Opened reader = open();
  ASSERT_EQ(reader.rc, SQLITE_OK);
  const int32_t indexed = reader->index.count;
  commit(3);
  ASSERT_EQ(chunkStoreReplayWalFrom(reader.store->get(), reader->fileEnd, 0, 0, true), SQLITE_OK);
  EXPECT_EQ(commitOf(reader.store->get()), 3);
  EXPECT_EQ(reader->index.count, indexed);
  EXPECT_EQ(reader->recent.count, 3);  // two chunks and the refs blob
  EXPECT_EQ(reader->fileEnd, commits_[2].nextAppend);
}

TEST_F(Replay, AFailedReplayLeavesTheStoreAsItWas) {
  commit(1);
  commit(2);
  Opened reader = open();
  ASSERT_EQ(reader.rc, SQLITE_OK);
  const ChunkStore before = *reader.store->get();
  const AppendedCommit third = commit(3);
  dropWriter();
  Bytes file = bytes();
  uint8_t* manifest = file.data() + third.rootOffset + 1;
  encodeFixed32(manifest + kManifestIndexSizeField, 33);  // sealed, but no valid layout
  chunkStoreManifestSeal(manifest, static_cast<uint64_t>(third.rootOffset));
  setBytes(file);
  EXPECT_EQ(chunkStoreReplayWalFrom(reader.store->get(), reader->fileEnd, 0, 0, true), SQLITE_CORRUPT);
  EXPECT_EQ(commitOf(reader.store->get()), 2);
  EXPECT_EQ(reader->fileEnd, before.fileEnd);
  EXPECT_EQ(reader->logLength, before.logLength);
  EXPECT_EQ(reader->recent.count, before.recent.count);
  EXPECT_EQ(reader->pending.count, 0);
  EXPECT_EQ(reader->index.entries, before.index.entries);
  EXPECT_EQ(reader->refs.branches, before.refs.branches);
  EXPECT_TRUE(reader->logDamaged) << "a sealed record that fails validation is corruption";
}

TEST_F(Replay, SkipRangeMustLieInTheLog) {
  commit(1);
  Opened store = open();
  EXPECT_EQ(chunkStoreReplayWalSkipping(store.store->get(), 100, 200), SQLITE_CORRUPT);
  EXPECT_EQ(chunkStoreReplayWalSkipping(store.store->get(), 300, 300), SQLITE_CORRUPT);
  EXPECT_EQ(chunkStoreReplayWalFrom(store.store->get(), 100, 0, 0, false), SQLITE_CORRUPT);
}

class AlignedReplay : public LogFixture {
 protected:
  AlignedReplay() : LogFixture(fault_vfs::get()) { fault_vfs::reset(); }
};

TEST_F(AlignedReplay, BatchesStartOnSectorBoundariesAndRecordThePreviousEnd) {
  const AppendedCommit first = commit(1);
  EXPECT_EQ(first.batchPreviousEnd, kManifestSize);
  EXPECT_EQ(first.batchStart, 4096);
  EXPECT_EQ(first.nextAppend % 4096, 0);
  const AppendedCommit second = commit(2);
  EXPECT_EQ(second.batchPreviousEnd, first.nextAppend);
  EXPECT_EQ(second.batchStart, first.nextAppend);
  dropWriter();
  // The unwritten gap between the header and the first batch is padding, not damage.
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AlignedReplay, GarbageInThePaddingIsSkipped) {
  commit(1);
  commit(2);
  commit(3);
  dropWriter();
  Bytes file = bytes();
  file[1000] = 0x5A;  // in the gap between the header and the first batch at 4096
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 3);
  EXPECT_FALSE(store->logDamaged);
  expectOneLine(SQLITE_WARNING, at("vaskmere: unrecognized WAL record tag 0x00 at offset %lld; stopping replay at "
                                   "last commit boundary",
                                   kManifestSize));
}

// Replay reads the log through a window: records that cross its end, a chunk longer than it, and
// damage or a cut on either side of its end. The first window starts at the log start; the batch of
// commit 3 begins 10 bytes before the window's end, so its first chunk record's header crosses it.
class WindowedReplay : public LogFixture {
 protected:
  static constexpr int64_t kWindowEnd = kMinimumLogStart + kLogWindowSize;
  static constexpr int64_t kHeaderBeforeWindowEnd = 10;

  void SetUp() override {
    append(1, {std::string(30000, 'a')});
    const int64_t refsBlob = root(1) - (kMinimumLogStart + kChunkRecordHeaderSize + 30000) - kChunkRecordHeaderSize;
    const int64_t fill = kWindowEnd - kHeaderBeforeWindowEnd - commits_[0].nextAppend - 2 * kChunkRecordHeaderSize -
                         refsBlob - kRootRecordSize;
    append(2, {std::string(static_cast<size_t>(fill), 'b')});
    ASSERT_EQ(commits_[1].nextAppend, kWindowEnd - kHeaderBeforeWindowEnd);
    append(3, {std::string(10000, 'c'), std::string(70000, 'd')});
    append(4, {"e"});
    dropWriter();
    original_ = bytes();
  }

  void append(int n, const std::vector<std::string>& chunks) {
    commitChunks(n, chunks);
    chunks_.insert(chunks_.end(), chunks.begin(), chunks.end());
  }

  int64_t root(int n) const { return commits_[static_cast<size_t>(n - 1)].rootOffset; }
  // Commit 3's records: "c" x 10000 crossing the window's end, then "d" x 70000, longer than a window.
  int64_t recordC() const { return commits_[2].batchStart; }
  int64_t recordD() const { return recordC() + kChunkRecordHeaderSize + 10000; }

  // Every chunk of the commits up to n reads back through the index with its bytes.
  void expectChunksUpTo(ChunkStore* store, int n) {
    const size_t chunksUpTo[] = {0, 1, 2, 4, 5};
    for (size_t i = 0; i < chunksUpTo[n]; ++i) {
      const ProllyHash hash = hashOf(chunks_[i]);
      ChunkIndexEntry entry;
      bool found = false;
      ASSERT_EQ(chunkStoreIndexLookup(store, &hash, &entry, &found), SQLITE_OK);
      ASSERT_TRUE(found) << "chunk " << i;
      uint8_t* data = nullptr;
      ASSERT_EQ(chunkStoreReadChunkAt(store, entry, &data), SQLITE_OK) << "chunk " << i;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), entry.length), chunks_[i]);
      sqlite3_free(data);
    }
  }

  Bytes original_;
  std::vector<std::string> chunks_;
};

TEST_F(WindowedReplay, RecordsAcrossTheWindowsEndAndDamageOnEitherSide) {
  ASSERT_LT(recordC(), kWindowEnd);
  ASSERT_GT(recordC() + kChunkRecordHeaderSize, kWindowEnd);
  const std::string tail = "; stopping replay at last commit boundary";
  const std::string mismatchC = at("vaskmere: WAL chunk body hash mismatch at offset %lld (declared len=10000)", recordC()) + tail;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    int expectedCommit;
    bool damaged;  // a later commit built on the damage
    std::string logLine;
  };
  const Case cases[] = {
      {"intact", [](Bytes&) {}, 4, false, ""},
      {"hash field past the window's end", [&](Bytes& b) { b[static_cast<size_t>(recordC()) + 15] ^= 1; }, 2, true,
       mismatchC},
      {"body inside the next window", [&](Bytes& b) { b[static_cast<size_t>(recordC()) + 5000] ^= 1; }, 2, true,
       mismatchC},
      {"chunk longer than a window, damaged past its first window",
       [&](Bytes& b) { b[static_cast<size_t>(recordD() + kChunkRecordHeaderSize + kLogWindowSize + 100)] ^= 1; }, 2,
       true,
       at("vaskmere: WAL chunk body hash mismatch at offset %lld (declared len=70000)", recordD()) + tail},
      {"cut at the window's end, inside a header", [](Bytes& b) { b.resize(static_cast<size_t>(kWindowEnd)); }, 2,
       false, at("vaskmere: WAL chunk header truncated at offset %lld", recordC()) + tail},
      {"cut inside a body that crosses the window's end",
       [&](Bytes& b) { b.resize(static_cast<size_t>(recordC()) + 5000); }, 2, false,
       at("vaskmere: WAL chunk body truncated at offset %lld (declared len=10000)", recordC()) + tail},
      {"cut inside the chunk longer than a window",
       [&](Bytes& b) { b.resize(static_cast<size_t>(recordD() + kLogWindowSize + 10)); }, 2, false,
       at("vaskmere: WAL chunk body truncated at offset %lld (declared len=70000)", recordD()) + tail},
      {"cut inside the last root record", [&](Bytes& b) { b.resize(static_cast<size_t>(root(4)) + 100); }, 3, false,
       at("vaskmere: WAL root manifest truncated at offset %lld", root(4)) + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened store = openChanged(original_, c.change);
    ASSERT_EQ(store.rc, SQLITE_OK);
    EXPECT_EQ(commitOf(store.store->get()), c.expectedCommit);
    EXPECT_EQ(store->logDamaged, c.damaged);
    expectOnlyLine(SQLITE_WARNING, c.logLine);
    if (!c.damaged) {
      EXPECT_EQ(store->fileEnd, commits_[static_cast<size_t>(c.expectedCommit - 1)].nextAppend);
      expectChunksUpTo(store.store->get(), c.expectedCommit);
    }
  }
}

// A refresh replays only the appended tail. Of its chunks, one that the reader's index holds and one
// committed twice within the tail are each taken once; the new ones join the recent table in log order.
TEST_F(WindowedReplay, IncrementalReplayTakesEachNewChunkOnce) {
  Opened reader = open();
  ASSERT_EQ(reader.rc, SQLITE_OK);
  ASSERT_EQ(commitOf(reader.store->get()), 4);
  const int32_t indexed = reader->index.count;
  commitChunksFromANewWriter(5, {"x", std::string(30000, 'a')});
  commitChunksFromANewWriter(6, {"x", "y"});
  ASSERT_EQ(chunkStoreReplayWalFrom(reader.store->get(), reader->fileEnd, 0, 0, true), SQLITE_OK);
  EXPECT_EQ(commitOf(reader.store->get()), 6);
  EXPECT_EQ(reader->index.count, indexed);
  const ProllyHash expected[] = {hashOf("x"), commits_[4].rootHash, hashOf("y"), commits_[5].rootHash};
  ASSERT_EQ(reader->recent.count, 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(reader->recent.entries[i].hash, expected[i]) << "entry " << i;
  EXPECT_EQ(reader->recent.entries[0].offset, commits_[4].batchStart + kChunkRecordLengthField);
}

class HeaderLost : public LogFixture {};

TEST_F(HeaderLost, ScanTellsAFirstCommitFromLaterData) {
  commit(1);
  Bytes file = bytes();
  std::fill(file.begin(), file.begin() + kManifestSize, 0);
  setBytes(file);
  {
    StoreOnFile store(path_);
    bool laterData = true, firstCommit = false;
    ASSERT_EQ(chunkStoreScanForCommittedRoot(store.get(), &laterData, &firstCommit), SQLITE_OK);
    EXPECT_FALSE(laterData);
    EXPECT_TRUE(firstCommit);
    EXPECT_EQ(chunkStoreLoadStoreFile(store.get()), SQLITE_NOTADB);
  }
  commit(2);
  file = bytes();
  std::fill(file.begin(), file.begin() + kManifestSize, 0);
  setBytes(file);
  StoreOnFile store(path_);
  bool laterData = false, firstCommit = false;
  ASSERT_EQ(chunkStoreScanForCommittedRoot(store.get(), &laterData, &firstCommit), SQLITE_OK);
  EXPECT_TRUE(laterData);
  EXPECT_TRUE(firstCommit);

  setBytes(Bytes(100, 0));
  StoreOnFile small(path_);
  ASSERT_EQ(chunkStoreScanForCommittedRoot(small.get(), &laterData, &firstCommit), SQLITE_OK);
  EXPECT_FALSE(laterData);
  EXPECT_FALSE(firstCommit);
}

}  // namespace
