// A clean close writes a checkpoint once the log since the last one is a few megabytes long (and at
// least as long as the index it writes), so that the next open reads the index pages lazily instead
// of replaying that log; and a close killed or failing at any write of that checkpoint leaves a file
// that opens at the same commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/checkpoint/internal/checkpoint_state.h"
#include "chunkstore/index/chunk_index_entry.h"
#include "chunkstore/log/internal/log_records.h"
#include "ops_fixture.h"
#include "support/fault_vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kBodySize = 4096;

// Distinct chunks of kBodySize bytes.
std::string body(const std::string& tag, int i) {
  std::string text = tag + " " + std::to_string(i) + " ";
  while (text.size() < kBodySize) text += static_cast<char>('a' + (text.size() * 31 + i) % 26);
  return text;
}

// Commits enough chunks for a log of about the given bytes, main at the last one; its hash.
ProllyHash commitLog(ChunkStore* store, const std::string& tag, int64_t bytes) {
  ProllyHash last{};
  for (int i = 0; i * int64_t{kBodySize} < bytes; ++i) EXPECT_EQ(putText(store, body(tag, i), &last), SQLITE_OK);
  EXPECT_EQ(setBranches(store, {{"main", last}}), SQLITE_OK);
  EXPECT_EQ(chunkStoreCommit(store), SQLITE_OK);
  return last;
}

class CloseCheckpoint : public ::testing::Test {
 protected:
  CloseCheckpoint() { fault_vfs::reset(); }
  ~CloseCheckpoint() override { fault_vfs::reset(); }

  // Every chunk of the tagged commit reads back and main points at its last one.
  void expectCommit(ChunkStore* store, const std::string& tag, int64_t bytes, const ProllyHash& head) {
    EXPECT_EQ(branchHead(store, "main"), head);
    for (int i = 0; i * int64_t{kBodySize} < bytes; i += 97) {
      const std::string read = getText(store, hashOf(body(tag, i)));
      EXPECT_TRUE(read == body(tag, i)) << "chunk " << i << " reads " << read.substr(0, 20);
    }
  }

  TempDir dir_;
};

