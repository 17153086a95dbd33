// Checkpoints: the page layout the writer produces, loading it (lazy lookups and materialisation),
// falling back to a full replay when pages are damaged, the flat read-only kind, the clean-close
// marker, and a writer that fails part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/index/chunk_index.h"
#include "chunkstore/index/chunk_locate.h"
#include "chunkstore/index/chunk_staging.h"
#include "chunkstore/index/index_pages.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "chunkstore/store/chunk_store_ops.h"
#include "encoding/little_endian.h"
#include "log_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The text carries the tag and the number, so chunks of different tags, or of different numbers
// under one tag, hash differently and each takes an index entry of its own.
std::vector<std::string> manyChunks(int n, const std::string& tag) {
  std::vector<std::string> chunks;
  for (int i = 0; i < n; ++i) chunks.push_back(tag + " chunk " + std::to_string(i));
  return chunks;
}

// Adds to the log fixture a large commit and a checkpoint written on demand. Both go through the
// fixture's writer, so the order in which a test calls them is the order of the batches in the
// file.
class Checkpoint : public LogFixture {
 protected:
  // A commit of 127 chunks plus its refs blob: 128 index entries.
  void commitMany(int n, const std::string& tag) {
    // Commits are numbered from 1 by their place in commits_: with nothing recorded yet this is
    // commitHash(1), and a following commit(2) carries the next number.
    RefsState refs = makeRefs({{"main", commitHash(static_cast<int>(commits_.size()) + 1)}});
    AppendedCommit appended;
    ASSERT_EQ(appendCommit(writer(), manyChunks(n, tag), refs, &appended), SQLITE_OK);
    // The refs state stays with the caller across the append and has to be freed here.
    chunkStoreFreeRefsState(&refs);
    commits_.push_back(appended);
  }

  // Returns the offset of the first page, which is the end of the file before the write. The tests
  // derive the positions of the later pages from it, so it has to be read before the checkpoint
  // moves fileEnd.
  int64_t writeCheckpoint() {
    const int64_t pagesStart = writer()->fileEnd;
    bool written = false;
    EXPECT_EQ(chunkStoreWriteWalCheckpoint(writer(), chunkStoreAlignmentUnit(writer()), &written), SQLITE_OK);
    EXPECT_TRUE(written);
    return pagesStart;
  }

  // There is no bounds check: the offset must be the start of a record whose whole header lies
  // inside the file.
  ChunkRecordHeader recordAt(const Bytes& file, int64_t offset) { return decodeChunkRecordHeader(file.data() + offset); }
};

