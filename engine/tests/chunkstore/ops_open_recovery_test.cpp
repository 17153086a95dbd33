// Opening with create a file whose header does not read as a chunk store's: only a file that never
// got a first commit is emptied; a lost header over a committed first batch is rebuilt; anything else
// is left alone and opens as not a chunk store.
#include <gtest/gtest.h>

#include <string>

#include "chunkstore/chunk_log_append.h"
#include "chunkstore/log_records.h"
#include "chunkstore/manifest.h"
#include "encoding/little_endian.h"
#include "ops_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class OpsOpenRecovery : public ::testing::Test {
 protected:
  // A store file with one commit holding the chunk "first" and branch main at it.
  Bytes committedStore() {
    OpenStore store;
    EXPECT_EQ(store.open(path_), SQLITE_OK);
    ProllyHash hash;
    EXPECT_EQ(putText(store.get(), "first", &hash), SQLITE_OK);
    EXPECT_EQ(setBranches(store.get(), {{"main", hash}}), SQLITE_OK);
    EXPECT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
    store->logTailClosed = true;  // keep the file exactly as the commit left it
    store.close();
    return readFile(path_);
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
    ASSERT_EQ(csCreateStoreFile(writer.get()), SQLITE_OK);
    ASSERT_EQ(csWriteNewFileHeader(writer.get()), SQLITE_OK);
    std::vector<ChunkIndexEntry> placed(static_cast<size_t>(writer->pending.count));
    ASSERT_EQ(csWritePendingRecords(writer.get(), kMinimumLogStart, placed.data()), SQLITE_OK);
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
  const struct {
    const char* lost;
    int record;  // the batch's first or second chunk record
    int64_t from;
    int64_t length;
  } cases[] = {
      {"the first record's header", 0, 0, kChunkRecordHeaderSize},
      {"a byte of the first record's body", 0, kChunkRecordHeaderSize, 1},
      {"the second record's header", 1, 0, kChunkRecordHeaderSize},
  };
  for (const auto& loss : cases) {
    SCOPED_TRACE(loss.lost);
    Bytes file = committedStore();
    const int64_t root = static_cast<int64_t>(file.size()) - kRootRecordSize;
    int64_t record = static_cast<int64_t>(decodeFixed64(file.data() + root + 1 + kManifestBatchStartField));
    if (loss.record == 1) record += kChunkRecordHeaderSize + decodeFixed32(file.data() + record + kChunkRecordLengthField);
    const int64_t from = record + loss.from;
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

TEST_F(OpsOpenRecovery, ForeignFilesAreLeftAlone) {
  Bytes zeroHeaderThenText(kManifestSize, 0);
  const std::string text = "not a chunk record, just some text a user kept here";
  zeroHeaderThenText.insert(zeroHeaderThenText.end(), text.begin(), text.end());
  for (const Bytes& foreign : {Bytes(400, 'x'), zeroHeaderThenText}) {
    writeFile(path_, foreign);
    OpenStore store;
    ASSERT_EQ(store.open(path_), SQLITE_OK);
    EXPECT_TRUE(store->notAStore);
    store.close();
    EXPECT_EQ(readFile(path_), foreign);
  }
}

TEST_F(OpsOpenRecovery, FailedOpenLeavesTheFileAlone) {
  Bytes file = committedStore();
  // A root record that is sealed but breaks the layout rules: corruption, which fails the open.
  const int64_t root = static_cast<int64_t>(file.size()) - kRootRecordSize;
  uint8_t* manifest = file.data() + root + 1;
  encodeFixed64(manifest + kManifestBatchStartField, static_cast<uint64_t>(root + 4096));
  csManifestSeal(manifest, static_cast<uint64_t>(root));
  writeFile(path_, file);
  OpenStore store;
  EXPECT_EQ(store.open(path_), SQLITE_CORRUPT);
  EXPECT_EQ(readFile(path_), file);
}

}  // namespace
