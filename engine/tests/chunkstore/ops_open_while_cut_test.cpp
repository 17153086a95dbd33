// Readers take no lock while the writer lock's holder cuts off the tail a dead writer left after the
// last commit. An open or a refresh that found the file with that tail and reads it after the cut
// must come to the last commit, never fail with a read error: the cut is put before every read they
// make, one at a time, and another process cuts dead tails while this one opens and refreshes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "chunkstore/checkpoint/internal/checkpoint.h"
#include "chunkstore/file/chunk_file_io.h"
#include "chunkstore/lock/chunk_store_lock.h"
#include "chunkstore/log/internal/log_records.h"
#include "chunkstore/refresh/chunk_store_refresh.h"
#include "hooked_vfs.h"
#include "ops_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kCommits = 3;
constexpr int kTailBody = 70000;  // longer than one read of the log, so the cut falls between reads

std::string headValue(int i) { return "value " + std::to_string(i); }

struct CutCase {
  const char* name;
  bool checkpoint;  // the last commit follows a checkpoint
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class OpenWhileCut : public ::testing::TestWithParam<CutCase> {
 protected:
  // Commits 1 to kCommits, main at "value <n>" after commit n, a checkpoint before the last when the
  // case asks for it; then a dead writer's batch: a chunk record whose body never got written whole.
  void SetUp() override {
    OpenStore writer;
    ASSERT_EQ(writer.open(path_), SQLITE_OK);
    for (int i = 1; i <= kCommits; ++i) {
      if (i == kCommits && GetParam().checkpoint) {
        bool written = false;
        ASSERT_EQ(chunkStoreWriteWalCheckpoint(writer.get(), chunkStoreAlignmentUnit(writer.get()), &written),
                  SQLITE_OK);
        ASSERT_TRUE(written);
      }
      ProllyHash value;
      ASSERT_EQ(putText(writer.get(), headValue(i), &value), SQLITE_OK);
      ASSERT_EQ(setBranches(writer.get(), {{"main", value}}), SQLITE_OK);
      ASSERT_EQ(chunkStoreCommit(writer.get()), SQLITE_OK);
    }
    // The close marks the log closed, so that no open of the file writes anything when it closes.
    writer.close();
    ASSERT_EQ(writer.open(path_, kOpenReadWrite), SQLITE_OK);
    ASSERT_TRUE(writer->logTailClosed);
    committedEnd_ = writer->fileEnd;
    writer.close();
    committed_ = readFile(path_);
    committed_.resize(static_cast<size_t>(committedEnd_), 0);
    withTail_ = committed_;
    uint8_t header[kChunkRecordHeaderSize];
    encodeChunkRecordHeader(header, hashOf("never committed"), 2 * kTailBody);
    withTail_.insert(withTail_.end(), header, header + kChunkRecordHeaderSize);
    withTail_.insert(withTail_.end(), kTailBody, 0x42);
  }

  void TearDown() override { hooked_vfs::setHooks({}); }

  // From now on reads through the hooked VFS are counted, and right before the read-th one the
  // writer lock's holder cuts the dead writer's tail off (read 0: never).
  void cutBeforeRead(int read) {
    reads_ = 0;
    hooked_vfs::setHooks({nullptr, [this, read] {
                            if (++reads_ == read) {
                              ASSERT_EQ(truncate(path_.c_str(), committedEnd_), 0);
                            }
                          }});
  }

  void expectLastCommit(ChunkStore* store, const std::string& when) {
    EXPECT_EQ(hex(branchHead(store, "main")), hex(hashOf(headValue(kCommits)))) << when;
    EXPECT_EQ(getText(store, hashOf(headValue(kCommits))), headValue(kCommits)) << when;
    EXPECT_FALSE(store->logDamaged) << when;
    EXPECT_EQ(store->fileEnd, committedEnd_) << when;
  }

  TempDir dir_;
  std::string path_ = dir_.file("lib.db");
  int64_t committedEnd_ = 0;
  Bytes committed_;
  Bytes withTail_;
  int reads_ = 0;
};

TEST_P(OpenWhileCut, AnOpenComesToTheLastCommitWhereverTheCutFalls) {
  int reads = 0;
  for (int read = 0; read <= reads; ++read) {
    writeFile(path_, withTail_);
    cutBeforeRead(read);
    OpenStore store;
    ASSERT_EQ(store.open(path_, kOpenReadWrite, hooked_vfs::get()), SQLITE_OK) << "cut before read " << read;
    if (read == 0) {
      reads = reads_;  // the first round counts the open's reads
      continue;
    }
    expectLastCommit(store.get(), "cut before read " + std::to_string(read));
  }
  EXPECT_GT(reads, 2);
}

TEST_P(OpenWhileCut, ARefreshComesToTheLastCommitWhereverTheCutFalls) {
  int reads = 0;
  for (int read = 0; read <= reads; ++read) {
    writeFile(path_, committed_);
    OpenStore reader;
    ASSERT_EQ(reader.open(path_, kOpenReadWrite, hooked_vfs::get()), SQLITE_OK);
    writeFile(path_, withTail_);
    cutBeforeRead(read);
    int changed = 0;
    ASSERT_EQ(chunkStoreRefreshIfChanged(reader.get(), &changed), SQLITE_OK) << "cut before read " << read;
    expectLastCommit(reader.get(), "cut before read " + std::to_string(read));
    if (read == 0) reads = reads_;  // the first round counts the refresh's reads
  }
  EXPECT_GT(reads, 1);
}

// Rounds of the stress test; VASKMERE_CUT_STRESS_ROUNDS runs more.
constexpr long kStressRounds = 1000;

// Another writer's crashes and the cuts that follow them, over and over: under the writer lock a
// dead writer's tail appears after the last commit and is cut off again. Tells the parent through
// ready once the first cut is done; runs until it is killed.
[[noreturn]] void crashAndCutForever(const std::string& path, const Bytes& tail, int ready) {
  ChunkStore writer{};
  if (chunkStoreOpen(&writer, nullptr, path.c_str(), kOpenReadWrite) != SQLITE_OK) _exit(2);
  for (bool told = false;; told = true) {
    if (holdWriterLock(&writer) != SQLITE_OK) _exit(3);
    if (chunkStoreWriteAt(&writer, tail.data(), static_cast<int64_t>(tail.size()), writer.fileEnd) != SQLITE_OK)
      _exit(4);
    if (chunkStoreCutUncommittedTail(&writer) != SQLITE_OK) _exit(5);
    chunkStoreUnlock(&writer);
    if (!told && write(ready, "r", 1) != 1) _exit(6);
  }
}

// The child process, killed however the test ends.
struct KilledAtEnd {
  pid_t pid;
  ~KilledAtEnd() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST_P(OpenWhileCut, OpensAndRefreshesWhileAnotherProcessCutsDeadTails) {
  writeFile(path_, committed_);
  const Bytes tail(withTail_.begin() + committedEnd_, withTail_.end());
  const char* rounds = std::getenv("VASKMERE_CUT_STRESS_ROUNDS");
  const long total = rounds != nullptr && *rounds != '\0' ? std::strtol(rounds, nullptr, 10) : kStressRounds;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) crashAndCutForever(path_, tail, ready[1]);
  const KilledAtEnd cutter{child};
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the writer started cutting";
  OpenStore reader;
  ASSERT_EQ(reader.open(path_, kOpenReadWrite), SQLITE_OK);
  for (long round = 0; round < total && !HasFailure(); ++round) {
    OpenStore store;
    ASSERT_EQ(store.open(path_, kOpenReadWrite), SQLITE_OK) << "round " << round;
    expectLastCommit(store.get(), "open in round " + std::to_string(round));
    ASSERT_EQ(chunkStoreRefreshIfChanged(reader.get(), nullptr), SQLITE_OK) << "round " << round;
    expectLastCommit(reader.get(), "refresh in round " + std::to_string(round));
  }
  close(ready[0]);
  close(ready[1]);
}

INSTANTIATE_TEST_SUITE_P(Logs, OpenWhileCut,
                         ::testing::Values(CutCase{"PlainLog", false}, CutCase{"AfterACheckpoint", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