TEST_F(Checkpoint, HundredTwentyEightEntriesMakeTwoLeavesAndOneInternalPage) {
  commitMany(127, "a");
  const int64_t pagesStart = writeCheckpoint();
  const Bytes file = bytes();

  // Counted from pagesStart, the first leaf is at 0, the second at 25 + 4072 = 4097, the internal
  // page at 4097 + 25 + 40 = 4162 and the root record at 4162 + 25 + 112 = 4299. Each page is
  // wrapped in an ordinary chunk record with a 25-byte header.
  const ChunkRecordHeader leaf1 = recordAt(file, pagesStart);
  EXPECT_EQ(leaf1.tag, kRecordTagChunk);
  // A full leaf is an 8-byte page header (magic, then entry count) and 127 entries of 32 bytes: 8
  // + 4064 = 4072.
  EXPECT_EQ(leaf1.length, 4072u);
  EXPECT_EQ(decodeFixed32(file.data() + pagesStart + 25), kLeafPageMagic);
  EXPECT_EQ(decodeFixed32(file.data() + pagesStart + 29), 127u);
  const int64_t leaf2At = pagesStart + 25 + 4072;
  // The 128th entry does not fit in the first leaf and gets one to itself: 8 + 32 = 40 bytes.
  EXPECT_EQ(recordAt(file, leaf2At).length, 40u);
  const int64_t internalAt = leaf2At + 25 + 40;
  const ChunkRecordHeader internal = recordAt(file, internalAt);
  // The internal page has the same 8-byte header, followed by one 52-byte child for each of the
  // two leaves: 112 bytes.
  EXPECT_EQ(internal.length, 8u + 2 * 52);
  EXPECT_EQ(decodeFixed32(file.data() + internalAt + 25), kInternalPageMagic);
  // Steps over the record header (25), the page header (8) and the first child (52) to reach the
  // child that describes the second leaf.
  const IndexPageChild second = decodeIndexPageChild(file.data() + internalAt + 25 + 8 + 52);
  EXPECT_EQ(second.offset, leaf2At);
  EXPECT_EQ(second.length, 40u);
  // A child repeats the hash from its leaf's record header, so a reader coming from the parent can
  // tell whether it got the page the parent meant.
  EXPECT_EQ(second.hash, recordAt(file, leaf2At).hash);

  const int64_t rootAt = internalAt + 25 + internal.length;
  ASSERT_EQ(static_cast<int64_t>(file.size()), rootAt + kRootRecordSize);
  // The manifest fields start one byte into the root record.
  const ManifestFields root = manifestDecode(file.data() + rootAt + 1);
  EXPECT_EQ(root.checkpointKind, kCheckpointKindPaged);
  EXPECT_EQ(root.checkpointRecordOffset, internalAt);
  EXPECT_EQ(root.checkpointSize, internal.length);
  EXPECT_EQ(root.checkpointEntryCount, 128u);
  EXPECT_EQ(root.checkpointPagesStart, pagesStart);
  EXPECT_EQ(root.rootPageHash, internal.hash);
  // The checkpoint is a batch of its own: the previous batch ended where the pages start, and
  // nothing lies between them.
  EXPECT_EQ(root.batchPreviousEnd, pagesStart);
  EXPECT_EQ(root.batchStart, pagesStart);
  EXPECT_EQ(root.checkpointEnd, root.nextAppendPosition);
  // The writer has moved past the checkpoint, so the next commit is appended behind its root
  // record and does not overwrite the pages.
  EXPECT_EQ(writer()->fileEnd, root.checkpointEnd);
  EXPECT_TRUE(writer()->logTailClosed);
}

TEST_F(Checkpoint, OpenLoadsTheCheckpointAndLooksUpThroughThePages) {
  commitMany(127, "a");
  writeCheckpoint();
  // The latest root record is now the commit's and not the checkpoint's, so opening has to find
  // the checkpoint through the repeated stamp.
  commit(2);  // after the checkpoint: its root record repeats the stamp
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_EQ(store->checkpoint.kind, kCheckpointKindPaged);
  ASSERT_TRUE(store->index.lazy.on);
  EXPECT_EQ(store->index.lazy.entryCount, 128u);
  EXPECT_EQ(store->index.count, 3) << "only what follows the checkpoint is replayed";
  for (const std::string& chunk : manyChunks(127, "a")) {
    ChunkIndexEntry entry;
    bool found = false;
    const ProllyHash hash = hashOf(chunk);
    ASSERT_EQ(chunkStoreIndexLookup(store.store->get(), &hash, &entry, &found), SQLITE_OK);
    ASSERT_TRUE(found) << chunk;
    // The chunk is returned in a buffer that the caller owns and releases with sqlite3_free.
    uint8_t* data = nullptr;
    ASSERT_EQ(chunkStoreReadChunkAt(store.store->get(), entry, &data), SQLITE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), entry.length), chunk);
    sqlite3_free(data);
  }
  ChunkIndexEntry entry;
  // Starts as true so that the test fails if the lookup leaves the flag untouched for an absent
  // hash.
  bool found = true;
  const ProllyHash absent = hashOf("never stored");
  ASSERT_EQ(chunkStoreIndexLookup(store.store->get(), &absent, &entry, &found), SQLITE_OK);
  EXPECT_FALSE(found);

  // Materialising joins the 128 entries of the pages with the 3 replayed after the checkpoint and
  // turns the lazy view off.
  ASSERT_EQ(chunkStoreMaterializeIndex(store.store->get()), SQLITE_OK);
  EXPECT_FALSE(store->index.lazy.on);
  EXPECT_EQ(store->index.count, 128 + 3);
}

