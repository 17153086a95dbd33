// The checkpoint stamp of root records and when a checkpoint is due.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/manifest/manifest.h"

namespace {

// Writes a checkpoint stamp into a serialized manifest and reads it back, first unchanged and then
// with one value bent at a time, to pin down which stamps are accepted. The log start given here
// goes into both the store and the reader. The last tests cover when a checkpoint is due, which
// depends on a threshold from the environment and on the distance between the file end and the
// last checkpoint's end.
constexpr int64_t kLogStart = 168;

CheckpointState pagedStamp() {
  CheckpointState s{};
  s.kind = kCheckpointKindPaged;
  s.pagesStart = 1000;
  s.recordOffset = 9000;  // root page record
  s.size = 8 + 2 * 52;
  // The size is 112, so the page ends at 9000 + 25 + 112 = 9137 and the 169-byte root record
  // behind it at 9306. The extra 100 puts the end at 9406, well inside the accepted range.
  s.end = 9000 + 25 + s.size + 169 + 100;
  s.entryCount = 128;
  s.rootPageHash.bytes[0] = 0x42;
  return s;
}

int readStamp(const CheckpointState& written, int64_t recordOffset, CheckpointState* read) {
  ChunkStore store{};
  store.logStart = kLogStart;
  store.checkpoint = written;
  uint8_t record[kManifestSize];
  chunkStoreSerializeManifest(&store, record);
  // The stamp goes into a record that is already serialized, so the manifest has to be written
  // first.
  chunkStoreStampWalCheckpoint(&store, record);
  *read = CheckpointState{};
  // The reader's state goes in with the log start as its offset and comes back with the offset of
  // the checkpoint page.
  read->recordOffset = kLogStart;
  return chunkStoreReadCheckpointStamp(record, recordOffset, read);
}

TEST(CheckpointStamp, PagedStampRoundTrips) {
  const CheckpointState written = pagedStamp();
  CheckpointState read;
  ASSERT_EQ(readStamp(written, 9000 + 25 + written.size, &read), 1);
  EXPECT_EQ(read.kind, written.kind);
  EXPECT_EQ(read.recordOffset, written.recordOffset);
  EXPECT_EQ(read.size, written.size);
  EXPECT_EQ(read.end, written.end);
  EXPECT_EQ(read.pagesStart, written.pagesStart);
  EXPECT_EQ(read.entryCount, written.entryCount);
  EXPECT_EQ(read.rootPageHash, written.rootPageHash);
}

TEST(CheckpointStamp, FlatStampDerivesCountAndPagesStart) {
  CheckpointState flat{};
  flat.kind = kCheckpointKindFlat;
  flat.recordOffset = 2000;
  flat.size = 64;
  // Exactly the smallest end allowed, 2000 + 25 + 64 + 169 = 2258, so the lower limit itself is
  // accepted.
  flat.end = 2000 + 25 + 64 + 169;
  CheckpointState read;
  ASSERT_EQ(readStamp(flat, 2000 + 25 + 64, &read), 1);
  // A flat blob holds 32 bytes per entry, so 64 bytes make 2 entries, and its pages start at the
  // record itself.
  EXPECT_EQ(read.entryCount, 2u);
  EXPECT_EQ(read.pagesStart, 2000);
}

TEST(CheckpointStamp, RefusesStampsThatCannotLeadToACheckpoint) {
  struct Case {
    const char* name;
    std::function<void(CheckpointState&)> change;
    int64_t recordOffsetDelta = 0;
  };
  // The earliest valid end is 9306, so adding 168 instead of 169 falls one byte short. The last
  // case puts the record at 9136, one byte before the page ends.
  const Case cases[] = {
      {"unknown kind", [](CheckpointState& s) { s.kind = 0x33504B43; }},
      {"page before the log", [](CheckpointState& s) { s.recordOffset = 100; }},
      {"page of 4097 bytes", [](CheckpointState& s) { s.size = 4097; }},
      {"page of 7 bytes", [](CheckpointState& s) { s.size = 7; }},
      {"pages start after the root page", [](CheckpointState& s) { s.pagesStart = 9001; }},
      {"no entries", [](CheckpointState& s) { s.entryCount = 0; }},
      {"end before the checkpoint root ends", [](CheckpointState& s) { s.end = 9000 + 25 + 112 + 168; }},
      {"end too far beyond", [](CheckpointState& s) { s.end = 9000 + 25 + 112 + 169 + 65536; }},
      {"record after the stamp", [](CheckpointState&) {}, -1},
  };
  for (const Case& c : cases) {
    CheckpointState s = pagedStamp();
    c.change(s);
    CheckpointState read;
    // The offset follows the changed size, so the record stays right behind its page. A result of
    // 0 covers both a stamp that was never written and one the reader refused.
    EXPECT_EQ(readStamp(s, 9000 + 25 + s.size + c.recordOffsetDelta, &read), 0) << c.name;
  }
  CheckpointState flat{};
  flat.kind = kCheckpointKindFlat;
  flat.recordOffset = 2000;
  flat.size = 33;
  flat.end = 2000 + 25 + 33 + 169;
  CheckpointState read;
  EXPECT_EQ(readStamp(flat, 2000 + 25 + 33, &read), 0) << "flat blob not a multiple of 32";
}

TEST(CheckpointStamp, UnusableStateLeavesTheStampEmpty) {
  ChunkStore store{};
  store.logStart = kLogStart;
  store.checkpoint = pagedStamp();
  // Just this one value makes the state unusable. The writer then leaves the kind at 0 instead of
  // storing a stamp that leads nowhere.
  store.checkpoint.end = 0;
  uint8_t record[kManifestSize];
  chunkStoreSerializeManifest(&store, record);
  chunkStoreStampWalCheckpoint(&store, record);
  EXPECT_EQ(manifestDecode(record).checkpointKind, 0u);
}

class CheckpointThreshold : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so no threshold leaks into later tests of the same process.
  ~CheckpointThreshold() override { unsetenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD"); }
};

TEST_F(CheckpointThreshold, ReadsLeadingDigitsAndFallsBackTo64MiB) {
  constexpr int64_t k64MiB = 67108864;
  unsetenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD");
  EXPECT_EQ(chunkStoreWalCheckpointThreshold(), k64MiB);
  // Zero, a negative number, an empty value and text without digits all count as not set.
  for (const char* fallback : {"0", "-5", "", "letters"}) {
    setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", fallback, 1);
    EXPECT_EQ(chunkStoreWalCheckpointThreshold(), k64MiB) << '"' << fallback << '"';
  }
  setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", "1048576abc", 1);
  EXPECT_EQ(chunkStoreWalCheckpointThreshold(), 1048576);
}

TEST_F(CheckpointThreshold, DueCountsFromTheLastCheckpointEnd) {
  setenv("VASKMERE_WAL_CHECKPOINT_THRESHOLD", "1000", 1);
  ChunkStore store{};
  store.logStart = kLogStart;
  store.fileEnd = kLogStart + 999;
  EXPECT_EQ(chunkStoreWalCheckpointDue(&store), 0) << "empty root";
  store.rootHash.bytes[0] = 1;
  EXPECT_EQ(chunkStoreWalCheckpointDue(&store), 0);
  // 999 bytes of log are not enough and 1000 are, so the threshold itself already counts as due.
  store.fileEnd = kLogStart + 1000;
  EXPECT_EQ(chunkStoreWalCheckpointDue(&store), 1);
  store.checkpoint = pagedStamp();
  // The file end is still 1168, which makes the distance negative; that must not count as due. At
  // 6000 it is 6000 - 5000 = 1000 and a checkpoint is due again.
  store.checkpoint.end = 5000;
  EXPECT_EQ(chunkStoreWalCheckpointDue(&store), 0) << "file end before the checkpoint end";
  store.fileEnd = 6000;
  EXPECT_EQ(chunkStoreWalCheckpointDue(&store), 1);
}

}  // namespace