// A process opens a file whose last writer committed a log and ended without closing it, and closes.
TEST_F(CloseCheckpoint, WrittenWhenTheLogSinceTheLastOneIsLongEnough) {
  const int64_t longLog = kCloseCheckpointMinimum + (int64_t{1} << 20);
  struct Case {
    const char* name;
    int64_t log;
    int openFlags;
    bool tailClosedBefore;  // the writer marked the long log closed without a checkpoint
    bool checkpointAtClose;
  };
  for (const Case& c : {Case{"short log", kCloseCheckpointMinimum / 2, kOpenReadWrite, false, false},
                        Case{"long log", longLog, kOpenReadWrite, false, true},
                        Case{"long log closed by an earlier marker", longLog, kOpenReadWrite, true, true},
                        Case{"long log, read-only store", longLog, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, false,
                             false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string(c.name) + ".db");
    const std::string writerPath = dir_.file(std::string(c.name) + " writer.db");
    ProllyHash head{};
    {
      OpenStore writer;
      ASSERT_EQ(writer.open(writerPath), SQLITE_OK);
      head = commitLog(writer.get(), c.name, c.log);
      if (c.tailClosedBefore) {
        ASSERT_EQ(chunkStoreAppendCleanCloseMarker(writer.get(), chunkStoreAlignmentUnit(writer.get())), SQLITE_OK);
        ASSERT_TRUE(writer->logTailClosed);
      }
      writeFile(path, readFile(writerPath));
    }
    const Bytes before = readFile(path);
    {
      OpenStore store;
      ASSERT_EQ(store.open(path, c.openFlags), SQLITE_OK);
      EXPECT_EQ(store->checkpoint.kind, 0u);
    }
    if (c.openFlags & SQLITE_OPEN_READONLY) {
      EXPECT_EQ(readFile(path), before) << "a read-only store writes nothing";
    }

    OpenStore reopened;
    ASSERT_EQ(reopened.open(path), SQLITE_OK);
    EXPECT_EQ(reopened->checkpoint.kind != 0, c.checkpointAtClose);
    EXPECT_EQ(reopened->index.lazy.on, c.checkpointAtClose) << "the open reads the index pages lazily";
    expectCommit(reopened.get(), c.name, c.log, head);
  }
}

// A log of a few large chunks after a checkpoint of many small ones: writing the index again would
// cost more than replaying the log, so close only marks it.
TEST_F(CloseCheckpoint, NotWhenTheIndexIsLargerThanTheLog) {
  const std::string path = dir_.file("many.db");
  OpenStore store;
  ASSERT_EQ(store.open(path), SQLITE_OK);
  const int smallChunks = static_cast<int>(kCloseCheckpointMinimum / kIndexEntrySize) + 20000;
  for (int i = 0; i < smallChunks; ++i) ASSERT_EQ(putText(store.get(), "small " + std::to_string(i)), SQLITE_OK);
  ASSERT_EQ(setBranches(store.get(), {{"main", hashOf("small 0")}}), SQLITE_OK);
  ASSERT_EQ(chunkStoreCommit(store.get()), SQLITE_OK);
  bool written = false;
  ASSERT_EQ(chunkStoreWriteWalCheckpoint(store.get(), chunkStoreAlignmentUnit(store.get()), &written), SQLITE_OK);
  ASSERT_TRUE(written);
  const int64_t checkpointEnd = store->checkpoint.end;
  const ProllyHash head = commitLog(store.get(), "large", kCloseCheckpointMinimum + 4096);
  ASSERT_LT(store->fileEnd - checkpointEnd, int64_t{smallChunks} * kIndexEntrySize);
  EXPECT_EQ(chunkStoreCloseCheckpointDue(store.get()), 0);
  store.close();

  OpenStore reopened;
  ASSERT_EQ(reopened.open(path), SQLITE_OK);
  EXPECT_EQ(reopened->checkpoint.end, checkpointEnd) << "still the checkpoint written before the log";
  expectCommit(reopened.get(), "large", kCloseCheckpointMinimum + 4096, head);
}

class CloseCheckpointCrash : public CloseCheckpoint {
 protected:
  // A file whose committed log is long enough for a checkpoint at close, as it is before the close,
  // and the same file after a close that wrote the checkpoint.
  void SetUp() override {
    const std::string path = dir_.file("base.db");
    OpenStore store;
    ASSERT_EQ(store.open(path, kOpenCreate, fault_vfs::get()), SQLITE_OK);
    head_ = commitLog(store.get(), "crash", log_);
    beforeClose_ = readFile(path);
    store.close();
    afterClose_ = readFile(path);
    ASSERT_GT(afterClose_.size(), beforeClose_.size());
  }

  // Opens the file with the ordinary VFS: the commit is whole, whatever the close left behind.
  void expectOpensAtTheCommit(const std::string& path) {
    OpenStore reopened;
    ASSERT_EQ(reopened.open(path), SQLITE_OK);
    EXPECT_FALSE(reopened->logDamaged);
    expectCommit(reopened.get(), "crash", log_, head_);
  }

  const int64_t log_ = kCloseCheckpointMinimum + 8192;
  ProllyHash head_{};
  Bytes beforeClose_;
  Bytes afterClose_;
};

// A process killed while it writes the checkpoint leaves every write made until then: any prefix of
// what the close appended.
TEST_F(CloseCheckpointCrash, KilledAtAnyMomentOpensAtTheCommit) {
  const std::string path = dir_.file("killed.db");
  const size_t from = beforeClose_.size();
  const size_t to = afterClose_.size();
  std::vector<size_t> cuts;
  for (size_t cut = from; cut < to; cut += 1021) cuts.push_back(cut);
  for (size_t back = 1; back <= kRootRecordSize + 1 && back <= to - from; ++back) cuts.push_back(to - back);
  for (const size_t cut : cuts) {
    SCOPED_TRACE(cut);
    writeFile(path, Bytes(afterClose_.begin(), afterClose_.begin() + static_cast<std::ptrdiff_t>(cut)));
    expectOpensAtTheCommit(path);
  }
}

// The n-th write or sync of the close fails, with the cut back failing too (the partial pages stay,
// as after a kill) or working (the store undoes its checkpoint); both open at the commit.
TEST_F(CloseCheckpointCrash, AFailingWriteOrSyncOfTheCloseOpensAtTheCommit) {
  const std::string path = dir_.file("failing.db");
  for (const fault_vfs::Operation operation : {fault_vfs::Operation::kWrite, fault_vfs::Operation::kSync}) {
    for (const bool cutBackFails : {true, false}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << (operation == fault_vfs::Operation::kWrite ? "write " : "sync ") << nth
                                        << (cutBackFails ? ", cut back fails" : ""));
        writeFile(path, beforeClose_);
        {
          OpenStore store;
          ASSERT_EQ(store.open(path, kOpenCreate, fault_vfs::get()), SQLITE_OK);
          fault_vfs::reset();
          fault_vfs::failNth(operation, nth);
          if (cutBackFails) fault_vfs::failNth(fault_vfs::Operation::kTruncate, 1);
          store.close();
        }
        const bool fired = fault_vfs::calls(operation) >= nth;
        fault_vfs::reset();
        expectOpensAtTheCommit(path);
        if (!fired) break;
      }
    }
  }
}

}  // namespace