TEST_F(Checkpoint, ReadsThatPaidForTheWholeIndexReadItIntoMemory) {
  commitMany(127, "a");  // two leaf pages under a root page
  writeCheckpoint();
  commit(2);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  ChunkStore* reader = store.store->get();
  ASSERT_TRUE(reader->index.lazy.on);
  // The test counts pages from here. With the replay's lookups still included, the first read
  // below could already reach the point where the index is taken into memory.
  reader->index.lazy.pagesRead = 0;  // the replay after the checkpoint looked chunks up too
  const std::vector<std::string> chunks = manyChunks(127, "a");
  auto readBack = [&](const std::string& chunk) {
    uint8_t* data = nullptr;
    int32_t length = 0;
    const ProllyHash hash = hashOf(chunk);
    EXPECT_EQ(chunkStoreGet(reader, &hash, &data, &length), SQLITE_OK) << chunk;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), chunk);
    sqlite3_free(data);
    // Settling after each read gives the store its chance to swap the lazy view for the whole
    // index, based on the pages read so far.
    chunkStoreSettleIndex(reader);
  };
  readBack(chunks[0]);
  EXPECT_TRUE(reader->index.lazy.on) << "one lookup read two of the three pages";
  // Every lookup walks root and leaf, so two lookups make four page reads against an index of
  // three pages. By then reading the whole index would have cost no more, and the view is gone.
  readBack(chunks[126]);
  EXPECT_FALSE(reader->index.lazy.on);
  EXPECT_EQ(reader->index.count, 128 + 3);
  // Every chunk must still be readable once the entries come from memory, including the two that
  // were read through the pages.
  for (const std::string& chunk : chunks) readBack(chunk);
  uint8_t* data = nullptr;
  int32_t length = 0;
  const ProllyHash absent = hashOf("never stored");
  EXPECT_EQ(chunkStoreGet(reader, &absent, &data, &length), SQLITE_NOTFOUND);
}

TEST_F(Checkpoint, DamagedRootPageFallsBackToTheWholeLog) {
  commitMany(127, "a");
  writeCheckpoint();
  commit(2);
  dropWriter();
  Bytes file = bytes();
  // commits_[1] is commit(2), whose root record repeats the checkpoint's stamp. That gives the
  // position of the root page without searching for it.
  const int64_t rootPage = manifestDecode(file.data() + commits_[1].rootOffset + 1).checkpointRecordOffset;
  // Skips the 25-byte record header and the 8-byte page header and flips a bit in the second byte
  // of the first child. The page no longer matches its hash, while the record header around it
  // stays readable for the replay.
  file[static_cast<size_t>(rootPage) + 25 + 9] ^= 0x40;
  setBytes(file);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_FALSE(store->index.lazy.on);
  // The three pages are chunk records too. Had the replay indexed them, the count would be 134
  // instead of 131.
  EXPECT_EQ(store->index.count, 128 + 3) << "page records are skipped, never indexed";
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Checkpoint, DamagedLeafPageIsCorruptOnLookup) {
  commitMany(127, "a");
  const int64_t pagesStart = writeCheckpoint();
  // The stamp is copied before the writer goes away, because the reader below is set up from it.
  const CheckpointState stamp = writer()->checkpoint;
  dropWriter();
  Bytes file = bytes();
  // Offset 100 in the page lies past the 8-byte header, in the third 32-byte entry (8 + 2 * 32 =
  // 72 to 103). The internal page is untouched, so a lookup still gets as far as choosing a leaf.
  file[static_cast<size_t>(pagesStart) + 25 + 100] ^= 0x01;  // inside the first leaf
  setBytes(file);
  StoreOnFile reader(path_);
  // The view is set by hand instead of opening the store, so the lookups go straight to the
  // damaged page. The last value switches the view on.
  reader->index.lazy = LazyIndexView{stamp.recordOffset, stamp.pagesStart, stamp.size, stamp.entryCount,
                                     stamp.rootPageHash, true};
  int corrupt = 0;
  for (const std::string& chunk : manyChunks(127, "a")) {
    ChunkIndexEntry entry;
    bool found = false;
    const ProllyHash hash = hashOf(chunk);
    const int rc = chunkStoreIndexLookup(reader.get(), &hash, &entry, &found);
    ASSERT_TRUE(rc == SQLITE_OK || rc == SQLITE_CORRUPT);
    corrupt += rc == SQLITE_CORRUPT;
  }
  // The first leaf holds 127 of the 128 entries. At most one of the 127 chunks can be in the
  // intact second leaf, so at least 126 lookups end in corruption.
  EXPECT_GT(corrupt, 100) << "lookups that lead to the damaged leaf";
  EXPECT_EQ(chunkStoreMaterializeIndex(reader.get()), SQLITE_CORRUPT);
  EXPECT_TRUE(reader->index.lazy.on) << "a failed materialisation keeps the view";
}

