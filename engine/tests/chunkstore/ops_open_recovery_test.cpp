// Opening with create a file whose header does not read as a chunk store's: only a file that never
// got a first commit is emptied; a lost header over a committed first batch is rebuilt; anything else
// is left alone and opens as not a chunk store.
#include <gtest/gtest.h>

#include <string>

#include "chunkstore/log/chunk_log_append.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"
#include "encoding/little_endian.h"
#include "ops_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes of a first batch that a power loss before the first commit's sync may leave unwritten.
struct RecordLoss {
  const char* lost;
  int record;  // the batch's first or second chunk record
  int64_t from;
  int64_t length;
};
constexpr RecordLoss kFirstBatchLosses[] = {
    {"the first record's header", 0, 0, kChunkRecordHeaderSize},
    {"a byte of the first record's body", 0, kChunkRecordHeaderSize, 1},
    {"the second record's header", 1, 0, kChunkRecordHeaderSize},
};

class OpsOpenRecovery : public ::testing::Test {
 protected:
  // Commits the chunk text with branch main at it; the file ends with that commit's root record.
  Bytes commitText(const std::string& text) {
    OpenStore store;
    EXPECT_EQ(store.open(path_), SQLITE_OK);
    ProllyHash hash;
    EXPECT_EQ(putText(store.get(), text, &hash), SQLITE_OK);
    EXPECT_EQ(setBranches(store.get(), {{"main", hash}}), SQLITE_OK);
    EXPECT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    store->logTailClosed = true;  // keep the file exactly as the commit left it
    store.close();
    return readFile(path_);
  }

  // A store file with one commit holding the chunk "first" and branch main at it.
  Bytes committedStore() { return commitText("first"); }

  // Appends the records of a second commit that lost its root record: what a later commit writes
  // before a power loss once the first has returned.
  Bytes withRecordsOfALaterCommit() {
    Bytes file = commitText("second");
    file.resize(file.size() - kRootRecordSize);
    return file;
  }

  // The file opens as not a chunk store, and the open leaves it as it was.
  void expectLeftAlone(const Bytes& file) {
    writeFile(path_, file);
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    EXPECT_TRUE(store->notAStore);
    store.close();
    EXPECT_EQ(readFile(path_), file);
  }

  // Offset of the first batch's first or second chunk record, the batch whose root record is at root.
  static int64_t firstBatchRecord(const Bytes& file, int64_t root, int record) {
    int64_t at = static_cast<int64_t>(decodeFixed64(file.data() + root + 1 + kManifestBatchStartField));
    if (record == 1) at += kChunkRecordHeaderSize + decodeFixed32(file.data() + at + kChunkRecordLengthField);
    return at;
  }

  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
};

TEST_F(OpsOpenRecovery, ZeroFileIsEmptiedWithCreateAndNotAStoreWithout) {
  for (size_t size : {size_t{168}, size_t{5000}}) {
    SCOPED_TRACE(size);
    writeFile(path_, Bytes(size, 0));
    OpenStore store;
    ASSERT_EQ(store.open(path_, kOpenReadWrite), SQLITE_OK);
    EXPECT_TRUE(store->notAStore);
    store.close();
    EXPECT_EQ(fileSize(path_), static_cast<int64_t>(size));
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    EXPECT_FALSE(store->notAStore);
    EXPECT_EQ(store->fileEnd, 0);
    EXPECT_EQ(fileSize(path_), 0);
  }
}

TEST_F(OpsOpenRecovery, FirstBatchWithoutRootRecordIsEmptied) {
  Bytes file = committedStore();
  const int64_t root = static_cast<int64_t>(file.size()) - kRootRecordSize;
  file.resize(static_cast<size_t>(root + 40));  // the root record torn
  std::fill(file.begin(), file.begin() + kManifestSize, 0);  // the header never reached the disk
  writeFile(path_, file);
  OpenStore store;
  ASSERT_EQ(store.open(path_), SQLITE_OK);
  EXPECT_FALSE(store->notAStore);
  EXPECT_EQ(fileSize(path_), 0);
  EXPECT_EQ(getText(store.get(), hashOf("first")), "<error 12>");
}