TEST_F(Checkpoint, CleanCloseMarkerWithoutStampEndsTheSearch) {
  commit(1);
  // The marker is a single root record, so its position is the old end of the file and the end
  // moves by exactly kRootRecordSize.
  const int64_t at = writer()->fileEnd;
  ASSERT_EQ(chunkStoreAppendCleanCloseMarker(writer(), 1), SQLITE_OK);
  EXPECT_EQ(writer()->fileEnd, at + kRootRecordSize);
  // logLength counts from the end of the manifest at the head of the file, while fileEnd counts
  // from the start of the file.
  EXPECT_EQ(writer()->logLength, at + kRootRecordSize - kManifestSize);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 1);
  EXPECT_TRUE(store->logTailClosed);
  // Kind 0 means that the store has no checkpoint: the marker closes the log without providing
  // one.
  EXPECT_EQ(store->checkpoint.kind, 0u);
  const ManifestFields marker = manifestDecode(bytes().data() + at + 1);
  // The marker's batch is empty. It starts where the previous one ended, which is the position of
  // the marker itself.
  EXPECT_EQ(marker.batchPreviousEnd, at);
  EXPECT_EQ(marker.batchStart, at);
}

// The flat "CKP1" kind is only read: build one by hand after the first commit.
TEST_F(Checkpoint, FlatCheckpointLoadsAndIndexesItsOwnBlob) {
  commit(1);
  ChunkStore* w = writer();
  // Works on a copy, because sorting the writer's recent entries in place would disturb the order
  // the writer keeps them in.
  std::vector<ChunkIndexEntry> entries(w->recent.entries, w->recent.entries + w->recent.count);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
  // A flat body is the bare array of 32-byte entries in hash order, without a page header, so its
  // length alone gives the number of entries.
  Bytes body(entries.size() * kIndexEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) encodeIndexEntry(entries[i], body.data() + i * kIndexEntrySize);
  const int64_t blobAt = w->fileEnd;
  // The body is stored as a chunk under its own hash, which is how a reader can detect the damage
  // done further down.
  const ProllyHash blobHash = hashOf(std::string(body.begin(), body.end()));
  uint8_t header[kChunkRecordHeaderSize];
  encodeChunkRecordHeader(header, blobHash, static_cast<uint32_t>(body.size()));
  ASSERT_EQ(chunkStoreWriteAt(w, header, kChunkRecordHeaderSize, blobAt), SQLITE_OK);
  ASSERT_EQ(chunkStoreWriteAt(w, body.data(), static_cast<int64_t>(body.size()), blobAt + kChunkRecordHeaderSize),
            SQLITE_OK);
  const int64_t rootAt = blobAt + kChunkRecordHeaderSize + static_cast<int64_t>(body.size());
  // The blob stands in for both the checkpoint record and the start of the pages, so blobAt
  // appears twice. The root page hash stays zero because this kind has no root page.
  CheckpointState flat{blobAt, static_cast<uint32_t>(body.size()), rootAt + kRootRecordSize, blobAt,
                       static_cast<uint32_t>(entries.size()), ProllyHash{}, kCheckpointKindFlat};
  ASSERT_EQ(chunkStoreWriteRootRecord(w, rootAt, rootAt, rootAt, flat.end, flat), SQLITE_OK);
  // The root record was written directly, so the writer's end and stamp have to be advanced by
  // hand. Otherwise commit(2) would overwrite the blob and would not repeat the stamp.
  w->fileEnd = flat.end;
  w->checkpoint = flat;
  commit(2);

  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(store.store->get()), 2);
  EXPECT_EQ(store->checkpoint.kind, kCheckpointKindFlat);
  EXPECT_FALSE(store->index.lazy.on);
  // Three entries come from the blob's body, one is the blob itself, which is a chunk like others,
  // and three come from the replayed second commit.
  EXPECT_EQ(store->index.count, 3 + 1 + 3);
  EXPECT_GE(chunkStoreSearchIndex(store->index.entries, store->index.count, &blobHash), 0);

  // A damaged blob is skipped and the log replayed around it.
  dropWriter();
  Bytes file = bytes();
  // Flips a bit in the hash of the first entry, so the body no longer matches the hash in its
  // record header.
  file[static_cast<size_t>(blobAt) + kChunkRecordHeaderSize + 3] ^= 1;
  setBytes(file);
  Opened fallback = open();
  ASSERT_EQ(fallback.rc, SQLITE_OK);
  EXPECT_EQ(commitOf(fallback.store->get()), 2);
  // Three entries from each commit. The damaged blob is left out, so the count is one lower than
  // before.
  EXPECT_EQ(fallback->index.count, 6);
}