// A writer killed during its first commit after the header and the chunk records reached the disk.
TEST_F(OpsOpenRecovery, FirstCommitKilledBeforeItsRootRecordOpensEmpty) {
  {
    OpenStore writer;
    ASSERT_EQ(writer.open(path_), SQLITE_OK);
    ProllyHash hash;
    ASSERT_EQ(putText(writer.get(), "uncommitted", &hash), SQLITE_OK);
    ASSERT_EQ(setBranches(writer.get(), {{"main", hash}}), SQLITE_OK);
    ASSERT_EQ(chunkStoreCreateStoreFile(writer.get()), SQLITE_OK);
    ASSERT_EQ(chunkStoreWriteNewFileHeader(writer.get()), SQLITE_OK);
    std::vector<ChunkIndexEntry> placed(static_cast<size_t>(writer->pending.count));
    ASSERT_EQ(chunkStoreWritePendingRecords(writer.get(), kMinimumLogStart, placed.data()), SQLITE_OK);
    writer->logLength = 0;  // closes without writing
  }
  OpenStore store;
  ASSERT_EQ(store.open(path_, kOpenReadWrite), SQLITE_OK);
  EXPECT_FALSE(store->notAStore);
  EXPECT_TRUE(prollyHashIsEmpty(&store->rootHash));
  EXPECT_EQ(store->refs.branchCount, 0);
  EXPECT_EQ(getText(store.get(), hashOf("uncommitted")), "<error 12>");
  ProllyHash next;
  ASSERT_EQ(putText(store.get(), "next", &next), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", next}}), SQLITE_OK);
  ASSERT_EQ(holdWriterLock(store.get()), SQLITE_OK);  // the file's stray tail belongs to nobody
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  store.close();
  ASSERT_EQ(store.open(path_, kOpenReadWrite), SQLITE_OK);
  EXPECT_EQ(branchHead(store.get(), "main"), next);
}

TEST_F(OpsOpenRecovery, LostHeaderOverACommittedFirstBatchIsRebuilt) {
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xA5}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    Bytes file = committedStore();
    std::fill(file.begin(), file.begin() + kManifestSize, fill);
    writeFile(path_, file);
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    EXPECT_FALSE(store->notAStore);
    EXPECT_EQ(getText(store.get(), hashOf("first")), "first");
    EXPECT_EQ(branchHead(store.get(), "main"), hashOf("first"));
    EXPECT_EQ(fileSize(path_), static_cast<int64_t>(file.size()));
    std::remove(path_.c_str());
  }
}

// A power loss during the first commit kept its root record but not the header and some record
// before it: that commit never returned, so the file opens as the new store it was before.
TEST_F(OpsOpenRecovery, LostHeaderOverAnIncompleteFirstBatchIsEmptied) {
  for (const RecordLoss& loss : kFirstBatchLosses) {
    SCOPED_TRACE(loss.lost);
    Bytes file = committedStore();
    const int64_t root = static_cast<int64_t>(file.size()) - kRootRecordSize;
    const int64_t from = firstBatchRecord(file, root, loss.record) + loss.from;
    std::fill(file.begin(), file.begin() + kManifestSize, 0);
    std::fill(file.begin() + from, file.begin() + from + loss.length, 0);
    writeFile(path_, file);
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    EXPECT_FALSE(store->notAStore);
    EXPECT_EQ(store->refs.branchCount, 0);
    EXPECT_EQ(fileSize(path_), 0);
    store.close();
    std::remove(path_.c_str());
  }
}