// Ten thousand entries need a third level of pages.
// A checkpoint of n entries "entry <i>" written on its own at 4096, for a reader to view lazily.
CheckpointState writeEntriesCheckpoint(const std::string& path, int32_t n) {
  StoreOnFile writer(path);
  // Room for all n entries has to exist before the loop, which stores into the arrays by position.
  EXPECT_EQ(chunkStoreGrowRecent(writer.get(), n), SQLITE_OK);
  for (int32_t i = 0; i < n; ++i) {
    // The chunks themselves are not in the file: length 0 at the first offset after the manifest
    // is a placeholder. These tests can look entries up but must not read chunk data through them.
    writer->recent.entries[i] = ChunkIndexEntry{hashOf("entry " + std::to_string(i)), 0, kManifestSize};
    writer->recent.zeroTails[i] = 0;
  }
  writer->recent.count = n;
  writer->rootHash = hashOf("root");
  // Moves the writer's end so that the pages begin at 4096.
  writer->fileEnd = 4096;
  bool written = false;
  EXPECT_EQ(chunkStoreWriteWalCheckpoint(writer.get(), 1, &written), SQLITE_OK);
  EXPECT_TRUE(written);
  // The stamp is returned by value, since the writer is gone once the function returns.
  return writer->checkpoint;
}

// Points a reader at the pages without loading the file, so no log is replayed and every answer
// for a committed hash comes through the pages.
void viewLazily(ChunkStore* reader, const CheckpointState& stamp) {
  reader->index.lazy = LazyIndexView{stamp.recordOffset, stamp.pagesStart, stamp.size, stamp.entryCount,
                                     stamp.rootPageHash, true};
}

TEST(CheckpointPages, ThreeLevelsLookUpAndMaterialise) {
  TempDir dir;
  const int32_t n = 10000;
  const CheckpointState stamp = writeEntriesCheckpoint(dir.file("db"), n);
  EXPECT_EQ(stamp.entryCount, static_cast<uint32_t>(n));

  StoreOnFile reader(dir.file("db"));
  viewLazily(reader.get(), stamp);
  // A stride of 97 samples 104 hashes. Hash order has nothing to do with the numbering, so they
  // are spread over many leaves.
  for (int32_t i = 0; i < n; i += 97) {
    const ProllyHash h = hashOf("entry " + std::to_string(i));
    ChunkIndexEntry entry;
    bool found = false;
    ASSERT_EQ(chunkStoreIndexLookup(reader.get(), &h, &entry, &found), SQLITE_OK);
    ASSERT_TRUE(found) << i;
  }
  ASSERT_EQ(chunkStoreMaterializeIndex(reader.get()), SQLITE_OK);
  EXPECT_EQ(reader->index.count, n);
  // The pages still hold 10000 entries while the stamp now claims 10001. The view was turned off
  // by the successful call and must be switched on again for the second attempt.
  reader->index.lazy.entryCount = n + 1;  // a stamp that promises more than the pages hold
  reader->index.lazy.on = true;
  EXPECT_EQ(chunkStoreMaterializeIndex(reader.get()), SQLITE_CORRUPT);
}