// The first commit of a new file writes its header, records and root record and then syncs once: a
// power loss before that sync returned may keep the root record and lose records under it, and
// the file opens as the new store it was. Anything after the root record was written once the
// commit had returned, so there the same loss is damage to a returned commit.
TEST_F(OpsOpenRecovery, FirstBatchMissingRecordsUnderItsRootRecord) {
  enum class After { kNothing, kRecordsOfALaterCommit, kACleanClose };
  for (const After after : {After::kNothing, After::kRecordsOfALaterCommit, After::kACleanClose}) {
    for (const RecordLoss& loss : kFirstBatchLosses) {
      SCOPED_TRACE(std::string(loss.lost) + ", after it " + std::to_string(static_cast<int>(after)));
      Bytes file = committedStore();
      const int64_t root = static_cast<int64_t>(file.size()) - kRootRecordSize;
      if (after == After::kRecordsOfALaterCommit) file = withRecordsOfALaterCommit();
      if (after == After::kACleanClose) {
        OpenStore store;
        ASSERT_EQ(store.open(path_), SQLITE_OK);
        store.close();
        file = readFile(path_);
      }
      const int64_t from = firstBatchRecord(file, root, loss.record) + loss.from;
      std::fill(file.begin() + from, file.begin() + from + loss.length, 0);
      writeFile(path_, file);
      OpenStore store;
      ASSERT_EQ(store.open(path_), SQLITE_OK);
      EXPECT_FALSE(store->notAStore);
      if (after == After::kNothing) {
        EXPECT_FALSE(store->logDamaged);
        EXPECT_EQ(store->refs.branchCount, 0);
        ProllyHash next;
        ASSERT_EQ(putText(store.get(), "next", &next), SQLITE_OK);
        ASSERT_EQ(setBranches(store.get(), {{"main", next}}), SQLITE_OK);
        ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
        store.close();
        ASSERT_EQ(store.open(path_), SQLITE_OK);
        EXPECT_EQ(branchHead(store.get(), "main"), next);
      } else {
        EXPECT_TRUE(store->logDamaged);
      }
      store.close();
      std::remove(path_.c_str());
    }
  }
}

// Records after the first root record were written once that commit had returned: a lost header
// over a first batch missing a record is then damage to a returned commit, and the file stays.
TEST_F(OpsOpenRecovery, LostHeaderOverAnIncompleteReturnedFirstBatchIsLeftAlone) {
  const int64_t root = static_cast<int64_t>(committedStore().size()) - kRootRecordSize;
  Bytes file = withRecordsOfALaterCommit();
  std::fill(file.begin(), file.begin() + kManifestSize, 0);
  const int64_t record = firstBatchRecord(file, root, 0);
  std::fill(file.begin() + record, file.begin() + record + kChunkRecordHeaderSize, 0);
  expectLeftAlone(file);
}

TEST_F(OpsOpenRecovery, ForeignFilesAreLeftAlone) {
  Bytes zeroHeaderThenText(kManifestSize, 0);
  const std::string text = "not a chunk record, just some text a user kept here";
  zeroHeaderThenText.insert(zeroHeaderThenText.end(), text.begin(), text.end());
  for (const Bytes& foreign : {Bytes(400, 'x'), zeroHeaderThenText}) expectLeftAlone(foreign);
}

TEST_F(OpsOpenRecovery, FailedOpenLeavesTheFileAlone) {
  Bytes file = committedStore();
  // A root record that is sealed but breaks the layout rules: corruption, which fails the open.
  const int64_t root = static_cast<int64_t>(file.size()) - kRootRecordSize;
  uint8_t* manifest = file.data() + root + 1;
  encodeFixed64(manifest + kManifestBatchStartField, static_cast<uint64_t>(root + 4096));
  chunkStoreManifestSeal(manifest, static_cast<uint64_t>(root));
  writeFile(path_, file);
  OpenStore store;
  EXPECT_EQ(store.open(path_), SQLITE_CORRUPT);
  EXPECT_EQ(readFile(path_), file);
}

}  // namespace