// Many sorted hashes looked up at once answer as one by one, reading each page on their paths once:
// present and absent hashes, some marked found before, and a damaged leaf that only the hashes
// leading to it meet.
TEST(CheckpointPages, SortedLookupsAnswerAsOneByOne) {
  TempDir dir;
  const int32_t n = 10000;
  const CheckpointState stamp = writeEntriesCheckpoint(dir.file("db"), n);
  std::vector<ChunkIndexEntry> wanted;
  // Numbers from 0 to 19999 in steps of 7 give 2858 hashes, of which the 1429 below 10000 are in
  // the pages and the others are absent.
  for (int32_t i = 0; i < 2 * n; i += 7) wanted.push_back(ChunkIndexEntry{hashOf("entry " + std::to_string(i)), 0, 0});
  // The batch lookup needs its hashes ascending: those that lead to the same page are then
  // neighbours and can share one read of it.
  std::sort(wanted.begin(), wanted.end(),
            [](const ChunkIndexEntry& a, const ChunkIndexEntry& b) { return prollyHashCompare(a.hash, b.hash) < 0; });
  const auto count = static_cast<int32_t>(wanted.size());

  StoreOnFile reader(dir.file("db"));
  viewLazily(reader.get(), stamp);
  // The lookup takes a plain array of bool, which std::vector<bool> cannot provide because it
  // packs its elements.
  std::unique_ptr<bool[]> found(new bool[wanted.size()]);
  for (int32_t i = 0; i < count; ++i) found[i] = i % 5 == 0;  // an eager hit, say
  ASSERT_EQ(chunkStoreLazyLookupSorted(reader.get(), wanted.data(), count, found.get()), SQLITE_OK);
  const uint32_t leaves = (n + kLeafPageFill - 1) / kLeafPageFill;
  // Allows one read for each leaf and each internal page above them, with 2 to spare for rounding
  // and the root. A separate three-level walk for each of the 2858 hashes would read 8574 pages.
  EXPECT_LE(reader->index.lazy.pagesRead, leaves + leaves / (kInternalPageFill - 1) + 2);
  for (int32_t i = 0; i < count; ++i) {
    ChunkIndexEntry entry;
    bool one = false;
    ASSERT_EQ(chunkStoreIndexLookup(reader.get(), &wanted[i].hash, &entry, &one), SQLITE_OK);
    // A mark set before the call must survive it even for an absent hash, so the expected value is
    // either a hit in the pages or the earlier mark.
    EXPECT_EQ(found[i], one || i % 5 == 0) << i;
  }

  // Damage the first leaf: a lookup that leads there is corrupt, one that does not still answers.
  Bytes file = readFile(dir.file("db"));
  file[static_cast<size_t>(stamp.pagesStart) + kChunkRecordHeaderSize + 100] ^= 0x01;
  writeFile(dir.file("db"), file);
  // The marks of the first run are cleared, because hashes already marked found would not have to
  // be looked up in the damaged leaf.
  std::fill(found.get(), found.get() + count, false);
  EXPECT_EQ(chunkStoreLazyLookupSorted(reader.get(), wanted.data(), count, found.get()), SQLITE_CORRUPT);
  // The last quarter of the sorted hashes begins at 2858 - 714 = 2144. The first leaf covers about
  // the lowest hundredth of the hash range, so none of these lead to it.
  const int32_t pastFirstLeaf = count - count / 4;
  EXPECT_EQ(chunkStoreLazyLookupSorted(reader.get(), wanted.data() + pastFirstLeaf, count - pastFirstLeaf,
                               found.get() + pastFirstLeaf),
            SQLITE_OK);
}

// The presence of many hashes at once answers as locating each does, in any order and with repeats
// (present in the pages, absent, pending), reading each page on their paths once instead of a
// root-to-leaf path per hash.
TEST(CheckpointPages, PresenceOfManyHashesReadsEachPageOnce) {
  TempDir dir;
  const int32_t n = 10000;
  const CheckpointState stamp = writeEntriesCheckpoint(dir.file("db"), n);
  StoreOnFile reader(dir.file("db"));
  viewLazily(reader.get(), stamp);
  const std::string pendingChunk = "a chunk not yet committed";
  ProllyHash pending{};
  // Staged in the reader and not committed, so this hash is in none of the pages.
  ASSERT_EQ(chunkStorePut(reader.get(), reinterpret_cast<const uint8_t*>(pendingChunk.data()),
                          static_cast<int32_t>(pendingChunk.size()), &pending),
            SQLITE_OK);
  std::vector<ProllyHash> hashes;
  for (int32_t i = 2 * n; i >= 0; i -= 13) hashes.push_back(hashOf("entry " + std::to_string(i)));
  // Repeats one of the 1539 hashes, so the same hash has to receive its answer at two positions.
  hashes.push_back(hashes[hashes.size() / 2]);
  hashes.push_back(pending);
  const auto count = static_cast<int32_t>(hashes.size());

  // Filled with 2, which is neither answer, so a position that the call skips fails the comparison
  // below.
  std::vector<uint8_t> present(hashes.size(), 2);
  // The reader has already been used for the put, so the limit applies to the difference and not
  // to the total.
  const uint32_t before = reader->index.lazy.pagesRead;
  ASSERT_EQ(chunkStoreChunksPresent(reader.get(), hashes.data(), count, present.data()), SQLITE_OK);
  const uint32_t leaves = (n + kLeafPageFill - 1) / kLeafPageFill;
  EXPECT_LE(reader->index.lazy.pagesRead - before, leaves + leaves / (kInternalPageFill - 1) + 2);
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    ChunkLocation at;
    ASSERT_EQ(chunkStoreLocateChunk(reader.get(), &hashes[i], &at), SQLITE_OK);
    EXPECT_EQ(present[i], at.home == ChunkHome::kAbsent ? 0 : 1) << i;
    found += present[i];
  }
  // Guards against a test that passes on one kind of answer: 769 hashes from the pages and the
  // pending one are present, 770 of 1541.
  EXPECT_GT(found, 2);
  EXPECT_LT(found, count - 2);
  EXPECT_EQ(present.back(), 1);
}

class CheckpointFaults : public LogFixture {
 protected:
  // The fault counters and armed failures are shared by the whole process, so they are cleared
  // before and after each test to keep one test's fault out of the next.
  CheckpointFaults() : LogFixture(fault_vfs::get()) { fault_vfs::reset(); }
  ~CheckpointFaults() override { fault_vfs::reset(); }
};

// A page comes with its record header in one read: a lookup through the two levels of 128 entries
// reads twice, their materialisation (two leaves and the root) three times.
TEST_F(CheckpointFaults, EachPageOfTheIndexTakesOneRead) {
  RefsState refs = makeRefs({{"main", commitHash(1)}});
  AppendedCommit appended;
  ASSERT_EQ(appendCommit(writer(), manyChunks(127, "a"), refs, &appended), SQLITE_OK);
  chunkStoreFreeRefsState(&refs);
  commits_.push_back(appended);
  bool written = false;
  ASSERT_EQ(chunkStoreWriteWalCheckpoint(writer(), 4096, &written), SQLITE_OK);
  ASSERT_TRUE(written);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  ASSERT_TRUE(store->index.lazy.on);
  // Opening the store has read the file as well; from here the count covers the lookup alone.
  fault_vfs::reset();
  const ProllyHash hash = hashOf(manyChunks(1, "a").front());
  ChunkIndexEntry entry;
  bool found = false;
  ASSERT_EQ(chunkStoreIndexLookup(store.store->get(), &hash, &entry, &found), SQLITE_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(fault_vfs::calls(fault_vfs::Operation::kRead), 2);
  fault_vfs::reset();
  ASSERT_EQ(chunkStoreMaterializeIndex(store.store->get()), SQLITE_OK);
  EXPECT_EQ(fault_vfs::calls(fault_vfs::Operation::kRead), 3);
}

TEST_F(CheckpointFaults, AFailedWriteOrSyncLeavesNoHalfCheckpoint) {
  commit(1);
  RefsState refs = makeRefs({{"main", commitHash(2)}});
  AppendedCommit second;
  // With the 3 entries of commit(1), the 300 chunks and their refs blob make 304 entries: leaves
  // of 127, 127 and 50 under an internal page. That leaves several writes of which one can fail
  // midway.
  ASSERT_EQ(appendCommit(writer(), manyChunks(300, "b"), refs, &second), SQLITE_OK);
  commits_.push_back(second);
  chunkStoreFreeRefsState(&refs);
  const int64_t pagesStart = writer()->fileEnd;
  struct Case {
    fault_vfs::Operation operation;
    int nth;
    int expected;
  };
  for (const Case& c : {Case{fault_vfs::Operation::kWrite, 2, SQLITE_IOERR_WRITE},
                        Case{fault_vfs::Operation::kWrite, 4, SQLITE_IOERR_WRITE},
                        Case{fault_vfs::Operation::kSync, 1, SQLITE_IOERR_FSYNC},
                        Case{fault_vfs::Operation::kSync, 2, SQLITE_IOERR_FSYNC}}) {
    fault_vfs::failNth(c.operation, c.nth);
    // Starts as true, so a failing call has to clear it.
    bool written = true;
    EXPECT_EQ(chunkStoreWriteWalCheckpoint(writer(), 4096, &written), c.expected);
    EXPECT_FALSE(written);
    int64_t size = 0;
    ASSERT_EQ(chunkStoreFileSize(writer(), &size), SQLITE_OK);
    // The file is cut back to its length before the attempt, and the checks after this one show
    // that the writer's end and stamp did not move either. The next case therefore starts from the
    // same state.
    EXPECT_EQ(size, pagesStart);
    EXPECT_EQ(writer()->fileEnd, pagesStart);
    EXPECT_EQ(writer()->checkpoint.kind, 0u);
    fault_vfs::reset();
  }
  // When even the cut back fails, the error of the write is reported and the store's end stays
  // where it was, so the next batch overwrites the partial pages.
  fault_vfs::failNth(fault_vfs::Operation::kWrite, 3);
  fault_vfs::failNth(fault_vfs::Operation::kTruncate, 1);
  bool written = true;
  EXPECT_EQ(chunkStoreWriteWalCheckpoint(writer(), 4096, &written), SQLITE_IOERR_WRITE);
  // The cut back was tried once, and its failure did not replace the write error returned above.
  EXPECT_EQ(fault_vfs::calls(fault_vfs::Operation::kTruncate), 1);
  EXPECT_EQ(writer()->fileEnd, pagesStart);
  fault_vfs::reset();
  {
    Opened partial = open();
    ASSERT_EQ(partial.rc, SQLITE_OK);
    EXPECT_EQ(commitOf(partial.store->get()), 2) << "partial pages after the last commit are a torn tail";
  }

  // The same writer can still write a checkpoint after all these failures, starting again at
  // pagesStart over the partial pages.
  ASSERT_EQ(chunkStoreWriteWalCheckpoint(writer(), 4096, &written), SQLITE_OK);
  EXPECT_TRUE(written);
  Opened store = open();
  ASSERT_EQ(store.rc, SQLITE_OK);
  EXPECT_EQ(store->checkpoint.kind, kCheckpointKindPaged);
}

}  // namespace
